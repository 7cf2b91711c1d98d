// The names of the people on the photo in the loupe, each under its face,
// and saying who a face is: one of the project's people, a new person, or
// nobody. It sits in the loupe's picture frame (over the face boxes when
// they are drawn) and reads the faces again when the people change.
import { useEffect, useRef, useState } from "preact/hooks";
import { invoke, listen, type Person, type PhotoFace } from "../../bridge";
import { t } from "../../logic/i18n";
import { faceLabel, labelPlace, personName, visiblePeople } from "../../logic/people";
import { keysFor, matches } from "../../logic/shortcuts";
import { ask, showError } from "../../ui";
import { FaceCrop } from "./People";

// The photo's faces, left to right; read again on the project's peopleChanged.
export function usePhotoFaces(projectId: number, photoId: number): [PhotoFace[], () => void] {
  const [faces, setFaces] = useState<PhotoFace[]>([]);
  const [version, setVersion] = useState(0);
  useEffect(() => {
    let stale = false;
    invoke("faces_of_photo", { photoId }).then((f) => !stale && setFaces(f), showError);
    return () => void (stale = true);
  }, [photoId, version]);
  useEffect(
    () =>
      listen("engine", (e) => {
        if (e.type === "peopleChanged" && e.projectId === projectId) setVersion((v) => v + 1);
      }),
    [projectId],
  );
  return [faces, () => setVersion((v) => v + 1)];
}

interface Props {
  projectId: number;
  photoId: number;
  onChanged?: () => void; // a face got another person
}

export function FaceNames({ projectId, photoId, onChanged }: Props) {
  const [faces, reload] = usePhotoFaces(projectId, photoId);
  const [choosing, setChoosing] = useState<number | null>(null); // index into faces
  useEffect(() => setChoosing(null), [photoId]);

  // Shift+N says who the next face is (the first without a person, then on in turn).
  useEffect(() => {
    const keys = keysFor("loupe", "Say who a face is");
    const onKey = (e: KeyboardEvent) => {
      if (document.querySelector(".scrim, .sheet-scrim") || !matches(e, keys) || faces.length === 0) return;
      e.preventDefault();
      const unnamed = faces.findIndex((f) => f.personId === null);
      setChoosing(unnamed >= 0 ? unnamed : 0);
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [faces]);

  const done = () => {
    setChoosing(null);
    reload();
    onChanged?.();
  };

  return (
    <div class="face-names" id="face-names">
      {faces.map((face, i) => {
        const place = labelPlace(face);
        return (
          <button
            key={face.id}
            class={`face-name ${face.personId === null ? "unknown" : ""} ${place.above ? "above" : ""}`}
            data-face={face.id}
            style={{ left: `${place.left * 100}%`, top: `${place.top * 100}%` }}
            title={t("Say who this is", "Tentukan siapa ini")}
            onClick={(e) => {
              e.stopPropagation();
              setChoosing(i);
            }}
            onDblClick={(e) => e.stopPropagation()}
          >
            {face.vip && <span class="vip-dot" />}
            {faceLabel(face)}
          </button>
        );
      })}
      {choosing !== null && faces[choosing] && (
        <AssignFace
          projectId={projectId}
          face={faces[choosing]}
          onNext={faces.length > 1 ? () => setChoosing((choosing + 1) % faces.length) : undefined}
          onDone={done}
          onClose={() => setChoosing(null)}
        />
      )}
    </div>
  );
}

function AssignFace({
  projectId,
  face,
  onNext,
  onDone,
  onClose,
}: {
  projectId: number;
  face: PhotoFace;
  onNext?: () => void;
  onDone: () => void;
  onClose: () => void;
}) {
  const [people, setPeople] = useState<Person[]>([]);
  const [text, setText] = useState("");
  const [at, setAt] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    invoke("list_people", { projectId }).then(setPeople, showError);
    input.current?.focus();
  }, [projectId]);
  useEffect(() => setAt(0), [text, face.id]);

  const listed = visiblePeople(people, { text, showHidden: false });
  const assign = async (person: Person | null) => {
    try {
      await invoke("assign_face", { faceId: face.id, personId: person?.id ?? null });
      onDone();
    } catch (error) {
      showError(error);
    }
  };
  const newPerson = async () => {
    const name = await ask({
      title: t("New person", "Orang baru"),
      input: text.trim(),
      confirm: t("Create", "Buat"),
    });
    if (name === null) return;
    try {
      const id = await invoke("assign_face_to_new_person", { faceId: face.id });
      if (name.trim()) await invoke("rename_person", { personId: id, name });
      onDone();
    } catch (error) {
      showError(error);
    }
  };

  // The choices in order: the listed people, then a new person, then nobody.
  const choices = listed.length + 2;
  const choose = (i: number) => {
    if (i < listed.length) void assign(listed[i]);
    else if (i === listed.length) void newPerson();
    else void assign(null);
  };

  return (
    <div class="scrim light" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div
        class="dialog assign-face"
        id="assign-face"
        role="dialog"
        aria-modal="true"
        onKeyDown={(e) => {
          e.stopPropagation();
          if (e.key === "Escape") onClose();
          else if (e.key === "ArrowDown" || e.key === "ArrowUp") {
            e.preventDefault();
            setAt((a) => (a + (e.key === "ArrowDown" ? 1 : choices - 1)) % choices);
          } else if (e.key === "Enter") {
            e.preventDefault();
            choose(at);
          } else if (e.key === "Tab" && onNext && !e.shiftKey && document.activeElement === input.current) {
            e.preventDefault();
            onNext();
          }
        }}
      >
        <div class="assign-head">
          <FaceCrop faceId={face.id} person={{ name: face.personName }} size={56} />
          <div>
            <h2>{t("Who is this?", "Siapa ini?")}</h2>
            <p class="muted small">
              {face.personId !== null
                ? t(`Now: ${face.personName ?? "unnamed"}`, `Sekarang: ${face.personName ?? "tanpa nama"}`)
                : t("Nobody yet", "Belum ada")}
              {onNext && ` · ${t("Tab: next face", "Tab: wajah berikutnya")}`}
            </p>
          </div>
        </div>
        <input
          ref={input}
          class="field wide"
          id="assign-search"
          placeholder={t("Type a name", "Ketik nama")}
          value={text}
          onInput={(e) => setText(e.currentTarget.value)}
        />
        <div class="menu-list assign-list">
          {listed.slice(0, 50).map((p, i) => (
            <button
              key={p.id}
              class={i === at ? "current" : ""}
              data-person={p.id}
              onMouseEnter={() => setAt(i)}
              onClick={() => choose(i)}
            >
              <FaceCrop faceId={p.coverFaceId} person={p} size={22} />
              {personName(p)}
              {p.id === face.personId && <span class="muted small"> ✓</span>}
            </button>
          ))}
          <hr />
          <button
            class={at === listed.length ? "current" : ""}
            id="assign-new"
            onMouseEnter={() => setAt(listed.length)}
            onClick={() => choose(listed.length)}
          >
            {text.trim()
              ? t(`New person “${text.trim()}”…`, `Orang baru “${text.trim()}”…`)
              : t("New person…", "Orang baru…")}
          </button>
          <button
            class={at === listed.length + 1 ? "current" : ""}
            id="assign-nobody"
            onMouseEnter={() => setAt(listed.length + 1)}
            onClick={() => choose(listed.length + 1)}
          >
            {t("Nobody I know", "Bukan siapa-siapa")}
          </button>
        </div>
      </div>
    </div>
  );
}
