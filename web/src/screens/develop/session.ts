// The develop session of the library: the loupe photo's settings as saved
// and as being changed, the live picture of the unsaved ones (one request at
// a time, the newest value next), before/after and crop modes, the settings
// clipboard and the undo history of develop changes. Every write records its
// before and after, asks for the changed photos' cards again (their new
// thumbnail revision replaces the old thumbnails) and is said in words.
import { invoke, media, type Crop, type Develop, type EditsChange, type LutInfo, type Project } from "../../bridge";
import {
  ASPECTS,
  completeDevelop,
  cropCorners,
  keepInside,
  cropOrNone,
  DevelopHistory,
  fitCrop,
  fullCrop,
  liveQuery,
  LiveRequests,
  neutralDevelop,
  sameDevelop,
  type DevelopStep,
  type SliderKey,
} from "../../logic/develop";
import { count, t } from "../../logic/i18n";
import type { PhotoStore } from "../../logic/photos";
import { Store } from "../../logic/store";
import { notify, showError } from "../../ui";

// A full picture slower than this makes drafts while a slider moves; a
// slider still for this long is drawn in full.
const DRAFT_AFTER_MS = 90;
const SETTLE_MS = 150;

// The fields auto tone sets.
const TONE_KEYS: SliderKey[] = ["exposure", "highlights", "shadows", "whites", "blacks", "vibrance"];

export class DevelopSession extends Store {
  photoId: number | null = null;
  saved: Develop | null = null; // null: the photo has no settings
  current: Develop = neutralDevelop();
  loaded = false;
  // The live picture last drawn, and how long the newest request took.
  picture: HTMLImageElement | null = null;
  pictureUrl = "";
  lastDrawMs = 0;
  lastError = "";
  lutRevision = 0;
  drawn = 0;
  before = false;
  cropping = false;
  cropStart: Crop | null = null;
  clipboard: Develop | null = null;
  luts: LutInfo[] = [];
  edge = 1280;
  // While a slider moves and full pictures come slowly, drafts of half the
  // size keep the picture following the hand; the full one follows the stop.
  private moving = false;
  private settle: ReturnType<typeof setTimeout> | null = null;
  private fullMs = 0;
  readonly history = new DevelopHistory();
  // When the latest develop step and the latest culling mark were made, so undo takes the newer.
  lastStepAt = 0;
  lastMarkAt = 0;
  // The loupe shows the develop panel and the live picture.
  panelOpen = false;
  // Crop asked for before the photo's settings arrived.
  private pendingCrop = false;
  // What the panel's buttons do beyond the session (set by the library's hook).
  actions = { looks: () => undefined, copy: () => undefined, paste: () => undefined, reset: () => undefined } as {
    looks: () => void;
    copy: () => void;
    paste: () => void;
    reset: () => void;
  };

  private live: LiveRequests<string>;
  private opened = 0;

  constructor(
    private readonly project: Project,
    private readonly store: PhotoStore,
  ) {
    super();
    this.live = this.makeLive();
  }

  private makeLive(): LiveRequests<string> {
    return new LiveRequests<string>(
      async (url) => {
        const started = performance.now();
        const img = new Image();
        img.decoding = "async";
        img.src = url;
        await img.decode();
        // A picture of a photo left meanwhile is not shown.
        if (!url.includes(`/${this.photoId}?`)) return;
        this.picture = img;
        this.pictureUrl = url;
        this.lastDrawMs = performance.now() - started;
        if (url.endsWith(`&w=${this.edge}`)) this.fullMs = this.lastDrawMs;
        this.drawn += 1;
        this.changed();
      },
      (error) => {
        // A refused or broken picture leaves the last one shown; saving still works.
        this.lastError = String((error as Error)?.message ?? error);
      },
    );
  }

  // --- The loupe photo ----------------------------------------------------

  async open(photoId: number): Promise<void> {
    if (this.photoId === photoId && this.loaded) return;
    const ticket = ++this.opened;
    this.photoId = photoId;
    this.loaded = false;
    this.cropping = false;
    this.before = false;
    this.picture = null;
    this.pictureUrl = "";
    this.changed();
    try {
      const [d] = await invoke("get_develops", { photoIds: [photoId] });
      if (ticket !== this.opened) return;
      this.saved = d ? completeDevelop(d) : null;
      this.current = completeDevelop(d);
      this.loaded = true;
      this.changed();
      this.draw();
      if (this.pendingCrop) {
        this.pendingCrop = false;
        this.startCrop();
      }
    } catch (error) {
      showError(error);
    }
  }

  close(): void {
    this.opened += 1;
    this.photoId = null;
    this.loaded = false;
    this.cropping = false;
    this.picture = null;
    this.changed();
  }

  // A LUT's input space changed or it was removed: the photos using it look
  // otherwise, so the cards on hand are read again (their thumbnails follow)
  // and the live picture is drawn anew.
  lutsChanged(): void {
    this.lutRevision += 1;
    void this.store.refresh([...this.store.cards.keys()]);
    void this.loadLuts();
    if (this.photoId !== null) {
      const id = this.photoId;
      this.loaded = false;
      void this.open(id);
    }
  }

  async loadLuts(): Promise<void> {
    try {
      this.luts = await invoke("list_luts");
      this.changed();
    } catch (error) {
      showError(error);
    }
  }

  // The picture to draw for the settings shown now.
  liveUrl(settings: Develop = this.current): string {
    if (this.photoId === null) return "";
    const shown = this.before ? { ...neutralDevelop(), crop: this.cropping ? null : settings.crop } : settings;
    const edge = this.moving && this.fullMs > DRAFT_AFTER_MS ? Math.round(this.edge / 2) : this.edge;
    // "r" (which the route ignores) keeps pictures made before a LUT changed out of the page's cache.
    const query = `r=${this.lutRevision}&${liveQuery(shown, edge, { crop: !this.cropping })}`;
    return media.develop(this.project.uuid, this.photoId, query);
  }

  draw(): void {
    if (this.photoId === null || !this.loaded) return;
    this.live.request(this.liveUrl());
  }

  setEdge(edge: number): void {
    const e = Math.max(256, Math.min(2560, Math.round(edge / 128) * 128));
    if (e === this.edge) return;
    this.edge = e;
    this.draw();
  }

  // A slider moving: drawn live, saved when the move ends (`commit`).
  set(change: Partial<Develop>): void {
    this.current = { ...this.current, ...change };
    this.moving = true;
    if (this.settle) clearTimeout(this.settle);
    this.settle = setTimeout(() => this.stopped(), SETTLE_MS);
    this.changed();
    this.draw();
  }

  // The slider stopped (or was let go): the full picture of where it stands.
  private stopped(): void {
    if (this.settle) clearTimeout(this.settle);
    this.settle = null;
    if (!this.moving) return;
    this.moving = false;
    this.draw();
  }

  // Writes the settings shown when they differ from the saved ones. Writes
  // go one after another, each with the settings shown when it starts, so a
  // later value is never overtaken by an earlier one.
  commit(what: string): Promise<void> {
    this.stopped();
    const run = this.saving.then(() => this.write(what));
    this.saving = run.catch(() => undefined);
    return run;
  }

  private saving: Promise<void> = Promise.resolve();

  private async write(what: string): Promise<void> {
    const photoId = this.photoId;
    if (photoId === null || !this.loaded) return;
    const before = this.saved;
    const after = { ...this.current, crop: cropOrNone(this.current.crop) };
    if (sameDevelop(before ?? neutralDevelop(), after)) return;
    try {
      await invoke("save_develop", {
        projectId: this.project.id,
        photoIds: [photoId],
        develop: after,
        keepCrop: false,
      });
      if (this.photoId === photoId) this.saved = after;
      this.remember({ photoIds: [photoId], before: [before], after: [after], what });
      void this.store.refresh([photoId]);
    } catch (error) {
      showError(error);
    }
  }

  toggleBefore(): void {
    this.before = !this.before;
    this.changed();
    this.draw();
  }

  // --- Crop -----------------------------------------------------------------

  showPanel(open: boolean): void {
    if (open === this.panelOpen) return;
    this.panelOpen = open;
    if (!open) {
      if (this.cropping) this.endCrop(false);
      this.pendingCrop = false;
      this.close();
    }
    this.changed();
  }

  startCrop(): void {
    if (this.cropping) return;
    if (this.photoId === null || !this.loaded) {
      this.pendingCrop = true;
      return;
    }
    this.cropping = true;
    this.cropStart = this.current.crop;
    if (!this.current.crop) this.current = { ...this.current, crop: fullCrop() };
    this.changed();
    this.draw();
  }

  endCrop(apply: boolean): void {
    if (!this.cropping) return;
    this.cropping = false;
    if (!apply) this.current = { ...this.current, crop: this.cropStart };
    this.changed();
    this.draw();
    if (apply) void this.commit(t("crop", "crop"));
  }

  setCrop(crop: Crop): void {
    this.current = { ...this.current, crop };
    this.changed();
    // The whole picture stays as it is while cropping; only a new angle redraws it.
  }

  // The picture's size in pixels (the card's), for fitting crops.
  size(): [number, number] {
    const card = this.photoId !== null ? this.store.card(this.photoId) : undefined;
    const w = card?.originalWidth ?? card?.width ?? 3,
      h = card?.originalHeight ?? card?.height ?? 2;
    return [w || 3, h || 2];
  }

  nudgeCrop(dx: number, dy: number): void {
    const crop = this.current.crop;
    if (!crop) return;
    const [W, H] = this.size();
    this.setCrop(keepInside({ ...crop, cx: crop.cx + dx, cy: crop.cy + dy }, W, H));
  }

  // The crop made larger or smaller about its centre, its shape kept; never past the picture.
  scaleCrop(factor: number): void {
    const crop = this.current.crop;
    if (!crop) return;
    const [W, H] = this.size();
    const grown = { ...crop, w: Math.max(0.02, crop.w * factor), h: Math.max(0.02, crop.h * factor) };
    const fits = cropCorners(grown, W, H).every(([x, y]) => x > -0.001 && x < 1.001 && y > -0.001 && y < 1.001);
    this.setCrop(fits ? grown : fitCrop(grown, W, H, (grown.w * W) / (grown.h * H)));
  }

  nextAspect(W: number, H: number): void {
    const crop = this.current.crop;
    if (!crop) return;
    const at = ASPECTS.findIndex((a) => a.value === (crop.aspect ?? "free"));
    const next = ASPECTS[(at + 1) % ASPECTS.length];
    this.setCrop(fitCrop({ ...crop, aspect: next.value }, W, H, next.ratio));
  }

  async autoStraighten(): Promise<void> {
    if (this.photoId === null) return;
    try {
      const proposal = await invoke("auto_develop", { projectId: this.project.id, photoId: this.photoId });
      if (proposal.straighten === null) {
        notify(t("No clear horizon to straighten by", "Tidak ada garis cakrawala yang jelas untuk diluruskan"));
        return;
      }
      this.straightenTo(proposal.straighten);
    } catch (error) {
      showError(error);
    }
  }

  straightenTo(angle: number): void {
    const [W, H] = this.size();
    const crop = this.current.crop ?? fullCrop();
    const a = Math.max(-45, Math.min(45, angle));
    // Turning keeps the crop's shape and takes the largest box of it that fits.
    const ratio = aspectOf(crop.aspect, W, H) ?? (crop.w * W) / (crop.h * H);
    const next = fitCrop({ ...crop, angle: a }, W, H, ratio);
    this.current = { ...this.current, crop: next };
    this.changed();
    // While cropping the whole picture is shown: the angle changes only the box.
    if (!this.cropping) this.draw();
  }

  // --- Automatic settings ---------------------------------------------------

  async auto(withStraighten: boolean): Promise<void> {
    const photoId = this.photoId;
    if (photoId === null || !this.loaded) return;
    try {
      const proposal = await invoke("auto_develop", { projectId: this.project.id, photoId });
      if (this.photoId !== photoId) return;
      const tone: Partial<Develop> = {};
      for (const key of TONE_KEYS) tone[key] = proposal.develop[key];
      this.current = { ...this.current, ...tone };
      if (withStraighten && proposal.straighten !== null) {
        const [W, H] = this.size();
        this.current.crop = fitCrop({ ...(this.current.crop ?? fullCrop()), angle: proposal.straighten }, W, H, 0);
      }
      this.changed();
      this.draw();
      await this.commit(withStraighten ? t("auto develop", "edit otomatis") : t("auto tone", "nada otomatis"));
    } catch (error) {
      showError(error);
    }
  }

  // --- Many photos ------------------------------------------------------------

  async copy(photoId: number | undefined): Promise<void> {
    if (photoId === undefined) return;
    try {
      const d =
        photoId === this.photoId && this.loaded
          ? this.current
          : (await invoke("get_develops", { photoIds: [photoId] }))[0];
      this.clipboard = completeDevelop(d);
      notify(t("Edit settings copied", "Pengaturan edit disalin"));
      this.changed();
    } catch (error) {
      showError(error);
    }
  }

  // The clipboard onto the photos; each keeps its own crop.
  async paste(photoIds: number[]): Promise<void> {
    const clip = this.clipboard;
    if (!clip) return notify(t("Copy edit settings first", "Salin pengaturan edit dulu"));
    if (photoIds.length === 0) return;
    try {
      const before = await invoke("get_develops", { photoIds });
      await invoke("save_develop", { projectId: this.project.id, photoIds, develop: clip, keepCrop: true });
      const after = await invoke("get_develops", { photoIds });
      this.remember({ photoIds, before, after, what: t("pasted settings", "pengaturan yang ditempel") });
      notify(
        t(
          `Settings pasted to ${count(photoIds.length, "photo", "photos", "foto")}`,
          `Pengaturan ditempel ke ${count(photoIds.length, "photo", "photos", "foto")}`,
        ),
      );
      await this.afterChange(photoIds);
    } catch (error) {
      showError(error);
    }
  }

  async reset(photoIds: number[]): Promise<void> {
    if (photoIds.length === 0) return;
    try {
      const before = await invoke("get_develops", { photoIds });
      if (before.every((d) => d === null)) return;
      const develops = photoIds.map(() => null);
      await invoke("restore_develops", { projectId: this.project.id, photoIds, develops });
      this.remember({ photoIds, before, after: develops, what: t("reset", "reset") });
      await this.afterChange(photoIds);
    } catch (error) {
      showError(error);
    }
  }

  // A change a command made (a LUT, a preset, Lightroom sidecars), undoable as one step.
  async changedBy(change: EditsChange, what: string): Promise<void> {
    this.remember({ photoIds: change.photoIds, before: change.before, after: change.after, what });
    await this.afterChange(change.photoIds);
  }

  private remember(step: DevelopStep): void {
    this.history.record(step);
    this.lastStepAt = performance.now();
    this.changed();
  }

  // The loupe photo shows what was written; the cards carry the new thumbnails.
  private async afterChange(photoIds: number[]): Promise<void> {
    void this.store.refresh(photoIds);
    if (this.photoId !== null && photoIds.includes(this.photoId)) {
      const id = this.photoId;
      this.loaded = false;
      await this.open(id);
    }
  }

  // --- Undo -------------------------------------------------------------------

  // Whether the next undo is the develop's: the panel is open, or its last step is newer than the last mark.
  wantsUndo(panelOpen: boolean): boolean {
    return panelOpen || this.lastStepAt > this.lastMarkAt;
  }

  async step(direction: "undo" | "redo"): Promise<boolean> {
    const step = this.history.peek(direction);
    if (!step) return false;
    const develops = direction === "undo" ? step.before : step.after;
    try {
      await invoke("restore_develops", { projectId: this.project.id, photoIds: step.photoIds, develops });
      this.history.commit(direction);
      notify(
        direction === "undo"
          ? t(`Undone: ${step.what}`, `Diurungkan: ${step.what}`)
          : t(`Redone: ${step.what}`, `Diulang: ${step.what}`),
      );
      await this.afterChange(step.photoIds);
    } catch (error) {
      showError(error);
    }
    return true;
  }

  dispose(): void {
    if (this.settle) clearTimeout(this.settle);
    this.live.close();
  }
}

function aspectOf(aspect: string | null | undefined, W: number, H: number): number | null {
  if (aspect === "original") return W / H;
  const m = /^(\d+(?:\.\d+)?):(\d+(?:\.\d+)?)$/.exec(aspect ?? "");
  return m ? Number(m[1]) / Number(m[2]) : null;
}
