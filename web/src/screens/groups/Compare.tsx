// Two to four photos side by side: one zoom and pan for all of them, marks on
// the photo under focus (the menu's keys reach it through the library), the
// group's best with the ranking's reasons, stepping through the group, and
// the group actions.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { invoke, media, type Project, type SelectionChange } from "../../bridge";
import {
  clampPan,
  type CompareSet,
  FIT,
  groupAction,
  type GroupActionId,
  groupActionName,
  type GroupIndex,
  kindName,
  stepWindow,
  type View,
  zoomAbout,
} from "../../logic/groups";
import { count, t } from "../../logic/i18n";
import type { PhotoStore } from "../../logic/photos";
import { keysFor, whichKey } from "../../logic/shortcuts";
import type { StepHooks } from "../library/culling";
import { Icon, notify, showError, Stars, useLanguage, useStore } from "../../ui";

interface Props {
  project: Project;
  store: PhotoStore;
  initial: CompareSet;
  index: GroupIndex;
  onFocus: (photoId: number | undefined) => void;
  onClose: () => void;
  onChanged: (photos: readonly number[]) => Promise<void>;
  record: (change: SelectionChange, also?: StepHooks) => void;
  step: (direction: "undo" | "redo") => void;
  setBest: (photoId: number) => Promise<void>;
}

const ACTIONS: GroupActionId[] = ["keepBest", "keepTop2", "rejectOthers", "pickAll"];

export function Compare(p: Props) {
  useLanguage();
  useStore(p.store, (s) => s.version);
  const [shown, setShownState] = useState<number[]>(p.initial.ids);
  const [focus, setFocusState] = useState(0);
  // Keys come faster than renders: the handlers read and write these at once.
  const now = useRef({ shown: p.initial.ids, focus: 0 });
  const [view, setView] = useState<View>(FIT);
  const [busy, setBusy] = useState(false);
  const panes = useRef<HTMLDivElement>(null);
  const drag = useRef<{ x: number; y: number; view: View } | null>(null);
  const group = p.initial.groupId === null ? undefined : p.index.groups.get(p.initial.groupId);
  const order = group ? p.index.order(group) : shown;
  const focused = shown[Math.min(focus, shown.length - 1)];
  const setFocus = (i: number) => {
    const at = Math.max(0, Math.min(now.current.shown.length - 1, i));
    now.current.focus = at;
    setFocusState(at);
    p.onFocus(now.current.shown[at]);
  };
  const setShown = (ids: number[]) => {
    now.current.shown = ids;
    setShownState(ids);
    setFocus(now.current.focus);
  };
  const focusedNow = () => now.current.shown[now.current.focus];
  const takenOut = useRef(new Set<number>());

  useEffect(() => p.onFocus(focusedNow()), []);
  // The group changed under the view (a photo left it, it was ungrouped):
  // the photos no longer in it go.
  useEffect(() => {
    if (p.initial.groupId === null) return;
    if (!group) return p.onClose();
    const members = new Set(group.members.map((m) => m.photoId));
    // A photo taken out here and put back (an undo) takes its place again.
    const back = [...takenOut.current].filter((id) => members.has(id) && !shown.includes(id));
    for (const id of back) takenOut.current.delete(id);
    const ranked = p.index.order(group);
    const left = [...shown.filter((id) => members.has(id)), ...back].sort(
      (a, b) => ranked.indexOf(a) - ranked.indexOf(b),
    );
    if (left.length < 2) return p.onClose();
    if (left.join() !== shown.join()) setShown(left);
  }, [group]);
  useEffect(() => () => p.onFocus(undefined), []);

  // One pane's size, to keep a zoomed photo from leaving it.
  const paneSize = () => {
    const el = panes.current?.querySelector(".compare-pane .compare-image") as HTMLElement | null;
    return { width: el?.clientWidth ?? 0, height: el?.clientHeight ?? 0 };
  };
  const zoom = (factor: number, px = 0, py = 0) =>
    setView((v) => {
      const { width, height } = paneSize();
      return clampPan(zoomAbout(v, factor, px, py), width, height);
    });

  const stepGroup = (delta: number) => {
    const next = stepWindow(order, now.current.shown, delta);
    if (next.join() === now.current.shown.join()) return;
    void p.store.fetch(next);
    setShown(next);
  };

  const act = async (id: GroupActionId) => {
    if (!group || busy) return;
    setBusy(true);
    try {
      const change = await invoke("apply_group_action", { groupId: group.id, action: groupAction(id) });
      // The action marks the group reviewed; its undo puts that back too.
      const was = group.reviewed;
      const members = group.members.map((m) => m.photoId);
      const mark = (reviewed: boolean) => () =>
        void invoke("set_group_reviewed", { groupId: group.id, reviewed }).then(() => p.onChanged(members), showError);
      p.record(change, was ? undefined : { undone: mark(false), redone: mark(true) });
      const rejected = change.after.filter((s) => s.decision === "reject").length;
      notify(
        `${groupActionName(id)}: ${count(rejected, "photo rejected", "photos rejected", "foto di-Reject")}. ${t("Ctrl+Z undoes it.", "Ctrl+Z mengurungkannya.")}`,
      );
      await p.onChanged(group.members.map((m) => m.photoId));
    } catch (error) {
      showError(error);
    } finally {
      setBusy(false);
    }
  };

  const reviewed = async () => {
    if (!group) return;
    try {
      await invoke("set_group_reviewed", { groupId: group.id, reviewed: !group.reviewed });
      notify(
        group.reviewed
          ? t("The group is no longer marked as reviewed", "Grup tidak lagi ditandai sebagai ditinjau")
          : t("The group is marked as reviewed", "Grup ditandai sebagai ditinjau"),
      );
      await p.onChanged([]);
    } catch (error) {
      showError(error);
    }
  };

  const removeFocused = async () => {
    const photoId = focusedNow();
    if (!group || photoId === undefined) return;
    const members = group.members.map((m) => m.photoId);
    try {
      takenOut.current.add(photoId);
      let was = await invoke("remove_from_group", { groupId: group.id, photoId });
      notify(
        `${t("The photo left the group", "Foto dikeluarkan dari grup")}. ${t("Ctrl+Z undoes it.", "Ctrl+Z mengurungkannya.")}`,
      );
      // One undo step, its marks unchanged: the undo puts the group back as it was.
      const name = p.store.card(photoId)?.fileName ?? "";
      const marks = p.store.marks([photoId]);
      p.record(
        { before: marks, after: marks.map((s) => ({ ...s })) },
        {
          undone: () =>
            void invoke("restore_group", { snapshot: was, replace: true }).then(() => p.onChanged(members), showError),
          redone: () =>
            void invoke("remove_from_group", { groupId: was.id, photoId }).then((again) => {
              was = again;
              return p.onChanged(members);
            }, showError),
          undoneSays: t(`Undone: ${name} is back in its group`, `Diurungkan: ${name} kembali ke grupnya`),
          redoneSays: t(`Redone: ${name} left its group`, `Diulang: ${name} keluar dari grupnya`),
        },
      );
      await p.onChanged(members);
    } catch (error) {
      showError(error);
    }
  };

  // The keys are the ones the key sheet lists.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (document.querySelector(".scrim")) return;
      const is = (en: string) => whichKey(e, "compare", en);
      const general = (en: string) => whichKey(e, "general", en) >= 0;
      let done = true;
      if (general("Undo the last mark")) p.step("undo");
      else if (general("Redo")) p.step("redo");
      else if (is("Back to the grid") >= 0) p.onClose();
      else if (is("Move between the photos") >= 0)
        setFocus(now.current.focus + (is("Move between the photos") === 0 ? -1 : 1));
      else if (is("Step through the group") >= 0) stepGroup(is("Step through the group") === 0 ? -1 : 1);
      else if (is("Make it the Best Shot") >= 0) {
        if (focusedNow() !== undefined) void p.setBest(focusedNow());
      } else if (is("Keep the best, reject the rest") >= 0) void act("keepBest");
      else if (is("Take the photo out of the group") >= 0) void removeFocused();
      else if (is("Mark the group as reviewed") >= 0) void reviewed();
      else if (is("Zoom all photos together") >= 0) {
        const which = is("Zoom all photos together");
        if (which === 0) setView((v) => (v.scale > 1 ? FIT : { scale: 3, x: 0, y: 0 }));
        else zoom(which === 1 ? 1.5 : 1 / 1.5);
      } else done = false;
      if (done) e.preventDefault();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  });

  useLayoutEffect(() => {
    const el = panes.current;
    if (!el) return;
    // Wheel zoom about the pointer in whichever pane it is over.
    const onWheel = (e: WheelEvent) => {
      const pane = (e.target as HTMLElement).closest(".compare-image") as HTMLElement | null;
      if (!pane) return;
      e.preventDefault();
      const r = pane.getBoundingClientRect();
      zoom(e.deltaY < 0 ? 1.25 : 1 / 1.25, e.clientX - r.left - r.width / 2, e.clientY - r.top - r.height / 2);
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => el.removeEventListener("wheel", onWheel);
  }, []);

  const down = (i: number, e: MouseEvent) => {
    if (e.button !== 0) return;
    setFocus(i);
    drag.current = { x: e.clientX, y: e.clientY, view };
  };
  const move = (e: MouseEvent) => {
    const d = drag.current;
    if (!d || d.view.scale === 1) return;
    const { width, height } = paneSize();
    setView(clampPan({ ...d.view, x: d.view.x + e.clientX - d.x, y: d.view.y + e.clientY - d.y }, width, height));
  };

  const best = group?.bestPhotoId ?? null;
  const first = order.indexOf(shown[0]);
  return (
    <div class="compare" id="compare" data-count={shown.length} data-group={group?.id ?? ""}>
      <header class="compare-bar">
        <button class="button ghost" title={t("Back to the grid (Esc)", "Kembali ke kisi (Esc)")} onClick={p.onClose}>
          <Icon name="back" /> {t("Grid", "Kisi")}
        </button>
        <span class="compare-title">
          {group
            ? `${kindName(group.kind)} · ${count(group.size, "photo", "photos", "foto")}`
            : count(shown.length, "photo compared", "photos compared", "foto dibandingkan")}
          {group?.reviewed && <span class="chip on small-chip">{t("Reviewed", "Ditinjau")}</span>}
        </span>
        {group && order.length > shown.length && (
          <span class="compare-steps">
            <button
              class="button ghost"
              title={t("Earlier in the group ([)", "Sebelumnya di grup ([)")}
              onClick={() => stepGroup(-1)}
            >
              <Icon name="back" />
            </button>
            <span class="muted small">
              {first + 1}–{first + shown.length} / {order.length}
            </span>
            <button
              class="button ghost"
              title={t("Later in the group (])", "Berikutnya di grup (])")}
              onClick={() => stepGroup(1)}
            >
              <Icon name="next" />
            </button>
          </span>
        )}
        <span class="spacer" />
        <span class="muted small">{view.scale > 1 ? `${Math.round(view.scale * 100)} %` : t("Fit", "Pas")}</span>
        <button
          class="button ghost"
          title={t("Zoom all (Z)", "Perbesar semua (Z)")}
          onClick={() => zoom(view.scale > 1 ? 0 : 3)}
        >
          <Icon name="zoom" />
        </button>
      </header>

      <div
        class="compare-panes"
        ref={panes}
        onMouseMove={move}
        onMouseUp={() => (drag.current = null)}
        onMouseLeave={() => (drag.current = null)}
      >
        {shown.map((id, i) => {
          const card = p.store.card(id);
          const member = group?.members.find((m) => m.photoId === id);
          const isBest = id === best;
          return (
            <div
              key={id}
              class={`compare-pane ${i === focus ? "focused" : ""} ${card?.decision === "reject" ? "rejected" : ""}`}
              data-id={id}
              data-decision={card?.decision ?? ""}
              data-best={isBest ? "1" : "0"}
              onMouseDown={(e) => down(i, e)}
            >
              <div class="compare-head">
                <span class="name">{card?.fileName ?? ""}</span>
                {member && <span class="muted small">#{member.rank + 1}</span>}
                {isBest && (
                  <span
                    class="best-badge"
                    title={
                      group?.userBestPhotoId === id
                        ? t("Your choice", "Pilihan Anda")
                        : t("The ranking's choice", "Pilihan peringkat")
                    }
                  >
                    {t("Best Shot", "Best Shot")}
                  </span>
                )}
                <span class="spacer" />
                {card?.score != null && <span class="score-chip">{Math.round(card.score)}</span>}
                {card && card.decision !== "unset" && (
                  <span class={`flag-chip ${card.decision}`}>
                    <Icon name={card.decision === "pick" ? "pick" : "reject"} size={13} />
                  </span>
                )}
                {card && <Stars rating={card.rating} />}
              </div>
              <div class="compare-image">
                {card && card.thumbState === "done" ? (
                  <img
                    src={media.preview(p.project.uuid, id, card.thumbRev)}
                    alt=""
                    draggable={false}
                    decoding="async"
                    style={{ transform: `translate(${view.x}px, ${view.y}px) scale(${view.scale})` }}
                  />
                ) : (
                  <div class="placeholder">
                    <span class="shimmer" />
                  </div>
                )}
              </div>
              <div class="compare-reason" title={member?.reason ?? ""}>
                {member?.reason ?? (group ? "" : t("Not in this group", "Tidak di grup ini"))}
              </div>
            </div>
          );
        })}
      </div>

      {group && (
        <footer class="compare-actions">
          {ACTIONS.map((id) => (
            <button
              key={id}
              class={`button ${id === "keepBest" ? "primary" : ""}`}
              data-action={id}
              disabled={busy}
              title={id === "keepBest" ? keysFor("compare", "Keep the best, reject the rest") : undefined}
              onClick={() => void act(id)}
            >
              {groupActionName(id)}
            </button>
          ))}
          <span class="spacer" />
          <button
            class="button"
            onClick={() => focused !== undefined && void p.setBest(focused)}
            title={keysFor("compare", "Make it the Best Shot")}
          >
            {t("Make Best Shot", "Jadikan Best Shot")}
          </button>
          <button
            class="button"
            onClick={() => void reviewed()}
            title={keysFor("compare", "Mark the group as reviewed")}
          >
            {group.reviewed ? t("Not reviewed", "Belum ditinjau") : t("Mark reviewed", "Tandai ditinjau")}
          </button>
          <button
            class="button"
            onClick={() => void removeFocused()}
            title={keysFor("compare", "Take the photo out of the group")}
          >
            {t("Remove from group", "Keluarkan dari grup")}
          </button>
        </footer>
      )}
    </div>
  );
}
