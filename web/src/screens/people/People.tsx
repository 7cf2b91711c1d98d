// The people view: everyone recognised in the project with a face, a name
// and a photo count. From here the photographer shows a person's photos,
// names people, merges two who are one, keeps apart two who are not, marks
// VIPs, private and hidden people, checks the look-alikes, and recognises
// again. Every action has its key; the view covers the grid until closed.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { invoke, media, type Lookalike, type Person } from "../../bridge";
import { count, t } from "../../logic/i18n";
import {
  columnsFor,
  initials,
  mergePlan,
  moveCursor,
  personName,
  scrollToShow,
  tileWindow,
  visiblePeople,
} from "../../logic/people";
import { keysFor, matches } from "../../logic/shortcuts";
import { ask, confirmAction, Icon, Menu, notify, showError, useDocumentKeys, useFocusOnShow } from "../../ui";

interface Props {
  projectId: number;
  people: Person[] | null;
  recognising: boolean;
  onReload: () => Promise<void>;
  onRecognise: () => void;
  onShowPhotos: (person: Person) => void;
  onClose: () => void;
}

// The tiles' size in px (people.css gives them the same): the rows drawn
// and the columns the arrow keys move over follow from them.
const TILE = 140;
const GAP = 8;
const ROW = 208; // a tile's height and the gap under it

export function FaceCrop({
  faceId,
  person,
  size,
}: {
  faceId: number | null;
  person: Pick<Person, "name">;
  size: number;
}) {
  const [failed, setFailed] = useState(false);
  useEffect(() => setFailed(false), [faceId]);
  return (
    <span class="face-crop" style={{ width: `${size}px`, height: `${size}px` }}>
      {faceId !== null && !failed ? (
        <img
          src={media.face(faceId)}
          alt=""
          loading="lazy"
          decoding="async"
          draggable={false}
          onError={() => setFailed(true)}
        />
      ) : (
        <span class="face-initials">{initials(person)}</span>
      )}
    </span>
  );
}

export function PeopleView({ projectId, people, recognising, onReload, onRecognise, onShowPhotos, onClose }: Props) {
  const [text, setText] = useState("");
  const [showHidden, setShowHidden] = useState(false);
  const [cursor, setCursor] = useState(0);
  const [marked, setMarked] = useState<Set<number>>(new Set());
  const [lookalikes, setLookalikes] = useState<Lookalike[] | null>(null);
  const [looking, setLooking] = useState(false);
  const [menuFor, setMenuFor] = useState<number | null>(null);
  const grid = useRef<HTMLDivElement>(null);
  const root = useRef<HTMLDivElement>(null);

  const shown = visiblePeople(people ?? [], { text, showHidden });
  const at = Math.min(cursor, shown.length - 1);
  const focused = at >= 0 ? shown[at] : undefined;
  const byId = new Map((people ?? []).map((p) => [p.id, p]));

  // Only the rows in view are drawn: the grid's size and scroll position say which.
  const [view, setView] = useState({ width: 1000, height: 800, scrollTop: 0 });
  useLayoutEffect(() => {
    const el = grid.current;
    if (!el) return;
    const measure = () => setView({ width: el.clientWidth - 2 * 16, height: el.clientHeight, scrollTop: el.scrollTop });
    measure();
    const watch = new ResizeObserver(measure);
    watch.observe(el);
    return () => watch.disconnect();
  }, []);
  const columns = columnsFor(view.width, TILE, GAP);
  const { first, end } = tileWindow(shown.length, columns, view.scrollTop, view.height, ROW);

  useFocusOnShow(root);
  useEffect(() => {
    const el = grid.current;
    if (!el) return;
    const top = scrollToShow(at, columns, el.scrollTop, el.clientHeight, ROW);
    if (top !== el.scrollTop) el.scrollTop = top;
  }, [at]);
  // Marks of people merged away are dropped.
  useEffect(() => {
    setMarked((old) => new Set([...old].filter((id) => byId.has(id))));
  }, [people]);

  const run = async (work: () => Promise<unknown>) => {
    try {
      await work();
    } catch (error) {
      showError(error);
    }
    await onReload();
  };

  const rename = async (p: Person) => {
    const name = await ask({
      title: t("Name this person", "Beri nama orang ini"),
      input: p.name ?? "",
      confirm: t("Save", "Simpan"),
    });
    if (name === null) return;
    await run(() => invoke("rename_person", { personId: p.id, name }));
  };

  const toggle = (p: Person, mark: "vip" | "hidden" | "private") =>
    run(() =>
      mark === "vip"
        ? invoke("set_person_vip", { personId: p.id, vip: !p.vip })
        : mark === "hidden"
          ? invoke("set_person_hidden", { personId: p.id, hidden: !p.hidden })
          : invoke("set_person_private", { personId: p.id, private: !p.private }),
    );

  const merge = async () => {
    const plan = mergePlan(people ?? [], marked);
    if (!plan) {
      notify(t("Mark two or more people to merge (Space).", "Tandai dua orang atau lebih untuk digabung (Spasi)."));
      return;
    }
    const into = byId.get(plan.into)!;
    const sure = await confirmAction({
      title: t(
        `Merge ${plan.from.length + 1} people into ${personName(into)}?`,
        `Gabungkan ${plan.from.length + 1} orang menjadi ${personName(into)}?`,
      ),
      message: t(
        "Their faces become one person's. Recognition keeps them together.",
        "Wajah mereka menjadi milik satu orang. Pengenalan tetap menyatukannya.",
      ),
      confirm: t("Merge", "Gabungkan"),
    });
    if (!sure) return;
    await run(async () => {
      for (const from of plan.from) await invoke("merge_people", { from, into: plan.into });
      setMarked(new Set());
    });
  };

  const keepApart = async () => {
    const [a, b] = [...marked];
    if (marked.size !== 2 || a === undefined || b === undefined) {
      notify(t("Mark exactly two people to keep apart (Space).", "Tandai tepat dua orang untuk dipisahkan (Spasi)."));
      return;
    }
    await run(async () => {
      await invoke("keep_people_apart", { a, b });
      setMarked(new Set());
      notify(t("They will not be merged again.", "Mereka tidak akan digabung lagi."));
    });
  };

  const showLookalikes = async () => {
    if (lookalikes) return setLookalikes(null);
    setLooking(true);
    try {
      setLookalikes(await invoke("lookalike_people", { projectId }));
    } catch (error) {
      showError(error);
    } finally {
      setLooking(false);
    }
  };

  const settle = async (pair: Lookalike, same: boolean) => {
    await run(() =>
      same
        ? invoke("merge_people", { from: pair.from, into: pair.into })
        : invoke("keep_people_apart", { a: pair.from, b: pair.into }),
    );
    setLookalikes((old) => old?.filter((x) => x !== pair) ?? null);
  };

  const mark = (id: number) =>
    setMarked((old) => {
      const next = new Set(old);
      if (!next.delete(id)) next.add(id);
      return next;
    });

  const key = (en: string) => keysFor("people", en);
  // The view's keys come first and go no further: the grid under it keeps
  // its own (arrows, Enter, the culling keys) for when it is shown again. A
  // dialog over the view takes its keys itself.
  const onKey = (e: KeyboardEvent) => {
    if (document.querySelector(".scrim, .sheet-scrim")) return;
    e.stopPropagation();
    const typing = (e.target as HTMLElement).tagName === "INPUT";
    if (e.key === "Escape") {
      e.preventDefault();
      if (typing) (e.target as HTMLElement).blur();
      else onClose();
      return;
    }
    if (typing) return;
    if (["ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown", "Home", "End"].includes(e.key)) {
      e.preventDefault();
      setCursor(moveCursor(at, e.key, columns, shown.length));
      return;
    }
    const act = (en: string, work: () => unknown) => {
      if (!matches(e, key(en))) return false;
      e.preventDefault();
      void work();
      return true;
    };
    if (act("Recognise people again", onRecognise)) return;
    if (act("Merge the marked people", merge)) return;
    if (act("Keep the two marked apart", keepApart)) return;
    if (act("Look-alikes", showLookalikes)) return;
    if (!focused) return;
    if (e.key === "Enter") {
      e.preventDefault();
      onShowPhotos(focused);
    } else if (e.key === " ") {
      e.preventDefault();
      mark(focused.id);
    } else {
      act("Rename", () => rename(focused)) ||
        act("VIP on or off", () => toggle(focused, "vip")) ||
        act("Hide or show again", () => toggle(focused, "hidden")) ||
        act("Private on or off", () => toggle(focused, "private"));
    }
  };

  useDocumentKeys(onKey, true);

  const hidden = (people ?? []).filter((p) => p.hidden).length;
  return (
    <div class="full-view people-view" id="people-view" ref={root} tabIndex={-1}>
      <header class="view-bar people-bar">
        <button class="button ghost" onClick={onClose} title={t("Back to the photos (Esc)", "Kembali ke foto (Esc)")}>
          <Icon name="back" />
        </button>
        <h2>{t("People", "Orang")}</h2>
        <span class="muted small">{people ? count(people.length - hidden, "person", "people", "orang") : ""}</span>
        <input
          class="field"
          id="people-search"
          placeholder={t("Find a name", "Cari nama")}
          value={text}
          onInput={(e) => setText(e.currentTarget.value)}
        />
        <label class="check small">
          <input type="checkbox" checked={showHidden} onChange={(e) => setShowHidden(e.currentTarget.checked)} />
          {t(`Hidden (${hidden})`, `Tersembunyi (${hidden})`)}
        </label>
        <span class="spacer" />
        {marked.size > 0 && (
          <span class="muted small" id="people-marked">
            {count(marked.size, "marked", "marked", "ditandai")}
          </span>
        )}
        <button
          class="button"
          id="people-merge"
          disabled={marked.size < 2}
          title={`${t("Merge the marked people", "Gabungkan orang yang ditandai")} (${key("Merge the marked people")})`}
          onClick={() => void merge()}
        >
          {t("Merge", "Gabungkan")}
        </button>
        <button
          class="button"
          id="people-apart"
          disabled={marked.size !== 2}
          title={`${t("Keep the two apart", "Pisahkan keduanya")} (${key("Keep the two marked apart")})`}
          onClick={() => void keepApart()}
        >
          {t("Keep apart", "Pisahkan")}
        </button>
        <button
          class={`button ${lookalikes ? "active" : ""}`}
          id="people-lookalikes"
          disabled={looking}
          title={`${t("Look-alikes", "Orang yang mirip")} (${key("Look-alikes")})`}
          onClick={() => void showLookalikes()}
        >
          {t("Look-alikes", "Mirip")}
        </button>
        <button
          class="button"
          id="people-recognise"
          disabled={recognising}
          title={`${t("Recognise people again", "Kenali orang lagi")} (${key("Recognise people again")})`}
          onClick={onRecognise}
        >
          {t("Recognise again", "Kenali lagi")}
        </button>
      </header>
      {(recognising || looking || people === null) && (
        <div class="people-working" id="people-working">
          <div class="bar">
            <div class="fill indeterminate" />
          </div>
          <span class="muted small">
            {recognising
              ? t("Recognising faces… you can keep working.", "Mengenali wajah… Anda dapat terus bekerja.")
              : looking
                ? t("Comparing people…", "Membandingkan orang…")
                : t("Reading the people…", "Membaca daftar orang…")}
          </span>
        </div>
      )}
      {lookalikes && (
        <section class="lookalikes" id="lookalikes">
          <h3>{t("Are these the same person?", "Apakah ini orang yang sama?")}</h3>
          {lookalikes.length === 0 && (
            <p class="muted small">
              {t("No look-alikes left to check.", "Tidak ada lagi orang mirip untuk diperiksa.")}
            </p>
          )}
          {lookalikes.map((pair) => {
            const a = byId.get(pair.from);
            const b = byId.get(pair.into);
            if (!a || !b) return null;
            return (
              <div class="lookalike" key={`${pair.from}-${pair.into}`}>
                {pair.fromFaces.slice(0, 2).map((f) => (
                  <FaceCrop key={f} faceId={f} person={a} size={48} />
                ))}
                <span>{personName(a)}</span>
                <span class="muted small">{Math.round(pair.similarity * 100)}%</span>
                <span>{personName(b)}</span>
                {pair.intoFaces.slice(0, 2).map((f) => (
                  <FaceCrop key={f} faceId={f} person={b} size={48} />
                ))}
                <span class="spacer" />
                <button class="button tiny" onClick={() => void settle(pair, true)}>
                  {t("Same person", "Orang yang sama")}
                </button>
                <button class="button tiny" onClick={() => void settle(pair, false)}>
                  {t("Different people", "Orang berbeda")}
                </button>
              </div>
            );
          })}
        </section>
      )}
      <div
        class="people-grid"
        ref={grid}
        role="listbox"
        aria-multiselectable="true"
        data-total={shown.length}
        onScroll={(e) => {
          const scrollTop = e.currentTarget.scrollTop;
          setView((v) => ({ ...v, scrollTop }));
        }}
      >
        <div class="people-space" style={{ height: `${Math.ceil(shown.length / columns) * ROW}px` }}>
          <div
            class="people-rows"
            style={{
              transform: `translateY(${Math.floor(first / columns) * ROW}px)`,
              gridTemplateColumns: `repeat(${columns}, ${TILE}px)`,
            }}
          >
            {shown.slice(first, end).map((p, k) => {
              const i = first + k;
              return (
                <div
                  key={p.id}
                  role="option"
                  aria-selected={marked.has(p.id)}
                  class={`person ${i === at ? "cursor" : ""} ${marked.has(p.id) ? "marked" : ""} ${p.hidden ? "is-hidden" : ""}`}
                  data-person={p.id}
                  onClick={(e) => {
                    setCursor(i);
                    if (e.ctrlKey || e.metaKey || e.shiftKey) mark(p.id);
                  }}
                  onDblClick={() => onShowPhotos(p)}
                  onContextMenu={(e) => {
                    e.preventDefault();
                    setCursor(i);
                    setMenuFor(p.id);
                  }}
                >
                  <FaceCrop faceId={p.coverFaceId} person={p} size={112} />
                  <span class="person-name">{personName(p)}</span>
                  <span class="muted small person-count">{count(p.photoCount, "photo", "photos", "foto")}</span>
                  <span class="person-badges">
                    {p.vip && <span class="pill vip">VIP</span>}
                    {p.private && <span class="pill">{t("Private", "Privat")}</span>}
                    {p.hidden && <span class="pill">{t("Hidden", "Tersembunyi")}</span>}
                  </span>
                  <span
                    class="person-mark"
                    title={t("Mark (Space)", "Tandai (Spasi)")}
                    onClick={(e) => {
                      e.stopPropagation();
                      mark(p.id);
                    }}
                  >
                    {marked.has(p.id) && <Icon name="check" size={12} />}
                  </span>
                  <button
                    class="button ghost tiny person-more"
                    title={t("More", "Lainnya")}
                    onClick={(e) => {
                      e.stopPropagation();
                      setCursor(i);
                      setMenuFor(menuFor === p.id ? null : p.id);
                    }}
                  >
                    <Icon name="more" size={14} />
                  </button>
                  {menuFor === p.id && (
                    <Menu onClose={() => setMenuFor(null)}>
                      <div class="menu-list" onClick={() => setMenuFor(null)}>
                        <button onClick={() => onShowPhotos(p)}>{t("Show photos", "Tampilkan foto")} (Enter)</button>
                        <button onClick={() => void rename(p)}>
                          {t("Rename…", "Ganti nama…")} ({key("Rename")})
                        </button>
                        <button onClick={() => void toggle(p, "vip")}>
                          {p.vip ? t("Not a VIP", "Bukan VIP") : t("Mark as VIP", "Tandai sebagai VIP")} (
                          {key("VIP on or off")})
                        </button>
                        <button onClick={() => void toggle(p, "private")}>
                          {p.private ? t("Not private", "Tidak privat") : t("Private", "Privat")} (
                          {key("Private on or off")})
                        </button>
                        <button onClick={() => void toggle(p, "hidden")}>
                          {p.hidden ? t("Show again", "Tampilkan lagi") : t("Hide", "Sembunyikan")} (
                          {key("Hide or show again")})
                        </button>
                      </div>
                    </Menu>
                  )}
                </div>
              );
            })}
          </div>
        </div>
        {people !== null && shown.length === 0 && (
          <div class="empty">
            <p>
              {people.length === 0
                ? t(
                    "Nobody recognised yet. Faces are found while the photos are processed, when the face models are installed.",
                    "Belum ada yang dikenali. Wajah ditemukan saat foto diproses, bila model wajah terpasang.",
                  )
                : t("Nobody matches.", "Tidak ada yang cocok.")}
            </p>
          </div>
        )}
      </div>
    </div>
  );
}
