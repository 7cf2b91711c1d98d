// The one transport (bridge.js, `window.bfx`), typed by the commands, events
// and records the back end describes (bridge.gen.ts, written by bfx-bridge-gen):
// a renamed command or key or a wrong argument is a type error, not a failure
// at run time. The types below are the window's own.

import type * as described from "./bridge.gen";
import type {
  AutoCullPlan,
  BoothEvent,
  BoothSettings,
  DriveUpload,
  GallerySales,
  IngestSource,
  LutInfo,
  LutRef,
  PostDesign,
  ProofGallery,
  SelectionChange,
  ShotView,
  TasteModelInfo,
} from "./bridge.gen";
// The records the back end declares, as the screens have always imported them.
export type * from "./bridge.gen";

export type Decision = "unset" | "reject" | "pick";
export type ColorLabel = "red" | "yellow" | "green" | "blue" | "purple";
export type StageState = "pending" | "done" | "failed" | "unavailable";
// A clip's camera look: the log curve (or display standard) it was shot in.
export type LogProfile =
  | "rec709"
  | "sLog2"
  | "sLog3"
  | "sLog3Cine"
  | "fLog"
  | "fLog2"
  | "fLog2C"
  | "nLog"
  | "canonLog"
  | "cLog2"
  | "cLog3"
  | "vLog"
  | "dLog"
  | "hlg"
  | "pq";

export type SortField =
  | "captureTime"
  | "fileName"
  | "score"
  | "rating"
  | "fileSize"
  | "importedAt"
  | "decision"
  | "camera"
  | "taste"
  | "duration";

export type Section =
  "all" | "best" | "picks" | "rejected" | "groups" | "duplicates" | "unrated" | "favorites" | "problems" | "collection";

export interface PhotoFilter {
  minRating?: number;
  decisions?: Decision[];
  camera?: string;
  lens?: string;
  minScore?: number;
  hasIssues?: boolean;
  favoritesOnly?: boolean;
  colorLabel?: ColorLabel;
  media?: "photo" | "video";
  momentId?: number;
  personId?: number;
}

export interface PhotoQuery {
  section: Section;
  collectionId?: number;
  search?: string;
  sort: SortField;
  descending: boolean;
  filter: PhotoFilter;
}

export interface ComponentResult {
  component: string;
  status: string;
  score: number | null;
  summary: string;
  details: string[];
  reason?: unknown;
}

// How the score was made: each component's weight in the preset, the ones
// left out (their weight shared among the rest), and the caps that held it down.
export interface ScoreBreakdown {
  preset: string;
  total: number;
  uncapped: number;
  contributions: { component: string; weight: number; effectiveWeight: number; score: number }[];
  missing: string[];
  caps: string[];
  confidence: number;
}

export type EyeState = "open" | "partial" | "closed" | "unknown";

// One face the AI found: its box and points as fractions of the picture.
export interface AnalysisFace {
  bbox: [number, number, number, number];
  landmarks: [number, number][];
  score: number;
  eyes: { ear: number; earLeft: number; earRight: number; presence: number; state: EyeState } | null;
  quality: number | null;
  expression: { label: string; confidence: number } | null;
  sharpness: number | null;
  significant: boolean;
}

export type AiModelId =
  "face_detector" | "face_landmarks" | "image_embedding" | "face_quality" | "expression" | "face_recognition";

export interface AiModelStatus {
  id: AiModelId;
  name: string;
  purpose: string;
  license: string;
  attribution: string | null;
  optional: boolean;
  bytes: number;
  url: string;
  state: "missing" | "installed" | "corrupt";
}

export interface AiStatus {
  runtimeAvailable: boolean;
  runtimePath: string | null;
  runtimeError: string | null;
  gpuRequested: boolean;
  provider: string | null;
  models: AiModelStatus[];
  ready: boolean;
}

export type ScoringPreset =
  "portrait" | "wedding" | "event" | "landscape" | "wildlife" | "street" | "product" | "general";

export interface ScoringWeights {
  sharpness: number;
  exposure: number;
  noise: number;
  composition: number;
  faces: number;
  eyes: number;
  aesthetic: number;
}

export type ClockVerdict = "exact" | "approximate" | "unclear" | "tooFew";

// An engine event: its `type`, then its record's keys.
export type EngineEvent = described.Events["engine"];

export type CachePart = "previews" | "full" | "edited" | "masks" | "booth" | "web";

export interface MissingSummary {
  photos: number;
  offlineFolders: number;
}

export interface MenuState {
  hasProject: boolean;
  grid: boolean;
  inspectorOpen: boolean;
  accelerators: Record<string, string>;
  disabled?: string[]; // items whose screen the window does not have yet
}

// Similar-shot groups as the group store sends them: members by rank, each
// with the ranking's reason as a sentence ("reason" codes in a snapshot).
export type GroupKind = "exact" | "visual" | "burst" | "near";
export type MemberRole = "best" | "alternative" | "similar" | "reject";

export interface GroupMember {
  photoId: number;
  rank: number;
  role: MemberRole;
  similarity: number | null;
  reason: string | null;
}
export type GroupAction =
  { type: "keepBest" } | { type: "keepTop"; n: number } | { type: "pickAll" } | { type: "rejectOthers" };

export interface AutoCullRules {
  onlyUnrated: boolean;
  skipReviewedGroups: boolean;
  groupTopN: number;
  groupMinScore: number;
  rejectGroupOthers: boolean;
  rejectTechnical: boolean;
  singlePickMin: number;
  singleRejectMax: number;
  minPicksPerMoment: number;
  tasteWeight: number;
  minPicksPerVip: number;
}

export type AutoCullScope = { type: "project" } | { type: "view"; query: PhotoQuery };
export type AutoCullOutcome = "pick" | "reject" | "review" | "skip";

// Client galleries: a fixed selection of a project's photos shown to clients
// on their phones, the clients' hearts, and what the gallery sells.
export type BeyondPackage = "limit" | "paid";
export type OrderStatus = "choosing" | "submitted" | "paid";

export interface GallerySettings {
  name: string;
  watermark: string;
  maxLoves: number | null;
}

export type DriveEntryKind = "folder" | "image" | "video" | "file";

// A photo's develop settings, as get_develops and save_develop carry them;
// 21 sliders, the vignette style, the crop (fractions of the picture, the
// angle in degrees) and the LUT with its strength in per cent.
export type VignetteStyle = "highlightPriority" | "colorPriority" | "paintOverlay";
export interface DevelopCrop {
  cx: number;
  cy: number;
  w: number;
  h: number;
  angle: number;
  aspect?: string | null;
}
export interface DevelopSettings {
  temperature: number;
  tint: number;
  exposure: number;
  contrast: number;
  highlights: number;
  shadows: number;
  whites: number;
  blacks: number;
  texture: number;
  clarity: number;
  dehaze: number;
  vibrance: number;
  saturation: number;
  vignetteAmount: number;
  vignetteMidpoint: number;
  vignetteRoundness: number;
  vignetteFeather: number;
  vignetteHighlights: number;
  vignetteStyle: VignetteStyle;
  grainAmount: number;
  grainSize: number;
  grainRoughness: number;
  crop: DevelopCrop | null;
  lut: LutRef | null;
}
export type LutSpace = "display" | "sLog3" | "fLog" | "fLog2" | "cLog2" | "cLog3";
export interface LutImport {
  imported: LutInfo[];
  failed: [string, string][]; // file name, message
}
// Groups of Lightroom settings the develop engine does not apply.
export type LightroomNotApplied =
  | "whiteBalance"
  | "oldProcess"
  | "profile"
  | "toneCurve"
  | "colorMixer"
  | "blackAndWhite"
  | "colorGrading"
  | "sharpening"
  | "noiseReduction"
  | "lensCorrections"
  | "transform"
  | "effects"
  | "vignette"
  | "calibration"
  | "masks";
// The Drive upload queue: one upload of an exported folder, its progress
// (files and bytes), and what a finished one gives.
export type UploadState = "queued" | "uploading" | "offline" | "paused" | "done";

export type UploadEvent = Events["drive-upload"];

type Ids = number[];

export type UpdatePhase = "downloading" | "ready" | "installing" | "restarting" | "failed";
// name -> [arguments, reply]
// What the window knows of the commands the back end still answers (or is
// sent) with plain JSON; one entry only for those (NeedlessDeclarations).
interface Declared {
  set_menu_state: [{ state: MenuState }, null];
  apply_group_action: [{ groupId: number; action: GroupAction }, SelectionChange];
  plan_auto_cull: [{ projectId: number; scope: AutoCullScope; rules: AutoCullRules }, AutoCullPlan];
  apply_auto_cull: [{ projectId: number; scope: AutoCullScope; rules: AutoCullRules }, SelectionChange];

  missing_photos: [{ projectId: number }, MissingSummary];

  ai_status: [Record<string, never>, AiStatus];
  download_model: [{ model: AiModelId }, null];
  cancel_model_download: [{ model: AiModelId }, null];
  import_model: [{ model: AiModelId }, boolean];
  remove_model: [{ model: AiModelId }, null];

  create_gallery: [
    { projectId: number; settings: GallerySettings; photoIds: Ids; sales?: GallerySales | null },
    ProofGallery,
  ];
  update_gallery: [{ galleryId: number; settings: GallerySettings; sales?: GallerySales | null }, ProofGallery];
  get_develops: [{ photoIds: Ids }, (DevelopSettings | null)[]];
  auto_develop: [{ projectId: number; photoId: number }, { develop: DevelopSettings; straighten: number | null }];
  import_luts: [Record<string, never>, LutImport];
  import_lut_files: [{ paths: string[] }, LutImport];
}

// --- Export, privacy, card ingest and clips --------------------------------

export type RenderFormat = "jpeg" | "png" | "webp" | "tiff";
export type FaceBlur = "off" | "private" | "allButNamed";
export type WatermarkAnchor =
  "topLeft" | "top" | "topRight" | "left" | "center" | "right" | "bottomLeft" | "bottom" | "bottomRight";

export interface FileNaming {
  mode: "original" | "template";
  template: string;
}

export interface WatermarkOptions {
  enabled: boolean;
  text: string;
  logoPath: string | null;
  anchor: WatermarkAnchor;
  margin: number;
  size: number;
  opacity: number;
  color: "white" | "black";
}

export interface JpegOptions {
  format: RenderFormat;
  longEdge: number | null;
  quality: number;
  metadata: "basic" | "none";
  includeLocation: boolean;
  naming: FileNaming;
  watermark: WatermarkOptions;
  faceBlur: FaceBlur;
  colorSpace: "srgb" | "displayP3";
  sixteenBit: boolean;
}

export interface ExportOptions {
  format: "originals" | "jpeg";
  copyOriginals: boolean;
  jpeg: JpegOptions;
  keepFolderStructure: boolean;
  folderPerMoment: boolean;
  includeExistingSidecars: boolean;
  writeXmp: boolean;
  xmpLocation: "destination" | "nextToOriginals";
  pickLabel: string | null;
  fileList: boolean;
  csvManifest: boolean;
  subfolder: string | null;
  withholdFromClients: boolean;
  trimVideos: boolean;
}

export type ExportScope =
  { type: "picks" } | { type: "bestShots" } | { type: "photos"; ids: number[] } | { type: "query"; query: PhotoQuery };

export interface ExportPreferences {
  format: "originals" | "jpeg";
  jpeg: JpegOptions;
  destination: string | null;
  toDrive: boolean;
}

export interface ExportPreview {
  dataUrl: string;
  width: number;
  height: number;
  exportWidth: number | null;
  exportHeight: number | null;
  sourceName: string;
  fileName: string;
  note: string | null;
}

export interface FaceBlurCheck {
  photos: number;
  photosWithFaces: number;
  faces: number;
  leftOut: number;
}

export interface ExportProgress {
  done: number;
  total: number;
  bytesDone: number;
  bytesTotal: number;
  current: string | null;
  issues: number;
}

export interface ExportIssue {
  fileName: string;
  message: string;
  kind: "skipped" | "failed" | "note";
}

export interface ExportSummary {
  photos: number;
  copied: number;
  rendered: number;
  sidecars: number;
  bytes: number;
  destination: string;
  filesWritten: string[];
  issues: ExportIssue[];
  cancelled: boolean;
  blurredFaces: number;
  withheld: number;
}

// The events of a numbered job (exports, ingests): its progress, then one end.
export type JobEvent<P, F> =
  | { type: "progress"; jobId: number; progress: P }
  | ({ type: "finished"; jobId: number } & F)
  | { type: "failed"; jobId: number; error: string };

export interface IngestSample {
  fileName: string;
  date: string;
  time: string;
  camera: string | null;
}

export interface IngestOptions {
  jobName: string;
  jobFolder: boolean;
  dateFolders: boolean;
  rename: boolean;
  template: string;
  photos: boolean;
  videos: boolean;
  cameraFolders: boolean;
  cameraNames: Record<string, string>;
  folderNames: Record<string, string>;
  skipDays: string[];
}

export interface IngestSettings {
  destination: string | null;
  backup: string | null;
  options: IngestOptions;
}

export interface PreviewDay {
  date: string;
  photos: number;
  videos: number;
  bytes: number;
}

export interface PreviewFolder {
  path: string;
  name: string;
  depth: number;
  exists: boolean;
  photos: number;
  videos: number;
  key: string;
  days: PreviewDay[];
}

export interface CardCamera {
  key: string;
  name: string;
  serialTail: string | null;
  photos: number;
  folder: string;
}

export interface IngestPreview {
  folders: PreviewFolder[];
  cameras: CardCamera[];
  days: PreviewDay[];
}

export interface TargetSpace {
  path: string;
  freeBytes: number | null;
  totalBytes: number | null;
}

export interface IngestTargets {
  destination: TargetSpace | null;
  backup: TargetSpace | null;
  sameVolume: boolean;
  problem: string | null;
}

export interface IngestProgress {
  phase: string;
  done: number;
  total: number;
  bytesDone: number;
  bytesTotal: number;
  current: string | null;
  currentSize: number;
  currentBytes: number;
  skipped: number;
  issues: number;
  elapsedMs: number;
}

export interface IngestIssue {
  fileName: string;
  target: "source" | "destination" | "backup";
  message: string;
}

export interface IngestFolder {
  path: string;
  recursive: boolean;
}

export interface IngestSummary {
  photos: number;
  videos: number;
  copied: number;
  backedUp: number;
  skipped: number;
  leftOut: number;
  bytes: number;
  destination: string;
  backup: string | null;
  folders: IngestFolder[];
  issues: IngestIssue[];
  cancelled: boolean;
  elapsedMs: number;
}

export interface CardStatus {
  files: number;
  bytes: number;
  missing: number;
  missingBytes: number;
  missingPhotos: number;
  missingVideos: number;
  others: number;
  destination: string | null;
  backup: string | null;
  unplugged: string | null;
  safeToFormat: boolean;
}

export interface VideoLook {
  profile: LogProfile;
  lutId: string | null;
  origin: string;
  native: boolean;
}

interface Declared {
  set_video_look: [{ photoIds: number[]; profile?: LogProfile; lutId?: string; remember: boolean }, null];

  start_export: [
    {
      projectId: number;
      scope: ExportScope;
      options: ExportOptions;
      destination: string;
      toDrive?: boolean;
      driveFolder?: string;
    },
    number,
  ];
  get_export_preferences: [Record<string, never>, ExportPreferences];
  render_export_preview: [{ photoId: number; options: JpegOptions }, ExportPreview];
  face_blur_check: [{ projectId: number; scope: ExportScope; mode: FaceBlur }, FaceBlurCheck];

  release_withheld_photos: [{ projectId: number; which: "marked" | "unrecognised" }, number];

  pick_ingest_source: [Record<string, never>, IngestSource | null];
  describe_ingest_targets: [{ source?: string; destination?: string; backup?: string }, IngestTargets];
  ingest_card_status: [{ source: string; destination?: string; backup?: string }, CardStatus];
  preview_ingest: [{ source: string; destination?: string; options: IngestOptions }, IngestPreview];
  get_ingest_settings: [Record<string, never>, IngestSettings];
}

// Post documents: a post's pages are booth template records; the editor
// reads the members it draws and sends the rest back as it came.
export interface PostFormat {
  id: string;
  width: number;
  height: number;
}

export type PostKind =
  { kind: "pages" } | { kind: "panorama"; slides: number } | { kind: "puzzle"; cols: number; rows: number };

export interface PageRect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface TemplateLayer {
  id: string;
  kind: "photo" | "shape" | "text" | "image" | "logo" | "frame";
  hidden?: boolean;
  opacity?: number;
  rect?: PageRect;
  photo?: { id: number };
  path?: string;
  image?: string | null;
  text?: string;
  color?: string;
  fill?: string | null;
  [member: string]: unknown;
}

export interface TemplatePage {
  id: string;
  name: string;
  canvas: { widthMm: number; heightMm: number; dpi: number };
  background:
    | { kind: "color"; color: string; [member: string]: unknown }
    | { kind: "image"; path: string; [member: string]: unknown };
  layers: TemplateLayer[];
  [member: string]: unknown;
}

export interface PostDoc {
  id: number;
  uuid: string;
  projectId: number;
  name: string;
  format: PostFormat;
  kind: PostKind;
  pages: TemplatePage[];
  layouts: unknown[];
  photoIds: number[];
  feedOrder: number | null;
  createdAt: number;
  updatedAt: number;
}

export interface PostSummary {
  id: number;
  uuid: string;
  name: string;
  format: PostFormat;
  kind: PostKind;
  pageCount: number;
  slideCount: number;
  photoCount: number;
  coverPhotoId: number | null;
  feedOrder: number | null;
  updatedAt: number;
}

export interface PostFacts {
  id: number;
  width: number;
  height: number;
  faces: (number | null)[][];
  subject: (number | null)[] | null;
  analysed: boolean;
  score: number | null;
  aesthetic: number | null;
  best: boolean;
  decision: "pick" | "reject" | "unset";
  rating: number;
  favorite: boolean;
  group: number | null;
  capturedAt: number | null;
  thumbRev: number;
}

export interface PostImagesAdded {
  paths: string[];
  library: number[];
  failed: { file: string; message: string }[];
}

interface Declared {
  list_posts: [{ projectId: number }, PostSummary[]];
  get_post: [{ postId: number }, PostDoc];
  create_post: [
    {
      projectId: number;
      name: string;
      format: PostFormat;
      kind: PostKind;
      photoIds: number[];
      pages: TemplatePage[];
      layouts?: unknown[];
    },
    PostDoc,
  ];
  save_post: [{ post: PostDoc }, PostDoc];
  rename_post: [{ postId: number; name: string }, PostSummary];
  duplicate_post: [{ postId: number; name?: string }, PostDoc];
  post_photo_facts: [{ projectId: number; photoIds: number[] }, PostFacts[]];
  add_post_image_files: [{ postId: number; paths: string[] }, PostImagesAdded];
  list_post_designs: [Record<string, never>, PostDesign[]];
  save_post_design: [{ postId: number; name: string; page: TemplatePage }, PostDesign];
  use_post_design: [{ postId: number; id: string }, TemplatePage];
  rename_post_design: [{ id: string; name: string }, PostDesign];
}

interface DeclaredEvents {
  export: JobEvent<ExportProgress, { summary: ExportSummary; upload: unknown }>;
  ingest: JobEvent<
    IngestProgress,
    { summary: IngestSummary; projectId: number | null; projectCreated: boolean; importError: string | null }
  >;
}

// Post photo looks and cut-outs.
export interface AdjustTone {
  temperature: number;
  tint: number;
  exposure: number;
  contrast: number;
  highlights: number;
  shadows: number;
  whites: number;
  blacks: number;
  vibrance: number;
  saturation: number;
}

// A photo place's look, as the post pages store it.
export interface PhotoAdjust {
  look?: string | null;
  tone?: Partial<AdjustTone>;
  lut?: { id: string; amount: number } | null;
  amount?: number;
  manual?: Partial<AdjustTone>;
  brightness?: number;
  contrast?: number;
  saturation?: number;
  warmth?: number;
}

export type CutoutStatus =
  | { state: "ready"; rev: number; stamp: string }
  | { state: "pending"; rev: number }
  | { state: "noSubject"; rev: number }
  | { state: "unavailable"; reason: string }
  | { state: "failed"; rev: number; message: string };

export interface CutoutReply {
  photoId: number;
  status: CutoutStatus;
}

export interface CutoutSupport {
  engine: "subjects" | "people" | null;
  note: string | null;
}

export interface CutoutEvent {
  projectId: number;
  photoId: number;
  status: CutoutStatus;
}

interface Declared {
  cutout_support: [Record<string, never>, CutoutSupport];
  prepare_cutouts: [{ projectId: number; photoIds: number[]; urgent: boolean }, CutoutReply[]];
}

interface DeclaredEvents {
  "post-cutout": CutoutEvent;
}

// Post pages rendered by the back end: the editor's page preview, the export
// of chosen pages as files (a numbered job), and the share of pages.
export interface PagePreview {
  dataUrl: string;
  width: number;
  height: number;
  emptyPlaces: number;
}

export type PostFileFormat = "jpeg" | "png";

export interface PostExportOptions {
  format: PostFileFormat;
  quality: number;
  metadata: boolean;
  subfolder: string | null;
  pages: number[] | null;
  allowWithheld: boolean;
}

export interface PostExportSummary {
  posts: number;
  files: number;
  bytes: number;
  destination: string;
  filesWritten: string[];
  issues: ExportIssue[];
  cancelled: boolean;
  emptyPlaces: number;
}

interface Declared {
  render_post_page: [{ post: PostDoc; page: number; maxEdge?: number }, PagePreview];
  start_post_export: [
    {
      projectId: number;
      postIds: number[];
      options: PostExportOptions;
      destination: string | null;
      toDrive: boolean;
      driveFolder: string | null;
    },
    number,
  ];
}

interface DeclaredEvents {
  "post-export": JobEvent<ExportProgress, { summary: PostExportSummary; upload: DriveUpload | null }>;
}

export interface TasteStatus {
  enabled: boolean;
  model: TasteModelInfo | null;
  picks: number;
  rejects: number;
  minEach: number;
  notes?: string[];
}

// The commands and events as the back end describes them (bridge.gen.ts).
// Where it still sends plain JSON (a reply, an argument or a payload without
// a table: "unknown" there), the window's own declaration above says what it
// holds; only there, which the two checks below hold.
type Described = described.Commands;
export type CommandName = keyof Described;
// The keys sent must satisfy both; a declared reply or payload stands in for
// the described one.
export type ArgsOf<K extends CommandName> = Described[K]["args"] &
  (K extends keyof Declared ? Declared[K][0] : unknown);
export type ReplyOf<K extends CommandName> = K extends keyof Declared ? Declared[K][1] : Described[K]["reply"];
export type Events = {
  [K in keyof described.Events]: K extends keyof DeclaredEvents ? DeclaredEvents[K] : described.Events[K];
};

// A declaration of the window's own for a command the back end describes in
// full, or for one it does not have, is an error here.
type Nothing<T extends never> = T;
type HasUnknown<T> = unknown extends T
  ? true
  : T extends readonly (infer E)[]
    ? HasUnknown<E>
    : T extends object
      ? true extends { [P in keyof T]-?: HasUnknown<T[P]> }[keyof T]
        ? true
        : false
      : false;
export type NeedlessDeclarations = Nothing<
  {
    [K in keyof Declared]: K extends CommandName
      ? true extends HasUnknown<Described[K]["reply"]>
        ? never
        : true extends HasUnknown<Described[K]["args"]>
          ? never
          : K
      : K;
  }[keyof Declared]
>;
export type NeedlessEventDeclarations = Nothing<
  {
    [K in keyof DeclaredEvents]: K extends keyof described.Events
      ? unknown extends described.Events[K]
        ? never
        : K
      : K;
  }[keyof DeclaredEvents]
>;

// What bridge.js puts on the window.
interface Transport {
  invoke(command: string, args?: object): Promise<unknown>;
  listen(name: string, callback: (payload: unknown) => void): () => void;
  window: string;
}

declare global {
  interface Window {
    bfx?: Transport;
    __bfxMediaBase?: string;
  }
}

// A failure as the back end sent it: the error record or the plain refusal text.
export class CommandError extends Error {
  constructor(
    readonly command: string,
    readonly code: string | null,
    message: string,
  ) {
    super(message);
  }
}

export function toCommandError(command: string, reason: unknown): CommandError {
  if (reason && typeof reason === "object" && "message" in reason) {
    const r = reason as { code?: unknown; message?: unknown };
    return new CommandError(command, typeof r.code === "string" ? r.code : null, String(r.message));
  }
  return new CommandError(command, null, typeof reason === "string" ? reason : String(reason));
}

function transport(): Transport {
  if (!window.bfx) throw new CommandError("", null, "the back end cannot be reached");
  return window.bfx;
}

export async function invoke<K extends CommandName>(
  command: K,
  ...args: ArgsOf<K> extends Record<string, never> ? [] : [ArgsOf<K>]
): Promise<ReplyOf<K>> {
  try {
    return (await transport().invoke(command, args[0] ?? {})) as ReplyOf<K>;
  } catch (reason) {
    throw toCommandError(command, reason);
  }
}

export function listen<K extends keyof Events>(name: K, callback: (payload: Events[K]) => void): () => void {
  return transport().listen(name, callback as (payload: unknown) => void);
}

export function windowLabel(): string {
  return window.bfx?.window ?? "";
}

// The "bfx" scheme's picture addresses; the revision makes a new thumbnail replace the cached one.
export const media = {
  thumb: (projectUuid: string, photoId: number, rev: number) =>
    `bfx://localhost/thumb/${projectUuid}/${photoId}?v=${rev}`,
  preview: (projectUuid: string, photoId: number, rev: number) =>
    `bfx://localhost/preview/${projectUuid}/${photoId}?v=${rev}`,
  full: (photoId: number, rev: number) => `bfx://localhost/full/${photoId}?v=${rev}`,
  face: (faceId: number) => `bfx://localhost/face/${faceId}`,
  // Unsaved develop settings drawn live; `query` is the settings' query form (logic/develop.ts).
  develop: (projectUuid: string, photoId: number, query: string) =>
    `bfx://localhost/develop/${projectUuid}/${photoId}?${query}`,
  scrub: (projectUuid: string, photoId: number, rev: number) =>
    `bfx://localhost/scrub/${projectUuid}/${photoId}?v=${rev}`,
  waveform: (projectUuid: string, photoId: number) => `bfx://localhost/waveform/${projectUuid}/${photoId}`,
  // Clips play from the loopback route the shell names (none: they cannot play).
  video: (projectUuid: string, photoId: number) =>
    window.__bfxMediaBase ? `${window.__bfxMediaBase}video/${projectUuid}/${photoId}` : null,
  font: (file: string) => `bfx://localhost/font/${file}`,
  // A post photo with its look (`query`: logic/cutouts.ts lookQuery, with the edge as "w").
  adjusted: (projectUuid: string, photoId: number, query: string) =>
    `bfx://localhost/adjusted/${projectUuid}/${photoId}?${query}`,
  // A cut-out's edge picture, with the photo's look when the query holds one.
  edge: (projectUuid: string, photoId: number, stamp: string, query: string) =>
    `bfx://localhost/edge/${projectUuid}/${photoId}?s=${stamp}${query ? "&" + query : ""}`,
};

// ---- Photobooth events ----------------------------------------------------

export type BoothSource =
  | { kind: "webcam"; deviceId: string | null; deviceLabel: string | null }
  | { kind: "hotFolder"; path: string; timeoutSeconds: number }
  | { kind: "camera"; driver: string; cameraId: string | null; model: string | null };

export interface BoothDrivePlace {
  kind: "default" | "picked";
  id?: string;
  name?: string;
  link?: string;
  eventFolder?: boolean;
}

export type BoothSessionStatus =
  "capturing" | "review" | "printed" | "saved" | "kept" | "cancelled" | "failed" | "deleted";

export interface LoggedSession {
  id: number;
  number: number;
  status: BoothSessionStatus;
  startedAt: number;
  finishedAt: number | null;
  photos: number;
  prints: number;
}

export interface LoggedRun {
  startedAt: number;
  endedAt: number | null;
  sessions: LoggedSession[];
  lastSeen: number; // the last heartbeat: where a run the program did not stop ended
}

export interface EventLog {
  runs: LoggedRun[];
  earlier: LoggedSession[];
}

export interface BoothPreferences {
  hasPin: boolean;
  hasRecovery: boolean;
  deviceId: string | null;
  deviceLabel: string | null;
  display: string | null;
}

// Booth templates: the built-in presets and the preview of a template as it
// will print, painted with placeholder photos. The screens read only these
// keys of a template; the record goes back to the program whole.
export interface BoothTemplate {
  id: string;
  name: string;
  canvas: { widthMm: number; heightMm: number; dpi: number };
  [key: string]: unknown;
}
export interface TemplatePreview {
  dataUrl: string;
  width: number;
  height: number;
  covered: number[]; // photo numbers of the places hidden under the layers above
  coveredLayers: string[];
}
interface PreviewTexts {
  name: string;
  date: string;
  logoPath?: string | null;
  maxEdge?: number | null;
}
// The camera drivers in the shell's order and the cameras they reach; a
// driver that could not list its cameras is a line of problems.
export interface BoothCameras {
  drivers: { name: string; label: string; unavailable: string | null }[];
  cameras: { driver: string; id: string; model: string }[];
  problems: string[];
}
// One address on which a phone opens the running booth's remote control.
export interface RemoteLink {
  interface: string;
  ip: string;
  url: string; // http://{ip}:{port}/r/{token}
}
export interface RemoteView {
  links: RemoteLink[];
}
export interface BoothTemplateEntry {
  template: BoothTemplate;
  builtin: boolean;
  size: string | null;
  paper: "sheet4x6" | "strips2x6" | "sheet5x7" | null;
  usedBy: string[];
}

interface Declared {
  booth_event_log: [{ eventId: number }, EventLog];
  export_booth_sessions: [{ sessionIds: number[] }, { folder: string; count: number } | null];
  booth_templates: [Record<string, never>, BoothTemplateEntry[]];
  booth_preferences: [Record<string, never>, BoothPreferences];
  booth_remote_start: [Record<string, never>, RemoteView];
  booth_remote_view: [Record<string, never>, RemoteView | null];
  booth_presets: [Record<string, never>, BoothTemplate[]];
  list_booth_cameras: [Record<string, never>, BoothCameras];
  render_booth_template: [{ templateId: string } & PreviewTexts, TemplatePreview];
  preview_booth_template: [{ template: BoothTemplate } & PreviewTexts, TemplatePreview];
  booth_choice_preview: [{ templateId: string; maxEdge?: number | null }, TemplatePreview];
  list_displays: [Record<string, never>, DisplayInfo[]];
  create_booth_template: [{ name: string; size: TemplateSize }, BoothTemplate];
  duplicate_booth_template: [{ templateId: string; name: string }, BoothTemplate];
  save_booth_template: [{ template: BoothTemplate }, BoothTemplate];
  import_booth_template: [Record<string, never>, BoothTemplate | null];
  set_booth_drive: [{ eventId: number; settings: BoothDriveSettings }, BoothDriveView];
  booth_drive_view: [{ eventId: number }, BoothDriveView];
  booth_drive_preview: [
    { eventId?: number | null; name: string; date: string; settings: BoothDriveSettings },
    BoothDriveView,
  ];
  booth_drive_share: [{ sessionId: number }, { sessionId: number; number: number; link: string; files: number }];
  booth_drive_pick_folder: [{ account?: string | null }, PickedBoothFolder];
  booth_drive_folder_upload: [{ sessionIds: number[]; name: string }, DriveUpload];
}
export type TemplateSize = "portrait4x6" | "landscape4x6" | "strip2x6" | "portrait5x7" | "landscape5x7";
// A display the guest screen can go to, in physical pixels.
export interface DisplayInfo {
  id: string;
  name: string;
  width: number;
  height: number;
  scale: number | null;
  hasMainWindow: boolean;
}
// Where an event's photos go in Google Drive, for display.
export interface BoothDriveView {
  account: string | null;
  connected: boolean;
  place: BoothSettings["drive"]["place"];
  path: string[];
  link: string | null;
  nextPhoto: string;
}
export type BoothDriveSettings = BoothSettings["drive"];
// The Drive folder the operator picked in Google's picker, and the account that picked it.
export interface PickedBoothFolder {
  account: string;
  id: string;
  name: string;
  link: string;
}

// ---- The running booth ----------------------------------------------------
// Published whole after every change (the "booth" event) and answered by
// `booth_state`; absent values come as null, lists as arrays.

export type CameraStatus =
  { state: "connecting" } | { state: "ready"; model: string } | { state: "missing"; reason: string };

export type GuestDrive =
  { kind: "uploading"; percent: number } | { kind: "ready"; link: string } | { kind: "failed"; message: string };

export type BoothPhase =
  | { kind: "idle" }
  | { kind: "countdown"; shot: number; of: number; seconds: number }
  | { kind: "capture"; shot: number; of: number; request: number }
  | { kind: "shot"; shot: number; of: number; media: string }
  | { kind: "processing" }
  | { kind: "review"; media: string; blinked: number[]; retakesLeft: number; endsAt: number }
  | { kind: "output"; print: boolean }
  | { kind: "thanks"; printed: boolean; token: string | null; drive: GuestDrive | null }
  // `message` is the operator's; `printer`: the printer refused the print, the photos are saved;
  // `token`: the session's download, when its composite exists and the QR site runs.
  | { kind: "problem"; message: string; retry: boolean; printer: boolean; token: string | null };

export interface SessionView {
  id: number;
  number: number;
  shots: ShotView[];
}

export interface RecentComposite {
  sessionId: number;
  number: number;
  token: string;
  driveLink: string | null;
  media: string;
  shots: string[];
  template: string | null;
  printCount: number;
  status: BoothSessionStatus;
}

export interface PrintJobView {
  sessionNumber: number;
  printer: string;
  job: string;
  copies: number;
  state: "pending" | "done" | "unknown";
}

export interface WaitingPrint {
  sessionId: number;
  number: number;
}

// What the spooler said when it last refused a print, and the sessions waiting for theirs.
export interface PrintAlert {
  said: string;
  sessions: WaitingPrint[];
}

export interface LanAddress {
  interface: string;
  ip: string;
}

export interface LanView {
  url: string | null;
  address: string | null;
  addresses: LanAddress[];
  port: number;
}

export interface BoothNote {
  level: "info" | "warning";
  text: string;
}

export interface BoothState {
  running: boolean;
  event: BoothEvent | null;
  template: BoothTemplate | null;
  choices: BoothTemplate[];
  capture: "webcam" | "hotFolder" | "camera" | null;
  camera: CameraStatus | null;
  phase: BoothPhase;
  session: SessionView | null;
  recent: RecentComposite[];
  notes: BoothNote[];
  message: BoothNote | null;
  lastJob: PrintJobView | null;
  printAlert: PrintAlert | null;
  lan: LanView | null;
  guestOpen: boolean;
  kioskLocked: boolean;
  runStartedAt: number | null;
  revision: number;
}

export type BoothAction =
  | { type: "start" }
  | { type: "choose"; template: string }
  | { type: "cancel" }
  | { type: "retake"; shot?: number | null }
  | { type: "accept" }
  | { type: "retry" }
  | { type: "dismiss" }
  | { type: "frameFailed"; request: number; reason: string };

export interface SystemPrinter {
  name: string;
  isDefault: boolean;
  state: "idle" | "printing" | "stopped" | "unknown";
  detail: string | null;
}

interface Declared {
  start_booth: [{ eventId: number }, BoothState];
  booth_state: [Record<string, never>, BoothState];
  booth_command: [{ action: BoothAction }, null];
  booth_arrange: [{ sessionId: number; order: number[] }, null];
  // `supported`: false when this computer has no print spooler tools.
  list_printers: [Record<string, never>, { supported: boolean; printers: SystemPrinter[] }];
}

interface DeclaredEvents {
  booth: BoothState;
  // A session's photo on its way to Drive: 0 to 99; the share's reply stands for done.
  "booth-drive-progress": { sessionId: number; percent: number };
}

// The running booth's media: a session's previews and the camera's live view.
export const boothMedia = {
  photo: (eventUuid: string, name: string) => `bfx://localhost/booth/${eventUuid}/${name}`,
  live: (counter: number) => `bfx://localhost/live/${counter}`,
};

// A captured frame goes to the booth as the request's raw body, never as
// JSON text: a JPEG of several megabytes would triple in size and in time.
export const BOOTH_FRAME_URL = "bfx://localhost/command/booth_frame";

export async function sendBoothFrame(request: number, jpeg: Blob): Promise<void> {
  let text: string;
  let status: number;
  try {
    // As bytes, not as the Blob: WebKit hands a scheme handler a Blob body
    // as a reference it cannot read (the program's process fails on it).
    const bytes = new Uint8Array(await jpeg.arrayBuffer());
    const answer = await fetch(BOOTH_FRAME_URL, {
      method: "POST",
      headers: { "x-booth-request": String(request) },
      body: bytes,
    });
    status = answer.status;
    text = await answer.text();
  } catch (reason) {
    throw toCommandError("booth_frame", reason);
  }
  // The shell answers {"ok": value} or {"error": rejection}; a refused
  // caller gets a plain text.
  let reply: unknown = null;
  try {
    reply = JSON.parse(text);
  } catch {
    throw toCommandError("booth_frame", text || `status ${status}`);
  }
  if (reply && typeof reply === "object" && "error" in reply) throw toCommandError("booth_frame", reply.error);
  if (!(reply && typeof reply === "object" && "ok" in reply)) throw toCommandError("booth_frame", text);
}
