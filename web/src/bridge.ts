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
  eyesPartial: boolean; // a face with half-closed eyes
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

export interface FocusMap {
  cols: number;
  rows: number;
  values: number[];
}

export interface AnalysisView {
  engineVersion: number;
  score: number | null;
  breakdown: ScoreBreakdown | null;
  components: ComponentResult[];
  technicalFlags: number;
  issues: string[];
  measurements: unknown;
  focusMap: FocusMap | null;
  faces: AnalysisFace[] | null;
  histogram: number[] | null;
  taste: number | null;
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

export interface AiDownload {
  model: AiModelId;
  done: number;
  total: number;
  state: "downloading" | "installed" | "cancelled" | "failed";
  error: string | null;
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

export interface ScoringConfig {
  preset: ScoringPreset;
  presetWeights: ScoringWeights;
  customWeights: ScoringWeights | null;
  effective: ScoringWeights;
}

export interface TasteStatus {
  enabled: boolean;
  model: { feature: string; picks: number; rejects: number; accuracy: number | null; trainedAt: number } | null;
  picks: number;
  rejects: number;
  minEach: number;
  notes?: string[];
}

export interface Collection {
  id: number;
  name: string;
  count: number;
  createdAt: number;
}

// A moment of a shoot; `index` is its place among the shown moments, from 1.
export interface Moment {
  id: number;
  index: number;
  name: string | null;
  pinned: boolean;
  firstAt: number | null;
  lastAt: number | null;
  count: number;
  picks: number;
  rejected: number;
  coverId: number | null;
}

// One camera body of a project: its key ("make|model|serial"), the name
// shown, its photos and the offset its clock is given.
export interface CameraBody {
  body: string;
  name: string;
  serialTail: string | null;
  photos: number;
  firstAt: number;
  lastAt: number;
  offsetMs: number;
  reference: boolean;
}

export interface CameraClocks {
  bodies: CameraBody[];
  withoutCamera: number;
  withoutTime: number;
}

// Two photos of one instant: `relativeMs` is what `body`'s clock needs
// relative to the anchor body's.
export interface ClockPair {
  anchorBody: string;
  body: string;
  relativeMs: number;
  anchorPhotoId: number;
  photoId: number;
}

export type ClockVerdict = "exact" | "approximate" | "unclear" | "tooFew";

// Relative to the reference body's clock.
export interface ClockSuggestion {
  body: string;
  verdict: ClockVerdict;
  relativeMs: number | null;
  confidence: number;
  matched: number;
}

export interface ClockOffset {
  body: string;
  offsetMs: number;
}

export interface ClockChange {
  before: ClockOffset[];
  after: ClockOffset[];
  photos: number;
}

export interface Person {
  id: number;
  name: string | null;
  vip: boolean;
  hidden: boolean;
  private: boolean;
  photoCount: number;
  pickCount: number;
  coverFaceId: number | null;
}

// A face on a photo: its box as fractions of the photo (x, y, width, height).
export interface PhotoFace {
  id: number;
  bbox: [number, number, number, number];
  personId: number | null;
  personName: string | null;
  vip: boolean;
  private: boolean;
}

export interface Lookalike {
  from: number;
  into: number;
  similarity: number;
  fromFaces: number[];
  intoFaces: number[];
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
  // metadata: the photos' capture times and cameras were written, which order and filter the list.
  | { type: "photosUpdated"; projectId: number; ids: number[]; metadata: boolean }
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
// The back end's name for a member.
export type GroupMemberView = GroupMember;

export interface GroupSummary {
  id: number;
  label: number;
  kind: GroupKind;
  origin: "auto" | "manual";
  size: number;
  bestPhotoId: number | null;
  recommendedPhotoId: number | null;
  userBestPhotoId: number | null;
  confidence: number | null;
  reviewed: boolean;
  firstCapture: number | null;
  members: GroupMember[];
}

// What ungroup gives back, and restore_group takes, to undo it.
export interface GroupSnapshot {
  id: number;
  projectId: number;
  label: number;
  kind: GroupKind;
  origin: "auto" | "manual";
  bestPhotoId: number | null;
  userBestPhotoId: number | null;
  confidence: number | null;
  reviewed: boolean;
  createdAt: number;
  members: GroupMember[];
}

export type GroupAction =
  { type: "keepBest" } | { type: "keepTop"; n: number } | { type: "pickAll" } | { type: "rejectOthers" };

export interface GroupingSettings {
  burstGapSeconds: number;
  timeWindowSeconds: number;
  visualDuplicateDistance: number;
  nearDuplicateSimilarity: number;
  crossCamera: boolean;
}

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

export interface AutoCullReasonCount {
  outcome: AutoCullOutcome;
  code: string;
  text: string; // in the language current when the plan was made
  count: number;
  photoIds: number[];
}

export interface AutoCullPlan {
  total: number;
  pick: number[];
  reject: number[];
  review: number[];
  skipped: number[];
  reasons: AutoCullReasonCount[];
  changes: number;
  overwrites: number;
  analysisPending: number;
}

// A photo whose auto-cull mark stands, and why it was given (current language).
export interface MarkedReason {
  photoId: number;
  outcome: AutoCullOutcome;
  code: string;
  text: string;
}

// Client galleries: a fixed selection of a project's photos shown to clients
// on their phones, the clients' hearts, and what the gallery sells.
export type BeyondPackage = "limit" | "paid";
export type OrderStatus = "choosing" | "submitted" | "paid";

export interface PrintSize {
  id: number | null; // null for a size not stored yet
  label: string;
  price: number; // whole Rupiah
}

export interface GallerySales {
  beyondPackage: BeyondPackage;
  extraPrice: number;
  prints: PrintSize[];
  whatsapp: string;
  payment: string;
}

export interface GallerySettings {
  name: string;
  watermark: string;
  maxLoves: number | null;
}

export interface ProofViewer {
  name: string; // typed on a client's phone: shown as text only
  loves: number;
  lastAt: number;
  extras: number;
  prints: number;
  total: number;
  withheld: number;
  status: OrderStatus;
  submittedAt: number | null;
  paidAt: number | null;
}

export interface ProofGallery {
  id: number;
  name: string;
  token: string;
  watermark: string;
  maxLoves: number | null;
  photoCount: number;
  lovedCount: number;
  viewers: ProofViewer[];
  createdAt: number;
  sales: GallerySales;
  withheldCount: number;
}

// A shared gallery's address on one network interface; the desktop draws its QR code.
export interface GalleryLink {
  interface: string;
  url: string;
}

// Whether a gallery is served to clients' phones now, and where.
export interface GalleryShare {
  sharing: boolean;
  links: GalleryLink[];
}

export interface ListEntry {
  name: string;
  files: string[];
  photoIds: number[];
}

export interface ListMatch {
  photoIds: number[];
  found: ListEntry[];
  ambiguous: ListEntry[];
  missing: string[];
}

// Google Drive: the accounts, and the program's own folder tree in Drive.
export interface DriveStatus {
  available: boolean;
  email: string | null;
  accounts: string[];
}

export interface DriveStorage {
  used: number;
  limit: number | null;
  inDrive: number;
  inTrash: number;
}

export type DriveEntryKind = "folder" | "image" | "video" | "file";

export interface DriveEntry {
  id: string;
  name: string;
  kind: DriveEntryKind;
  link: string;
  size: number | null;
  modifiedAt: string | null;
  shared: boolean;
  thumbnail: boolean;
}

export interface DriveFolder {
  id: string;
  name: string;
  link: string;
  createdAt: string | null;
  modifiedAt: string | null;
  shared: boolean;
}

export interface DriveListing {
  path: DriveFolder[];
  entries: DriveEntry[];
}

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
export interface LutRef {
  id: string;
  amount: number;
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
// One change over many photos, with what each had before and after (null: no settings).
export interface EditsChange {
  photoIds: number[];
  before: (DevelopSettings | null)[];
  after: (DevelopSettings | null)[];
}
export type LutSpace = "display" | "sLog3" | "fLog" | "fLog2" | "cLog2" | "cLog3";
export interface LutInfo {
  id: string;
  name: string;
  space: LutSpace;
  favorite: boolean;
  size: number;
  oneD: boolean;
  importedAt: number;
}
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
export interface DevelopPreset {
  id: number;
  name: string;
  develop: DevelopSettings;
  sliders: string[];
  importedFrom: string | null;
  notApplied: LightroomNotApplied[];
  createdAt: number;
}
export interface PresetImportFile {
  fileName: string;
  status: "added" | "duplicate" | "nothingToApply" | "failed";
  preset: DevelopPreset | null;
  notApplied: LightroomNotApplied[];
  message: string | null;
}
export interface LightroomEditsRead {
  change: EditsChange;
  read: number;
  without: number;
  failed: { fileName: string; message: string }[];
  notApplied: LightroomNotApplied[];
}

// The Drive upload queue: one upload of an exported folder, its progress
// (files and bytes), and what a finished one gives.
export type UploadState = "queued" | "uploading" | "offline" | "paused" | "done";

export interface UploadProgress {
  done: number;
  total: number;
  bytesDone: number;
  bytesTotal: number;
  current: string | null;
}

export interface DriveShare {
  folderName: string;
  link: string;
  files: number;
}

export interface DriveUpload {
  id: string;
  projectId: number;
  folderName: string;
  account: string;
  createdAt: number;
  state: UploadState;
  progress: UploadProgress;
  error: string | null;
  share: DriveShare | null;
  withheld: number;
  picked: boolean;
}

export type UploadEvent = { type: "changed"; upload: DriveUpload } | { type: "removed"; id: string };

type Ids = number[];

// The update service: what the server offers, the download and installation
// under way, and the status both commands and the "updates" event carry.
export interface AvailableUpdate {
  version: string;
  pubDate: string; // YYYY-MM-DD
  notesEn: string;
  notesId: string;
}
export type UpdatePhase = "downloading" | "ready" | "installing" | "restarting" | "failed";
export interface UpdateProgress {
  version: string;
  phase: UpdatePhase;
  downloaded: number;
  total: number | null;
  error: string | null;
}
export interface UpdateStatus {
  enabled: boolean;
  canInstall: boolean;
  currentVersion: string;
  build: string;
  server: string;
  lastCheckedAt: number | null;
  available: AvailableUpdate | null;
  installing: boolean;
  download: UpdateProgress | null;
}

// The user font library: imported TrueType and OpenType families that booth
// texts can use.
export interface UserFace {
  file: string; // served at bfx://localhost/font/<file>
  weights: [number, number];
  italic: boolean;
  ascender: number;
  descender: number;
  unitsPerEm: number;
  coverage: string;
}
export interface UserFamily {
  id: string;
  name: string;
  faces: UserFace[];
}
export interface FontImportFailure {
  file: string;
  message: string;
}
export interface UserFontImport {
  families: UserFamily[];
  added: string[];
  failed: FontImportFailure[];
}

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
  list_user_fonts: [Record<string, never>, UserFamily[]];
  import_user_fonts: [Record<string, never>, UserFontImport | null];
  remove_user_font: [{ id: string }, UserFamily[]];
  save_preferences: [{ preferences: Preferences }, Preferences];
  // The photo under focus when the project's grid was left; null when none (or gone).
  grid_place: [{ projectId: number }, number | null];
  save_grid_place: [{ projectId: number; photoId: number }, null];
  set_ui_language: [{ language: "en" | "id" }, null];

  list_projects: [Record<string, never>, Project[]];
  create_project: [{ name: string; description?: string }, Project];
  rename_project: [{ projectId: number; name: string }, Project];
  open_project: [{ projectId: number }, Project];
  delete_project: [{ projectId: number }, null];

  pick_and_import_folders: [{ projectId: number }, ImportOutcome[]];
  choose_photo_folders: [Record<string, never>, string[]];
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

  list_groups: [{ projectId: number; filter: "all" | "duplicates" | "similar" }, GroupSummary[]];
  get_group: [{ groupId: number }, GroupSummary];
  group_of_photo: [{ photoId: number }, number | null];
  set_group_best: [{ groupId: number; photoId: number }, GroupSummary];
  set_group_reviewed: [{ groupId: number; reviewed: boolean }, null];
  apply_group_action: [{ groupId: number; action: GroupAction }, SelectionChange];
  create_group: [{ projectId: number; photoIds: Ids }, number];
  remove_from_group: [{ groupId: number; photoId: number }, GroupSnapshot]; // the group as it was
  ungroup: [{ groupId: number }, GroupSnapshot];
  restore_group: [{ snapshot: GroupSnapshot; replace?: boolean }, null]; // replace: a removal's undo
  get_grouping_settings: [{ projectId: number }, GroupingSettings];
  set_grouping_settings: [{ projectId: number; grouping: GroupingSettings }, null];
  regroup_project: [{ projectId: number }, null];
  plan_auto_cull: [{ projectId: number; scope: AutoCullScope; rules: AutoCullRules }, AutoCullPlan];
  apply_auto_cull: [{ projectId: number; scope: AutoCullScope; rules: AutoCullRules }, SelectionChange];
  auto_cull_reasons: [{ projectId: number }, MarkedReason[]];

  list_collections: [{ projectId: number }, Collection[]];
  create_collection: [{ projectId: number; name: string }, Collection];
  rename_collection: [{ collectionId: number; name: string }, Collection];
  delete_collection: [{ collectionId: number }, null];
  add_to_collection: [{ collectionId: number; photoIds: Ids }, number];
  remove_from_collection: [{ collectionId: number; photoIds: Ids }, number];

  list_moments: [{ projectId: number; media?: "photo" | "video" }, Moment[]];
  moment_of_photo: [{ photoId: number }, number | null];
  split_moment: [{ photoId: number }, number];
  merge_moment: [{ momentId: number }, number];
  rename_moment: [{ momentId: number; name: string }, null];
  redetect_moments: [{ projectId: number }, null];
  list_camera_clocks: [{ projectId: number }, CameraClocks];
  clock_offset_from_pair: [{ projectId: number; photoIds: Ids }, ClockPair];
  suggest_camera_clocks: [{ projectId: number }, ClockSuggestion[]];
  set_camera_clocks: [{ projectId: number; offsets: ClockOffset[] }, ClockChange];

  list_people: [{ projectId: number }, Person[]];
  faces_of_photo: [{ photoId: number }, PhotoFace[]];
  lookalike_people: [{ projectId: number }, Lookalike[]];
  assign_face: [{ faceId: number; personId?: number | null }, null];
  assign_face_to_new_person: [{ faceId: number }, number];
  merge_people: [{ from: number; into: number }, null];
  keep_people_apart: [{ a: number; b: number }, null];
  rename_person: [{ personId: number; name: string }, null];
  set_person_vip: [{ personId: number; vip: boolean }, null];
  set_person_hidden: [{ personId: number; hidden: boolean }, null];
  set_person_private: [{ personId: number; private: boolean }, null];
  recognize_people: [{ projectId: number }, null];

  missing_photos: [{ projectId: number }, MissingSummary];
  remove_missing_photos: [{ projectId: number }, number];
  delete_photos: [{ projectId: number; photoIds: Ids; toTrash: boolean }, unknown];
  rename_photo: [{ projectId: number; photoId: number; name: string }, { renamed: unknown[]; photoIds: Ids }];
  reveal_photos: [{ photoIds: Ids }, null];
  share_photos: [{ photoIds: Ids; x: number; y: number }, null];

  prioritize_photos: [{ projectId: number; ids: Ids }, null];

  ai_status: [Record<string, never>, AiStatus];
  set_ai_settings: [{ enabled: boolean; gpu: boolean }, null];
  choose_ai_runtime: [Record<string, never>, string | null];
  download_model: [{ model: AiModelId }, null];
  cancel_model_download: [{ model: AiModelId }, null];
  import_model: [{ model: AiModelId }, boolean];
  remove_model: [{ model: AiModelId }, null];
  get_scoring_config: [{ projectId: number }, ScoringConfig];
  set_scoring: [{ projectId: number; preset: ScoringPreset; customWeights?: ScoringWeights | null }, ScoringConfig];
  taste_status: [Record<string, never>, TasteStatus];
  learn_taste: [{ projectId?: number }, TasteStatus];
  forget_taste: [{ projectId?: number }, TasteStatus];

  storage_report: [Record<string, never>, StorageReport];
  cache_size: [Record<string, never>, number];
  reveal_cache_folder: [Record<string, never>, null];
  remove_orphan_caches: [Record<string, never>, unknown];
  clear_cache: [{ request: { parts: CachePart[]; projects: string[] | null; includeUnreachable: boolean } }, unknown];

  create_gallery: [
    { projectId: number; settings: GallerySettings; photoIds: Ids; sales?: GallerySales | null },
    ProofGallery,
  ];
  update_gallery: [{ galleryId: number; settings: GallerySettings; sales?: GallerySales | null }, ProofGallery];
  delete_gallery: [{ galleryId: number }, null];
  list_galleries: [{ projectId: number }, ProofGallery[]];
  gallery_loved_ids: [{ galleryId: number; viewer?: string | null }, Ids];
  studio_profile: [Record<string, never>, GallerySales];
  set_gallery_order_paid: [{ galleryId: number; viewer: string; paid: boolean }, ProofGallery];
  gallery_order_summary: [{ galleryId: number; viewer: string }, string];
  share_gallery: [{ galleryId: number; on: boolean }, GalleryShare];
  gallery_share: [{ galleryId: number }, GalleryShare];
  match_client_list: [{ projectId: number; text: string }, ListMatch];

  drive_status: [Record<string, never>, DriveStatus];
  drive_connect: [Record<string, never>, DriveStatus];
  drive_cancel_connect: [Record<string, never>, null];
  drive_use_account: [{ email: string }, DriveStatus];
  drive_disconnect: [{ email?: string | null }, DriveStatus];
  drive_storage: [Record<string, never>, DriveStorage];
  drive_folders: [{ email?: string | null }, DriveFolder[]];
  drive_folder_contents: [{ id: string }, DriveListing];
  drive_create_folder: [{ name: string }, DriveFolder];
  drive_new_folder: [{ parent: string; name: string }, DriveEntry];
  drive_rename: [{ id: string; name: string }, null];
  drive_rename_folder: [{ id: string; name: string }, null];
  drive_move: [{ ids: string[]; to: string }, null];
  drive_trash: [{ ids: string[] }, null];
  drive_trash_folder: [{ id: string }, null];
  drive_share_folder: [{ id: string; shared: boolean }, null];
  open_share_link: [{ url: string }, null];
  update_status: [Record<string, never>, UpdateStatus];
  check_for_updates: [Record<string, never>, UpdateStatus];
  download_update: [Record<string, never>, null];
  install_update: [Record<string, never>, null];
  get_develops: [{ photoIds: Ids }, (DevelopSettings | null)[]];
  save_develop: [{ projectId: number; photoIds: Ids; develop: DevelopSettings; keepCrop: boolean }, Ids];
  restore_develops: [{ projectId: number; photoIds: Ids; develops: (DevelopSettings | null)[] }, Ids];
  auto_develop: [{ projectId: number; photoId: number }, { develop: DevelopSettings; straighten: number | null }];
  list_luts: [Record<string, never>, LutInfo[]];
  import_luts: [Record<string, never>, LutImport];
  import_lut_files: [{ paths: string[] }, LutImport];
  update_lut: [{ id: string; name?: string; space?: LutSpace; favorite?: boolean }, LutInfo];
  remove_lut: [{ id: string }, number];
  apply_lut: [{ projectId: number; photoIds: Ids; lut?: LutRef | null }, EditsChange];
  list_develop_presets: [Record<string, never>, DevelopPreset[]];
  create_develop_preset: [{ name: string; develop: DevelopSettings; includeCrop: boolean }, DevelopPreset];
  rename_develop_preset: [{ presetId: number; name: string }, null];
  delete_develop_preset: [{ presetId: number }, null];
  apply_develop_preset: [{ projectId: number; presetId: number; photoIds: Ids }, EditsChange];
  import_lightroom_presets: [Record<string, never>, PresetImportFile[] | null];
  read_lightroom_edits: [{ projectId: number; photoIds?: Ids }, LightroomEditsRead];
  drive_pick_files: [Record<string, never>, string[]];
  drive_uploads: [Record<string, never>, DriveUpload[]];
  drive_upload_pause: [{ id: string }, null];
  drive_upload_resume: [{ id: string }, null];
  drive_upload_discard: [{ id: string }, null];
  drive_upload_file: [{ parent: string; path: string }, DriveEntry];
  drive_download: [{ id: string }, string];
  drive_download_to_library: [{ ids: string[]; folderName: string }, string];
  drive_thumbnail: [{ id: string; size: number }, string | null];
  drive_reveal_download: [{ path: string }, null];
}

export interface Events {
  engine: EngineEvent;
  menu: string;
  "open-settings": string;
  // Sent by the window shell: folders dropped from the file manager (local
  // folders only; `ignored` counts what was not one), and whether such a drag
  // is over the window.
  "folders-dropped": { paths: string[]; ignored: number; files?: string[] };
  "folder-drag": boolean;
  "ai-download": AiDownload;
  // A client changed something in a shared gallery (its id).
  proofing: number;
  updates: UpdateStatus;
  "update-progress": UpdateProgress;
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

export interface WithheldCount {
  leftOut: number;
  waiting: number;
}

export interface FaceDataSummary {
  people: number;
  named: number;
  privatePeople: number;
  faces: number;
  photosWithFaces: number;
  removedAt: number | null;
  heldBack: number;
  heldBackUnrecognised: number;
}

export interface PurgeReport {
  faces: number;
  people: number;
  heldBack: number;
  heldBackUnrecognised: number;
}

export interface RetentionRun {
  at: number;
  days: number;
  projects: string[];
  faces: number;
  people: number;
}

export interface IngestSample {
  fileName: string;
  date: string;
  time: string;
  camera: string | null;
}

export interface IngestSource {
  path: string;
  name: string;
  card: boolean;
  freeBytes: number | null;
  totalBytes: number | null;
  photos: number;
  bytes: number;
  videos: number;
  videoBytes: number;
  sample: IngestSample | null;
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
  key: string | null;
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
  folders: { path: string; recursive: boolean }[];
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

export interface VideoInfo {
  photoId: number;
  durationMs: number;
  fps: number | null;
  codec: string | null;
  codecName: string | null;
  chroma: string | null;
  bitDepth: number | null;
  fullRange: boolean | null;
  primaries: string | null;
  transfer: string | null;
  timecode: string | null;
  audioChannels: number | null;
  playable: boolean;
  cameraGamma: string | null;
  detectedProfile: LogProfile | null;
  detectedFrom: string | null;
  clipProfile: LogProfile | null;
  clipLutId: string | null;
  camera: string | null;
  cameraProfile: LogProfile | null;
  cameraLutId: string | null;
  look: VideoLook;
  markInMs: number | null;
  markOutMs: number | null;
  scrubFrames: number;
  posterMs: number | null;
}

export interface Commands {
  video_info: [{ photoId: number }, VideoInfo];
  set_video_look: [{ photoIds: number[]; profile?: LogProfile; lutId?: string; remember: boolean }, null];
  set_video_marks: [{ photoId: number; markInMs?: number; markOutMs?: number }, null];
  set_video_poster: [{ photoId: number; ms?: number }, null];
  export_video_range: [{ photoId: number }, string | null];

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
  cancel_export: [{ jobId: number }, null];
  reveal_export: [{ jobId: number }, null];
  get_export_preferences: [Record<string, never>, ExportPreferences];
  pick_export_destination: [Record<string, never>, string | null];
  pick_watermark_logo: [Record<string, never>, string | null];
  render_export_preview: [{ photoId: number; options: JpegOptions }, ExportPreview];
  face_blur_check: [{ projectId: number; scope: ExportScope; mode: FaceBlur }, FaceBlurCheck];

  release_withheld_photos: [{ projectId: number; which: "marked" | "unrecognised" }, number];
  count_edited_photos: [{ projectId: number; photoIds: number[] }, number];
  count_withheld_photos: [{ projectId: number; photoIds: number[] }, WithheldCount];
  remove_face_data: [{ projectId: number }, PurgeReport];
  resume_face_recognition: [{ projectId: number }, null];
  face_data_summary: [{ projectId: number }, FaceDataSummary];
  face_retention_status: [Record<string, never>, RetentionRun | null];

  list_ingest_sources: [Record<string, never>, IngestSource[]];
  pick_ingest_folder: [{ purpose: "destination" | "backup" }, string | null];
  pick_ingest_source: [Record<string, never>, IngestSource | null];
  describe_ingest_targets: [{ source?: string; destination?: string; backup?: string }, IngestTargets];
  start_ingest: [
    { source: string; destination: string; backup?: string; options: IngestOptions; projectId?: number },
    number,
  ];
  cancel_ingest: [{ jobId: number }, null];
  reveal_ingest: [{ jobId: number }, null];
  ingest_card_status: [{ source: string; destination?: string; backup?: string }, CardStatus];
  preview_ingest: [{ source: string; destination?: string; options: IngestOptions }, IngestPreview];
  get_ingest_settings: [Record<string, never>, IngestSettings];
  eject_card: [{ source: string }, null];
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

export interface PostPrivacy {
  photos: { postId: number; photoId: number; reason: "marked" | "waiting" }[];
  marked: number;
  waiting: number;
}

export interface PostImagesAdded {
  paths: string[];
  library: number[];
  failed: { file: string; message: string }[];
}

export interface PostDesign {
  id: string;
  name: string;
  page: TemplatePage;
  createdAt: number;
  updatedAt: number;
}

export interface Commands {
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
  delete_post: [{ postId: number }, null];
  add_post_photos: [{ postId: number; photoIds: number[]; index?: number }, number[]];
  remove_post_photos: [{ postId: number; photoIds: number[] }, number[]];
  set_post_feed_order: [{ projectId: number; postIds: number[] }, number[]];
  post_privacy: [{ postIds: number[] }, PostPrivacy];
  post_photo_facts: [{ projectId: number; photoIds: number[] }, PostFacts[]];
  add_post_image_files: [{ postId: number; paths: string[] }, PostImagesAdded];
  pick_post_image: [{ postId: number; kind: "background" | "image" }, string | null];
  list_post_designs: [Record<string, never>, PostDesign[]];
  save_post_design: [{ postId: number; name: string; page: TemplatePage }, PostDesign];
  use_post_design: [{ postId: number; id: string }, TemplatePage];
  rename_post_design: [{ id: string; name: string }, PostDesign];
  delete_post_design: [{ id: string }, null];
}

export interface Events {
  export: JobEvent<ExportProgress, { summary: ExportSummary; upload: unknown }>;
  ingest: JobEvent<
    IngestProgress,
    { summary: IngestSummary; projectId: number | null; projectCreated: boolean; importError: string | null }
  >;
  "drive-upload": UploadEvent;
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

export interface Commands {
  cutout_support: [Record<string, never>, CutoutSupport];
  prepare_cutouts: [{ projectId: number; photoIds: number[]; urgent: boolean }, CutoutReply[]];
}

export interface Events {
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

export interface PostExportIssue {
  fileName: string;
  message: string;
}

export interface PostExportSummary {
  posts: number;
  files: number;
  bytes: number;
  destination: string;
  filesWritten: string[];
  issues: PostExportIssue[];
  cancelled: boolean;
  emptyPlaces: number;
}

export interface Commands {
  render_post_page: [{ post: PostDoc; page: number; maxEdge?: number }, PagePreview];
  share_post_pages: [{ postId: number; pages: number[]; allowWithheld: boolean; x: number; y: number }, null];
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
  cancel_post_export: [{ jobId: number }, null];
  reveal_post_export: [{ jobId: number }, null];
}

export interface Events {
  "post-export": JobEvent<ExportProgress, { summary: PostExportSummary; upload: DriveUpload | null }>;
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

export interface BoothSettings {
  template: string;
  templates: string[];
  shots: number;
  countdown: number;
  blinkCheck: "off" | "warn";
  source: BoothSource;
  output: BoothOutput;
  download: BoothDownload;
  drive: BoothDrive;
  kiosk: boolean;
  logoPath: string | null;
}

export interface BoothOutput {
  mode: "save" | "print";
  printer: string | null;
  copies: number;
}

export interface BoothDownload {
  enabled: boolean;
  via: "wifi" | "googleDrive";
  wifiName: string | null;
  wifiPassword: string | null;
}

export interface BoothDrive {
  account: string | null;
  place: BoothDrivePlace | null;
}

export interface EventCounters {
  sessions: number;
  photos: number;
  prints: number;
  runs: number;
  runMs: number;
}

export interface BoothEvent {
  id: number;
  uuid: string;
  name: string;
  date: string;
  folder: string;
  projectId: number | null;
  settings: BoothSettings;
  createdAt: number;
  updatedAt: number;
  lastRunAt: number | null;
  counters: EventCounters;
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

// A session an interrupted run left half-way.
export interface CutShortSession {
  id: number;
  number: number;
  photos: number;
}

// A run still open while no booth runs it: the program did not stop it.
export interface OpenRun {
  eventId: number;
  eventName: string;
  startedAt: number;
  lastSeen: number;
  session: CutShortSession | null;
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

export interface Commands {
  list_booth_events: [Record<string, never>, BoothEvent[]];
  create_booth_event: [
    { name: string; date: string; location?: string | null; settings: Partial<BoothSettings> },
    BoothEvent,
  ];
  update_booth_event: [{ eventId: number; name: string; date: string; settings: Partial<BoothSettings> }, BoothEvent];
  delete_booth_event: [{ eventId: number }, null];
  booth_event_log: [{ eventId: number }, EventLog];
  booth_interrupted_runs: [Record<string, never>, OpenRun[]];
  booth_pin_wait: [Record<string, never>, number]; // ms every PIN is still refused
  reveal_booth_event: [{ eventId: number }, null];
  export_booth_sessions: [{ sessionIds: number[] }, { folder: string; count: number } | null];
  booth_default_location: [Record<string, never>, string];
  pick_booth_location: [Record<string, never>, string | null];
  pick_hot_folder: [Record<string, never>, string | null];
  pick_booth_logo: [Record<string, never>, string | null];
  booth_templates: [Record<string, never>, BoothTemplateEntry[]];
  booth_preferences: [Record<string, never>, BoothPreferences];
  remember_booth_device: [{ deviceId?: string | null; deviceLabel?: string | null }, null];
  set_booth_pin: [{ pin: string; current?: string }, string];
  new_booth_recovery_code: [{ current?: string }, string];
  booth_remote_start: [Record<string, never>, RemoteView];
  booth_remote_view: [Record<string, never>, RemoteView | null];
  booth_remote_stop: [Record<string, never>, null];
  booth_presets: [Record<string, never>, BoothTemplate[]];
  list_booth_cameras: [Record<string, never>, BoothCameras];
  render_booth_template: [{ templateId: string } & PreviewTexts, TemplatePreview];
  preview_booth_template: [{ template: BoothTemplate } & PreviewTexts, TemplatePreview];
  booth_choice_preview: [{ templateId: string; maxEdge?: number | null }, TemplatePreview];
  list_displays: [Record<string, never>, DisplayInfo[]];
  open_guest_screen: [{ display?: string | null }, null];
  close_guest_screen: [{ pin?: string | null }, boolean];
  stop_booth: [{ pin?: string | null }, boolean];
  create_booth_template: [{ name: string; size: TemplateSize }, BoothTemplate];
  duplicate_booth_template: [{ templateId: string; name: string }, BoothTemplate];
  save_booth_template: [{ template: BoothTemplate }, BoothTemplate];
  delete_booth_template: [{ templateId: string }, null];
  pick_booth_template_image: [{ templateId: string; kind: "background" | "overlay" | "logo" | "image" }, string | null];
  export_booth_template: [{ templateId: string }, string | null];
  import_booth_template: [Record<string, never>, BoothTemplate | null];
  set_booth_drive: [{ eventId: number; settings: BoothDriveSettings }, BoothDriveView];
  booth_drive_view: [{ eventId: number }, BoothDriveView];
  booth_drive_preview: [
    { eventId?: number | null; name: string; date: string; settings: BoothDriveSettings },
    BoothDriveView,
  ];
  booth_drive_share: [{ sessionId: number }, { sessionId: number; number: number; link: string; files: number }];
  booth_drive_folders: [{ sessionId: number }, DriveFolder[]];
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

export interface ShotView {
  shot: number;
  media: string; // a preview under bfx://localhost/booth/<event uuid>/
  blinked: boolean;
}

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

export interface Commands {
  start_booth: [{ eventId: number }, BoothState];
  booth_state: [Record<string, never>, BoothState];
  booth_command: [{ action: BoothAction }, null];
  booth_arrange: [{ sessionId: number; order: number[] }, null];
  booth_reprint: [{ sessionId: number }, null];
  delete_booth_sessions: [{ sessionIds: number[] }, null];
  reveal_booth_session: [{ sessionId: number }, null];
  share_booth_sessions: [{ sessionIds: number[]; x: number; y: number }, null];
  booth_session_photos: [{ sessionId: number }, ShotView[]];
  set_booth_lan_address: [{ ip: string }, null];
  // `supported`: false when this computer has no print spooler tools.
  list_printers: [Record<string, never>, { supported: boolean; printers: SystemPrinter[] }];
}

export interface Events {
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
