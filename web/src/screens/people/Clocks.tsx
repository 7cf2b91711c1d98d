// The camera clocks dialog: every camera body of the project with its photos
// and the offset its clock is given; the offsets the back end suggests with
// how sure it is; the offset two selected photos of one instant give; and
// applying the offsets, after which the photos' times and moments follow.
import { useEffect, useRef, useState } from "preact/hooks";
import {
  invoke,
  type CameraClocks,
  type ClockChange,
  type ClockPair,
  type ClockSuggestion,
  type Project,
} from "../../bridge";
import {
  canApply,
  changedOffsets,
  formatOffset,
  offsetFromPair,
  offsetFromSuggestion,
  parseOffset,
  verdictText,
} from "../../logic/clocks";
import { date } from "../../logic/format";
import { count, t } from "../../logic/i18n";
import { keysFor, matches } from "../../logic/shortcuts";
import { Icon, notify, showError, useDocumentKeys } from "../../ui";

interface Props {
  project: Project;
  selected: () => number[]; // the grid's selected photos
  onApplied: (change: ClockChange) => void;
  onClose: () => void;
}

export function ClocksDialog({ project, selected, onApplied, onClose }: Props) {
  const [clocks, setClocks] = useState<CameraClocks | null>(null);
  const [typed, setTyped] = useState<Map<string, string>>(new Map());
  const [suggestions, setSuggestions] = useState<ClockSuggestion[] | null>(null);
  const [pair, setPair] = useState<ClockPair | null>(null);
  const [working, setWorking] = useState<"suggest" | "pair" | "apply" | null>(null);
  const form = useRef<HTMLFormElement>(null);

  const load = () =>
    invoke("list_camera_clocks", { projectId: project.id }).then((c) => {
      setClocks(c);
      setTyped(new Map());
    }, showError);
  useEffect(() => {
    void load();
    setTimeout(() => form.current?.focus());
  }, [project.id]);

  const bodies = clocks?.bodies ?? [];
  const nameOf = (body: string) => bodies.find((b) => b.body === body)?.name ?? body;
  const setOffset = (body: string, ms: number) => setTyped((old) => new Map(old).set(body, formatOffset(ms)));

  // The typed offsets that read as offsets; a text that does not is shown as wrong and blocks applying.
  const edits = new Map<string, number>();
  const wrong = new Set<string>();
  for (const [body, text] of typed) {
    const ms = parseOffset(text);
    if (ms === null) wrong.add(body);
    else edits.set(body, ms);
  }
  const changes = changedOffsets(bodies, edits);

  const suggest = async () => {
    setWorking("suggest");
    try {
      setSuggestions(await invoke("suggest_camera_clocks", { projectId: project.id }));
    } catch (error) {
      showError(error);
    } finally {
      setWorking(null);
    }
  };

  const pairSelected = async () => {
    const ids = selected();
    if (ids.length !== 2) {
      notify(
        t(
          "Select two photos of the same instant, one from each camera, then pair them.",
          "Pilih dua foto dari saat yang sama, satu dari tiap kamera, lalu pasangkan.",
        ),
      );
      return;
    }
    setWorking("pair");
    try {
      const found = await invoke("clock_offset_from_pair", { projectId: project.id, photoIds: ids });
      setPair(found);
      const offset = offsetFromPair(bodies, found);
      setOffset(offset.body, offset.offsetMs);
    } catch (error) {
      showError(error);
    } finally {
      setWorking(null);
    }
  };

  const apply = async () => {
    // The dialog says which offset does not read; Done waits for it.
    if (wrong.size > 0) return;
    if (changes.length === 0) return onClose();
    setWorking("apply");
    try {
      const change = await invoke("set_camera_clocks", { projectId: project.id, offsets: changes });
      notify(
        count(
          change.photos,
          "photo now has its corrected time",
          "photos now have their corrected times",
          "foto kini memiliki waktu yang dikoreksi",
        ),
      );
      onApplied(change);
      onClose();
    } catch (error) {
      showError(error);
    } finally {
      setWorking(null);
    }
  };

  const keyOf = (en: string) => keysFor("clocks", en);
  // On the document: a button disabled while it works drops the focus out
  // of the dialog, and its keys must still reach it.
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Escape") return onClose();
    const typing = (e.target as HTMLElement).tagName === "INPUT";
    if (typing || working) return;
    if (matches(e, keyOf("Pair the two selected photos"))) {
      e.preventDefault();
      void pairSelected();
    } else if (matches(e, keyOf("Suggest offsets"))) {
      e.preventDefault();
      void suggest();
    }
  };

  useDocumentKeys(onKey);

  return (
    <div class="scrim" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <form
        ref={form}
        tabIndex={-1}
        class="dialog clocks-dialog"
        id="clocks-dialog"
        role="dialog"
        aria-modal="true"
        onSubmit={(e) => {
          e.preventDefault();
          void apply();
        }}
      >
        <h2>{t("Sync camera clocks", "Selaraskan jam kamera")}</h2>
        <p>
          {t(
            "Each camera's clock is set apart by its offset, so the photos of every camera share one timeline.",
            "Jam tiap kamera digeser sebesar selisihnya, agar foto semua kamera berada pada satu urutan waktu.",
          )}
        </p>
        {!clocks && (
          <div class="bar">
            <div class="fill indeterminate" />
          </div>
        )}
        {clocks && bodies.length === 0 && (
          <p class="muted">{t("No photo says which camera took it.", "Tidak ada foto yang mencatat kameranya.")}</p>
        )}
        {bodies.length > 0 && (
          <table class="clock-table">
            <thead>
              <tr>
                <th>{t("Camera", "Kamera")}</th>
                <th>{t("Photos", "Foto")}</th>
                <th>{t("Suggestion", "Saran")}</th>
                <th>{t("Offset", "Selisih")}</th>
              </tr>
            </thead>
            <tbody>
              {bodies.map((b) => {
                const s = suggestions?.find((x) => x.body === b.body);
                const suggested = s ? offsetFromSuggestion(bodies, s) : null;
                return (
                  <tr key={b.body} data-body={b.body}>
                    <td>
                      <div class="clock-name">
                        {b.name}
                        {b.serialTail && <span class="muted small"> ···{b.serialTail}</span>}
                      </div>
                      <div class="muted small">
                        {date(b.firstAt)} – {date(b.lastAt)}
                      </div>
                    </td>
                    <td class="num">{b.photos.toLocaleString()}</td>
                    <td class="clock-verdict">
                      {b.reference ? (
                        <span class="pill">{t("Reference", "Acuan")}</span>
                      ) : s ? (
                        <>
                          <span class={`verdict ${s.verdict}`} data-verdict={s.verdict}>
                            {verdictText(s.verdict)}
                            {s.relativeMs !== null && canApply(s.verdict) && ` · ${formatOffset(s.relativeMs)}`}
                          </span>
                          {suggested && (
                            <button
                              type="button"
                              class="button ghost tiny"
                              onClick={() => setOffset(suggested.body, suggested.offsetMs)}
                            >
                              {t("Use", "Pakai")}
                            </button>
                          )}
                        </>
                      ) : null}
                    </td>
                    <td>
                      <input
                        class={`field narrow offset ${wrong.has(b.body) ? "wrong" : ""}`}
                        aria-label={t(`Offset of ${b.name}`, `Selisih ${b.name}`)}
                        aria-invalid={wrong.has(b.body)}
                        aria-describedby={wrong.has(b.body) ? "clocks-wrong" : undefined}
                        value={typed.get(b.body) ?? formatOffset(b.offsetMs)}
                        onInput={(e) => {
                          const text = e.currentTarget.value;
                          setTyped((old) => new Map(old).set(b.body, text));
                        }}
                      />
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        )}
        {clocks && (clocks.withoutCamera > 0 || clocks.withoutTime > 0) && (
          <p class="muted small">
            {[
              clocks.withoutCamera > 0 &&
                count(
                  clocks.withoutCamera,
                  "photo does not say its camera and keeps its time",
                  "photos do not say their camera and keep their times",
                  "foto tidak mencatat kameranya dan waktunya tetap",
                ),
              clocks.withoutTime > 0 &&
                count(clocks.withoutTime, "photo has no time", "photos have no time", "foto tidak memiliki waktu"),
            ]
              .filter(Boolean)
              .join(" · ")}
          </p>
        )}
        {wrong.size > 0 && (
          <p class="form-error" id="clocks-wrong" role="alert">
            {t(
              `The offset of ${[...wrong].map(nameOf).join(", ")} does not read: an offset is hours:minutes:seconds, such as +1:00:00 or -0:00:30.`,
              `Selisih ${[...wrong].map(nameOf).join(", ")} tidak terbaca: selisih ditulis jam:menit:detik, misalnya +1:00:00 atau -0:00:30.`,
            )}
          </p>
        )}
        {pair && (
          <p class="clock-pair" id="clock-pair">
            {t(
              `${nameOf(pair.body)} is ${formatOffset(pair.relativeMs)} from ${nameOf(pair.anchorBody)}, by the paired photos.`,
              `${nameOf(pair.body)} berselisih ${formatOffset(pair.relativeMs)} dari ${nameOf(pair.anchorBody)}, menurut foto yang dipasangkan.`,
            )}
          </p>
        )}
        {working && working !== "apply" && (
          <div class="clock-working">
            <div class="bar">
              <div class="fill indeterminate" />
            </div>
            <span class="muted small">
              {working === "suggest"
                ? t("Comparing the cameras' photos…", "Membandingkan foto dari tiap kamera…")
                : t("Reading the two photos…", "Membaca kedua foto…")}
            </span>
          </div>
        )}
        <div class="dialog-buttons">
          <button
            type="button"
            class="button"
            id="clocks-suggest"
            disabled={working !== null || bodies.length < 2}
            title={`${t("Suggest offsets", "Sarankan selisih")} (${keyOf("Suggest offsets")})`}
            onClick={() => void suggest()}
          >
            {t("Suggest", "Sarankan")}
          </button>
          <button
            type="button"
            class="button"
            id="clocks-pair"
            disabled={working !== null || bodies.length < 2}
            title={`${t("Pair the two selected photos", "Pasangkan dua foto terpilih")} (${keyOf("Pair the two selected photos")})`}
            onClick={() => void pairSelected()}
          >
            <Icon name="focus" size={14} /> {t("Pair selected photos", "Pasangkan foto terpilih")}
          </button>
          <span class="spacer" />
          <button type="button" class="button" onClick={onClose}>
            {t("Cancel", "Batal")}
          </button>
          <button type="submit" class="button primary" id="clocks-apply" disabled={working !== null || wrong.size > 0}>
            {changes.length > 0 ? t(`Apply (${changes.length})`, `Terapkan (${changes.length})`) : t("Done", "Selesai")}
          </button>
        </div>
      </form>
    </div>
  );
}
