// Every command and event the screens use, with its arguments and reply, over
// the one transport (bridge.js, `window.bfx`). A renamed command or a wrong
// argument is a type error here, not a failure at run time.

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

export interface Folder {
  id: number;
  path: string;
  recursive: boolean;
  addedAt: number;
  lastScanAt: number | null;
  status: string;
  statusDetail: string | null;
  photoCount: number;
}

export interface Project {
  id: number;
  uuid: string;
  name: string;
  description: string | null;
  createdAt: number;
  updatedAt: number;
  lastOpenedAt: number | null;
  scoringPreset: string;
  photoCount: number;
  folders: Folder[];
}

export interface GroupBadge {
  id: number;
  label: number;
  kind: string;
  role: string;
  size: number;
  isBest: boolean;
}

export interface PhotoCard {
  id: number;
  fileName: string;
  format: string;
  width: number | null;
  height: number | null;
  status: string;
  errorMessage: string | null;
  thumbState: StageState;
  thumbRev: number;
  captureTime: number | null;
  decision: Decision;
  rating: number;
  favorite: boolean;
  colorLabel: ColorLabel | null;
  score: number | null;
  technicalFlags: number;
  group: GroupBadge | null;
  fileSize: number;
  camera: string | null;
  lens: string | null;
  iso: number | null;
  aperture: number | null;
  exposureTime: number | null;
  focalLength: number | null;
  edited: boolean;
  cropped: boolean;
  originalWidth: number | null;
  originalHeight: number | null;
  durationMs: number | null;
  scrubFrames: number;
  fps: number | null;
  codecName: string | null;
  timecode: string | null;
  lookProfile: LogProfile | null;
  lookLut: boolean;
  marked: boolean;
}

export interface SelectionState {
  photoId: number;
  decision: Decision;
  rating: number;
  favorite: boolean;
  colorLabel: ColorLabel | null;
}

export interface SelectionChange {
  before: SelectionState[];
  after: SelectionState[];
}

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
}

export interface PhotoQuery {
  section: Section;
  collectionId?: number;
  search?: string;
  sort: SortField;
  descending: boolean;
  filter: PhotoFilter;
}

export interface SectionCounts {
  all: number;
  best: number;
  picks: number;
  rejected: number;
  groups: number;
  duplicates: number;
  unrated: number;
  favorites: number;
  problems: number;
}

export interface Facets {
  cameras: string[];
  lenses: string[];
  clips: number;
}

export interface PhotoMetadata {
  cameraMake: string | null;
  cameraModel: string | null;
  cameraSerial: string | null;
  lensModel: string | null;
  iso: number | null;
  aperture: number | null;
  exposureTime: number | null;
  focalLength: number | null;
  focalLength35: number | null;
  exposureBias: number | null;
  flashFired: boolean | null;
  meteringMode: string | null;
  whiteBalance: string | null;
  gpsLat: number | null;
  gpsLon: number | null;
  artist: string | null;
  software: string | null;
  offsetTime: string | null;
}

export interface DetailPreview {
  width: number;
  height: number;
  source: string;
}

export interface PhotoDetail {
  card: PhotoCard;
  path: string;
  folderPath: string;
  relPath: string;
  extension: string;
  fileSize: number;
  fileMtime: number;
  orientation: number | null;
  contentHash: string | null;
  errorCode: string | null;
  metadata: PhotoMetadata;
  preview: DetailPreview | null;
  hashState: StageState;
  analysisState: StageState;
  aiState: StageState;
  cameraTime: number | null;
}

export interface ComponentResult {
  component: string;
  status: string;
  score: number | null;
  summary: string;
  details: string[];
  reason?: unknown;
}

export interface FocusMap {
  cols: number;
  rows: number;
  values: number[];
}

export interface AnalysisView {
  engineVersion: number;
  score: number | null;
  breakdown: unknown;
  components: ComponentResult[];
  technicalFlags: number;
  issues: string[];
  measurements: unknown;
  focusMap: FocusMap | null;
  faces: unknown;
  histogram: number[] | null;
  taste: number | null;
}

export interface Collection {
  id: number;
  name: string;
  count: number;
  createdAt: number;
}

export interface ImportOutcome {
  path: string;
  folderId: number | null;
  error: string | null;
}

export interface StageProgress {
  stage: string;
  done: number;
  failed: number;
  total: number;
  rate: number | null;
  etaSeconds: number | null;
}

export interface ScanProgress {
  folder: string | null;
  found: number;
  added: number;
  changed: number;
  unchanged: number;
  missing: number;
  skipped: number;
}

export interface ProcessingStatus {
  projectId: number;
  running: boolean;
  activeStage: string | null;
  scan: ScanProgress | null;
  stages: StageProgress[];
  cancelled: boolean;
  lastError: string | null;
}

export type EngineEvent =
  | ({ type: "progress" } & ProcessingStatus)
  | { type: "photosAdded"; projectId: number; count: number }
  | { type: "photosUpdated"; projectId: number; ids: number[] }
  | {
      type: "groupsChanged" | "momentsChanged" | "tasteChanged" | "peopleChanged" | "foldersChanged";
      projectId: number;
    };

export interface Preferences {
  theme: string;
  thumbnailSize: number;
  inspectorOpen: boolean;
  lastProjectId: number | null;
  aiEnabled: boolean;
  gpuAcceleration: boolean;
  aiRuntimePath: string | null;
  shortcuts: Record<string, string>;
  language: "en" | "id" | "system";
  autoCheckUpdates: boolean;
  faceRetentionDays: number | null;
  fullCacheGb: number;
}

export interface AppInfo {
  name: string;
  version: string;
  build: string;
  dataDir: string;
  cacheDir: string;
}

export interface AboutInfo {
  language: string;
  version: string;
  build: string;
  copyright: string;
  description: string;
  developer: string;
  credits: string;
  licenses: string;
}

export interface SplashInfo {
  language: string;
  version: string;
  ready: boolean;
}

export interface ProjectStorage {
  uuid: string;
  projectId: number | null;
  name: string | null;
  photos: number;
  sizes: Record<string, number>;
  total: number;
  unreachablePhotos: number;
  offlineFolders: number;
}

export interface StorageReport {
  cacheDir: string;
  total: number;
  sizes: Record<string, number>;
  projects: ProjectStorage[];
  backups: { name: string; size: number }[];
}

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
}

type Ids = number[];

// name -> [arguments, reply]
export interface Commands {
  app_info: [Record<string, never>, AppInfo];
  about_info: [Record<string, never>, AboutInfo];
  splash_info: [Record<string, never>, SplashInfo];
  splash_done: [Record<string, never>, null];
  about_close: [Record<string, never>, null];
  about_show_licenses: [Record<string, never>, null];
  frontend_ready: [Record<string, never>, null];
  set_menu_state: [{ state: MenuState }, null];
  get_preferences: [Record<string, never>, Preferences];
  save_preferences: [{ preferences: Preferences }, Preferences];
  set_ui_language: [{ language: "en" | "id" }, null];

  list_projects: [Record<string, never>, Project[]];
  create_project: [{ name: string; description?: string }, Project];
  rename_project: [{ projectId: number; name: string }, Project];
  open_project: [{ projectId: number }, Project];
  delete_project: [{ projectId: number }, null];

  pick_and_import_folders: [{ projectId: number }, ImportOutcome[]];
  import_folders: [{ projectId: number; paths: string[] }, ImportOutcome[]];
  create_project_from_folders: [{ paths: string[] }, { project: Project; outcomes: ImportOutcome[] }];
  resume_processing: [{ projectId: number }, null];
  cancel_processing: [{ projectId: number }, null];
  processing_status: [{ projectId: number }, ProcessingStatus | null];
  rescan_project: [{ projectId: number }, null];

  query_photo_ids: [{ projectId: number; query: PhotoQuery }, Ids];
  get_photo_cards: [{ ids: Ids }, PhotoCard[]];
  section_counts: [{ projectId: number; media?: "photo" | "video" }, SectionCounts];
  photo_facets: [{ projectId: number }, Facets];
  get_photo_detail: [{ photoId: number }, PhotoDetail];
  get_photo_analysis: [{ photoId: number }, AnalysisView | null];

  set_decision: [{ ids: Ids; decision: Decision; toggle: boolean }, SelectionChange];
  set_rating: [{ ids: Ids; rating: number }, SelectionChange];
  set_color_label: [{ ids: Ids; label: ColorLabel | null }, SelectionChange];
  toggle_favorite: [{ ids: Ids }, SelectionChange];
  restore_selection: [{ states: SelectionState[] }, null];

  list_collections: [{ projectId: number }, Collection[]];
  create_collection: [{ projectId: number; name: string }, Collection];
  rename_collection: [{ collectionId: number; name: string }, Collection];
  delete_collection: [{ collectionId: number }, null];
  add_to_collection: [{ collectionId: number; photoIds: Ids }, number];
  remove_from_collection: [{ collectionId: number; photoIds: Ids }, number];

  missing_photos: [{ projectId: number }, MissingSummary];
  remove_missing_photos: [{ projectId: number }, number];
  delete_photos: [{ projectId: number; photoIds: Ids; toTrash: boolean }, unknown];
  rename_photo: [{ projectId: number; photoId: number; name: string }, { renamed: unknown[]; photoIds: Ids }];
  reveal_photos: [{ photoIds: Ids }, null];
  share_photos: [{ photoIds: Ids; x: number; y: number }, null];

  storage_report: [Record<string, never>, StorageReport];
  cache_size: [Record<string, never>, number];
  reveal_cache_folder: [Record<string, never>, null];
  remove_orphan_caches: [Record<string, never>, unknown];
  clear_cache: [{ request: { parts: CachePart[]; projects: string[] | null; includeUnreachable: boolean } }, unknown];
}

export interface Events {
  engine: EngineEvent;
  menu: string;
  "open-settings": string;
  // Sent by the window shell: folders dropped from the file manager (local
  // folders only; `ignored` counts what was not one), and whether such a drag
  // is over the window.
  "folders-dropped": { paths: string[]; ignored: number };
  "folder-drag": boolean;
}

export type CommandName = keyof Commands;
export type ArgsOf<K extends CommandName> = Commands[K][0];
export type ReplyOf<K extends CommandName> = Commands[K][1];

// What bridge.js puts on the window.
interface Transport {
  invoke(command: string, args?: object): Promise<unknown>;
  listen(name: string, callback: (payload: unknown) => void): () => void;
  window: string;
}

declare global {
  interface Window {
    bfx?: Transport;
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
};
