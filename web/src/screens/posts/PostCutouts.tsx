// The post editor's cut-out switches: the cut-out states of the shown page's
// photos, asked whenever the switches are shown (again in the window's
// language) and kept up to date by the progress of the worker making them
// (the worker the replies name); a switch turned on asks for its photo
// before those only listed.
import { useEffect, useRef, useState } from "preact/hooks";
import { type CutoutSupport, invoke, listen, media, type PostFacts, type Layer, type Template } from "../../bridge";
import {
  canCutOut,
  type CutoutStates,
  CutoutWorkers,
  statusText,
  supportNote,
  withEvent,
  withReplies,
} from "../../logic/cutouts";
import { language, t } from "../../logic/i18n";
import { placedPhotos } from "../../logic/posts";
import { showError } from "../../ui";

export interface Cutouts {
  support: CutoutSupport | null;
  states: CutoutStates;
  switched: (layer: Layer, on: boolean) => void;
}

export function useCutouts(projectId: number, page: Template | undefined, shown: boolean): Cutouts {
  const [support, setSupport] = useState<CutoutSupport | null>(null);
  const [states, setStates] = useState<CutoutStates>(new Map());
  const shownProject = useRef(projectId);
  shownProject.current = projectId;
  const workers = useRef<CutoutWorkers | null>(null);
  if (!workers.current) {
    workers.current = new CutoutWorkers(
      (made) => setStates((known) => withEvent(known, shownProject.current, made)),
      (error) => showError(error.message),
    );
  }
  useEffect(() => listen("post-cutout", (e) => workers.current!.receive(e)), []);
  const photos = [...new Set(placedPhotos(page?.layers ?? []))];
  const ask = async (photoIds: number[], urgent: boolean) => {
    try {
      const prepared = await invoke("prepare_cutouts", { projectId, photoIds, urgent });
      setStates((known) => withReplies(known, prepared.photos));
      workers.current!.named(prepared.jobId);
    } catch (error) {
      showError(error);
    }
  };
  const lang = language();
  useEffect(() => {
    if (!shown) return;
    invoke("cutout_support").then(setSupport, showError);
    if (photos.length > 0) void ask(photos, false);
  }, [shown, photos.join(","), lang]);
  // The photo being looked at goes before those only listed.
  const switched = (layer: Layer, on: boolean) => {
    if (on && layer.kind === "photo" && layer.photo && states.get(layer.photo.id)?.state !== "ready") {
      void ask([layer.photo.id], true);
    }
  };
  return { support, states, switched };
}

export function CutoutsPanel(p: {
  cutouts: Cutouts;
  page: Template;
  projectUuid: string;
  facts: Map<number, PostFacts>;
  onSwitch: (layer: Layer, on: boolean) => void;
}) {
  const { support, states } = p.cutouts;
  return (
    <aside class="post-cutouts" id="post-cutouts">
      <h3>{t("Cut out the subject", "Potong subjek")}</h3>
      {supportNote(support) && (
        <p class="cutout-note" id="post-cutout-note">
          {supportNote(support)}
        </p>
      )}
      {!p.page.layers.some((l) => l.kind === "photo" && l.photo) && (
        <p class="posts-empty">{t("No photo on this page.", "Tidak ada foto di halaman ini.")}</p>
      )}
      {p.page.layers.map((layer) => {
        if (layer.kind !== "photo" || !layer.photo) return null;
        const id = layer.photo.id;
        const status = states.get(id);
        const on = layer.cutout === true;
        return (
          <label
            class="cutout-row"
            key={layer.id}
            data-layer={layer.id}
            data-photo={id}
            data-state={status?.state ?? ""}
          >
            <input
              type="checkbox"
              role="switch"
              class="cutout-switch"
              checked={on}
              // A switch that is on can always be turned off.
              disabled={!on && !canCutOut(support, status)}
              onChange={(e) => p.onSwitch(layer, e.currentTarget.checked)}
            />
            <img src={media.thumb(p.projectUuid, id, p.facts.get(id)?.thumbRev ?? 0)} alt="" />
            <span class="cutout-state">{statusText(status)}</span>
          </label>
        );
      })}
    </aside>
  );
}
