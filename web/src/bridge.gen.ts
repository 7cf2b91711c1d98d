// Written by bfx-bridge-gen from the command table, the event list and the
// records' field tables: not edited by hand (`cmake --build <build> --target
// bridge_gen` writes it again; WebUnit.bridge_gen fails while it is stale).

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

export interface AdjustTone {
  temperature?: number;
  tint?: number;
  exposure?: number;
  contrast?: number;
  highlights?: number;
  shadows?: number;
  whites?: number;
  blacks?: number;
  vibrance?: number;
  saturation?: number;
}

export interface AiDownloadFinished {
  model: AiModelId;
  cancelled: boolean;
}

export interface AiDownloadProgress {
  model: AiModelId;
  done: number;
  total: number;
}

export type AiModelId = "face_detector" | "face_landmarks" | "image_embedding" | "face_quality" | "expression" | "face_recognition";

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

export type AnalysisFace = FaceObservation & FaceMeasurement;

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

export interface AppInfo {
  name: string;
  tagline: string;
  version: string;
  build: string;
  commit: string;
  author: string;
  copyright: string;
  platform: string;
  dataDir: string;
  cacheDir: string;
  schemaVersion: number;
}

export type AutoCullOutcome = "pick" | "reject" | "review" | "skip";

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

export interface AutoCullReasonCount {
  outcome: AutoCullOutcome;
  code: string;
  text: string;
  count: number;
  photoIds: number[];
}

export interface AutoCullRules {
  onlyUnrated?: boolean;
  skipReviewedGroups?: boolean;
  groupTopN?: number;
  groupMinScore?: number;
  rejectGroupOthers?: boolean;
  rejectTechnical?: boolean;
  singlePickMin?: number;
  singleRejectMax?: number;
  minPicksPerMoment?: number;
  tasteWeight?: number;
  minPicksPerVip?: number;
}

export type AutoCullScope = { type: "project" } | { type: "view"; query: PhotoQuery };

export interface AutoDevelop {
  develop: Develop;
  straighten: number | null;
}

export interface AvailableUpdate {
  version: string;
  pubDate: string;
  notesEn: string;
  notesId: string;
}

export interface Backdrop {
  photo: PhotoRef;
  crop?: Rect | null;
  blurMm?: number;
  dim?: number;
}

export type Background = ({ kind: "color" } & ColorBackground) | ({ kind: "image" } & ImageBackground);

export type BeyondPackage = "limit" | "paid";

export type BoothAction = { type: "start" } | { type: "choose"; template: string } | { type: "cancel" } | { type: "retake"; shot: number | null } | { type: "accept" } | { type: "retry" } | { type: "dismiss" } | { type: "frameFailed"; request: number; reason: string };

export interface BoothCameras {
  drivers: CameraDriver[];
  cameras: CameraInfo[];
  problems: string[];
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

export type BoothDrivePlace = { kind: "default" } | { kind: "picked"; id: string; name: string; link: string; eventFolder: boolean };

export interface BoothDriveProgress {
  sessionId: number;
  percent: number;
}

export interface BoothDriveShare {
  sessionId: number;
  number: number;
  link: string;
  files: number;
}

export interface BoothDriveView {
  account: string | null;
  connected: boolean;
  place: BoothDrivePlace | null;
  path: string[];
  link: string | null;
  nextPhoto: string;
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

export interface BoothNote {
  level: "info" | "warning";
  text: string;
}

export interface BoothOutput {
  mode: "print" | "save";
  printer: string | null;
  copies: number;
}

export type BoothPhase = { kind: "idle" } | { kind: "countdown"; shot: number; of: number; seconds: number } | { kind: "capture"; shot: number; of: number; request: number } | { kind: "shot"; shot: number; of: number; media: string } | { kind: "processing" } | { kind: "review"; media: string; blinked: number[]; retakesLeft: number; endsAt: number } | { kind: "output"; print: boolean } | { kind: "thanks"; printed: boolean; token: string | null; drive: GuestDrive | null } | { kind: "problem"; message: string; retry: boolean; printer: boolean; token: string | null };

export interface BoothPreferences {
  hasPin: boolean;
  hasRecovery: boolean;
  deviceId: string | null;
  deviceLabel: string | null;
  display: string | null;
}

export type BoothSessionStatus = "capturing" | "review" | "printed" | "saved" | "kept" | "cancelled" | "failed" | "deleted";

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

export type BoothSource = { kind: "webcam"; deviceId: string | null; deviceLabel: string | null } | { kind: "hotFolder"; path: string; timeoutSeconds: number } | { kind: "camera"; driver: string; cameraId: string | null; model: string | null };

export interface BoothState {
  running: boolean;
  event: BoothEvent | null;
  template: Template | null;
  choices: Template[];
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

export interface BoothTemplateEntry {
  template: Template;
  builtin: boolean;
  size: TemplateSize | null;
  paper: "sheet4x6" | "strips2x6" | "sheet5x7" | null;
  usedBy: string[];
  choiceOf: string[];
}

export type CachePart = "previews" | "full" | "edited" | "masks" | "booth" | "web";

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

export interface CameraDriver {
  name: string;
  label: string;
  unavailable: string | null;
}

export interface CameraInfo {
  driver: string;
  id: string;
  model: string;
}

export type CameraStatus = { state: "connecting" } | { state: "ready"; model: string } | { state: "missing"; reason: string };

export interface Canvas {
  widthMm: number;
  heightMm: number;
  dpi: number;
}

export interface CardCamera {
  key: string;
  name: string;
  serialTail: string | null;
  photos: number;
  folder: string;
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

export interface CatalogBackup {
  name: string;
  bytes: number;
  modifiedAt: number;
}

export interface ClearOutcome {
  freed: number;
  keptUnreachable: number;
  keptInUse: number;
  keptBoothEvent: boolean;
}

export interface ClearRequest {
  parts: CachePart[];
  projects?: string[] | null;
  includeUnreachable: boolean;
}

export interface ClockChange {
  before: ClockOffset[];
  after: ClockOffset[];
  photos: number;
}

export interface ClockOffset {
  body: string;
  offsetMs: number;
}

export interface ClockPair {
  anchorBody: string;
  body: string;
  relativeMs: number;
  anchorPhotoId: number;
  photoId: number;
}

export interface ClockSuggestion {
  body: string;
  verdict: ClockVerdict;
  relativeMs: number | null;
  confidence: number;
  matched: number;
}

export type ClockVerdict = "exact" | "approximate" | "unclear" | "tooFew";

export interface Collection {
  id: number;
  name: string;
  count: number;
  createdAt: number;
}

export interface ColorBackground {
  color: string;
  gradient?: Gradient | null;
}

export type ColorLabel = "red" | "yellow" | "green" | "blue" | "purple";

export interface ComponentResult {
  component: ScoreComponent;
  status: ComponentStatus;
  score: number | null;
  summary: string;
  details: string[];
  reason?: Unavailable;
}

export type ComponentStatus = "measured" | "unavailable" | "not_applicable" | "pending";

export interface Contribution {
  component: ScoreComponent;
  weight: number;
  effectiveWeight: number;
  score: number;
}

export interface Crop {
  cx: number;
  cy: number;
  w: number;
  h: number;
  angle: number;
  aspect: string | null;
}

export interface CutShortSession {
  id: number;
  number: number;
  photos: number;
}

export interface CutoutEvent {
  projectId: number;
  photoId: number;
  status: CutoutStatus;
}

export interface CutoutReply {
  photoId: number;
  status: CutoutStatus;
}

export type CutoutStatus = { state: "ready"; rev: number; stamp: string } | { state: "pending"; rev: number } | { state: "noSubject"; rev: number } | { state: "unavailable"; reason: string } | { state: "failed"; rev: number; message: string };

export interface CutoutSupport {
  engine: "subjects" | "people" | null;
  note: string | null;
}

export interface CutoutsPrepared {
  photos: CutoutReply[];
  jobId: number | null;
}

export type Decision = "unset" | "reject" | "pick";

export interface DeleteFailure {
  photoId: number;
  fileName: string;
  message: string;
}

export interface DeleteOutcome {
  removed: number;
  trashed: number;
  failed: DeleteFailure[];
}

export interface DetailPreview {
  width: number;
  height: number;
  source: string;
}

export interface Develop {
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
  crop: Crop | null;
  lut: LutRef | null;
}

export interface DevelopPreset {
  id: number;
  name: string;
  develop: Develop;
  sliders: string[];
  importedFrom: string | null;
  notApplied: LightroomNotApplied[];
  createdAt: number;
}

export interface DisplayInfo {
  id: string;
  name: string;
  width: number;
  height: number;
  scale: number | null;
  hasMainWindow: boolean;
}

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

export type DriveEntryKind = "folder" | "image" | "video" | "file";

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

export interface DriveShare {
  folderName: string;
  link: string;
  files: number;
}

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

export interface EditsChange {
  photoIds: number[];
  before: (Develop | null)[];
  after: (Develop | null)[];
}

export interface Effects {
  shadow?: TextShadow | null;
  outline?: Stroke | null;
}

export interface ErrorPayload {
  code: "database" | "io" | "not_found" | "permission_denied" | "disk_full" | "invalid_input" | "unsupported" | "decode" | "cancelled" | "model" | "offline" | "internal";
  message: string;
}

export interface EventCounters {
  sessions: number;
  photos: number;
  prints: number;
  runs: number;
  runMs: number;
}

export interface EventLog {
  runs: LoggedRun[];
  earlier: LoggedSession[];
}

export interface ExportFinished {
  summary: ExportSummary;
  upload: DriveUpload | null;
}

export interface ExportIssue {
  fileName: string;
  message: string;
  kind: "skipped" | "failed" | "note";
}

export interface ExportOptions {
  format?: "originals" | "jpeg";
  copyOriginals?: boolean;
  jpeg?: JpegOptions;
  keepFolderStructure?: boolean;
  folderPerMoment?: boolean;
  includeExistingSidecars?: boolean;
  writeXmp?: boolean;
  xmpLocation?: "destination" | "nextToOriginals";
  pickLabel?: string | null;
  fileList?: boolean;
  csvManifest?: boolean;
  subfolder?: string | null;
  withholdFromClients?: boolean;
  trimVideos?: boolean;
}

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

export interface ExportProgress {
  done: number;
  total: number;
  bytesDone: number;
  bytesTotal: number;
  current: string | null;
  issues: number;
}

export type ExportScope = { type: "photos"; ids: number[] } | { type: "picks" } | { type: "bestShots" } | { type: "query"; query: PhotoQuery };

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

export interface ExportedSessions {
  folder: string;
  count: number;
}

export interface ExpressionObservation {
  label: string;
  confidence: number;
}

export interface ExternalDrive {
  name: string;
  mount: string;
  connected: boolean;
  folders: number;
  photos: number;
}

export interface EyeObservation {
  ear: number;
  earLeft: number;
  earRight: number;
  presence: number;
  state: "open" | "partial" | "closed" | "unknown";
}

export type FaceBlur = "off" | "private" | "allButNamed";

export interface FaceBlurCheck {
  photos: number;
  photosWithFaces: number;
  faces: number;
  leftOut: number;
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

export interface FaceMeasurement {
  sharpness: number | null;
  significant: boolean;
}

export interface FaceObservation {
  bbox: [number, number, number, number];
  landmarks: [number, number][];
  score: number;
  eyes: EyeObservation | null;
  quality: number | null;
  expression: ExpressionObservation | null;
}

export interface Facets {
  cameras: string[];
  lenses: string[];
  clips: number;
}

export interface FileNaming {
  mode: "original" | "template";
  template: string;
}

export interface FocusMap {
  cols: number;
  rows: number;
  values: number[];
}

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

export interface FoldersDropped {
  paths: string[];
  ignored: number;
  files: string[];
}

export interface FontImportFailure {
  file: string;
  message: string;
}

export interface FrameItem {
  path: string;
}

export interface GalleryLink {
  interface: string;
  url: string;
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
  maxLoves?: number | null;
}

export interface GalleryShare {
  sharing: boolean;
  links: GalleryLink[];
}

export interface Gradient {
  kind: "linear" | "radial";
  angle: number;
  stops: GradientStop[];
}

export interface GradientStop {
  color: string;
  at: number;
}

export type GroupAction = { type: "keepBest" } | { type: "keepTop"; n: number } | { type: "pickAll" } | { type: "rejectOthers" };

export interface GroupBadge {
  id: number;
  label: number;
  kind: string;
  role: string;
  size: number;
  isBest: boolean;
}

export type GroupKind = "near" | "burst" | "visual" | "exact";

export interface GroupMemberView {
  photoId: number;
  rank: number;
  role: MemberRole;
  similarity: number | null;
  reason: string | null;
}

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
  members: GroupMemberView[];
}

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
  members: GroupMemberView[];
}

export interface GroupingSettings {
  burstGapSeconds: number;
  timeWindowSeconds: number;
  visualDuplicateDistance: number;
  nearDuplicateSimilarity: number;
  crossCamera: boolean;
}

export type GuestDrive = { kind: "uploading"; percent: number } | { kind: "ready"; link: string } | { kind: "failed"; message: string };

export interface ImageBackground {
  path: string;
  rect: Rect | null;
  color: string | null;
}

export interface ImageItem {
  rect: Rect;
  path: string;
  fit: "contain" | "cover";
  radiusMm: number;
  crop?: Rect | null;
  mask?: "rect" | "ellipse" | "arch" | "triangle" | "star" | "heart";
}

export type ImageKind = "background" | "overlay" | "logo" | "image";

export interface ImportOutcome {
  path: string;
  folderId: number | null;
  error: string | null;
}

export interface IngestFinished {
  summary: IngestSummary;
  projectId: number | null;
  projectCreated: boolean;
  importError: string | null;
}

export interface IngestFolder {
  path: string;
  recursive: boolean;
}

export interface IngestIssue {
  fileName: string;
  target: "source" | "destination" | "backup";
  message: string;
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

export interface IngestPreview {
  folders: PreviewFolder[];
  cameras: CardCamera[];
  days: PreviewDay[];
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

export interface IngestSample {
  fileName: string;
  date: string;
  time: string;
  camera: string | null;
}

export interface IngestSettings {
  destination: string | null;
  backup: string | null;
  options: IngestOptions;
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

export interface IngestTargets {
  destination: TargetSpace | null;
  backup: TargetSpace | null;
  sameVolume: boolean;
  problem: string | null;
}

export type JobEvent<P, F, E> = { type: "progress"; jobId: number; progress: P } | ({ type: "finished"; jobId: number } & F) | { type: "failed"; jobId: number; error: E };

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

export type Layer = LayerFields & LayerElement;

export type LayerElement = ({ kind: "photo" } & PhotoSlot) | ({ kind: "shape" } & Shape) | ({ kind: "text" } & TextItem) | ({ kind: "image" } & ImageItem) | ({ kind: "logo" } & LogoItem) | ({ kind: "frame" } & FrameItem);

export interface LayerFields {
  id: string;
  name: string | null;
  hidden: boolean;
  locked: boolean;
  opacity: number;
  rotation: number;
  flipX: boolean;
  flipY: boolean;
  group?: string | null;
  effects?: Effects | null;
}

export interface LightroomEditsRead {
  change: EditsChange;
  read: number;
  without: number;
  failed: XmpFailure[];
  notApplied: LightroomNotApplied[];
}

export type LightroomNotApplied = "whiteBalance" | "oldProcess" | "profile" | "toneCurve" | "colorMixer" | "blackAndWhite" | "colorGrading" | "sharpening" | "noiseReduction" | "lensCorrections" | "transform" | "effects" | "vignette" | "calibration" | "masks";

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

export type LogProfile = "rec709" | "sLog2" | "sLog3" | "sLog3Cine" | "fLog" | "fLog2" | "fLog2C" | "nLog" | "canonLog" | "cLog2" | "cLog3" | "vLog" | "dLog" | "hlg" | "pq";

export interface LoggedRun {
  startedAt: number;
  endedAt: number | null;
  sessions: LoggedSession[];
  lastSeen: number;
}

export interface LoggedSession {
  id: number;
  number: number;
  status: BoothSessionStatus;
  startedAt: number;
  finishedAt: number | null;
  photos: number;
  prints: number;
}

export interface LogoItem {
  rect: Rect;
  image: string | null;
}

export type LookOrigin = "clip" | "camera" | "metadata" | "default";

export interface Lookalike {
  from: number;
  into: number;
  similarity: number;
  fromFaces: number[];
  intoFaces: number[];
}

export interface LostCharacters {
  page: number;
  layer: string;
  text: string;
  characters: string;
}

export interface LutImport {
  imported: LutInfo[];
  failed: [string, string][];
}

export interface LutInfo {
  id: string;
  name: string;
  space: LutSpace;
  favorite: boolean;
  size: number;
  oneD: boolean;
  importedAt: number;
}

export interface LutRef {
  id: string;
  amount: number;
}

export type LutSpace = "display" | "sLog3" | "fLog" | "fLog2" | "cLog2" | "cLog3";

export interface MarkedReason {
  photoId: number;
  outcome: AutoCullOutcome;
  code: string;
  text: string;
}

export type MemberRole = "best" | "alternative" | "similar" | "reject";

export interface MenuState {
  hasProject: boolean;
  grid: boolean;
  inspectorOpen: boolean;
  accelerators: Record<string, string>;
  disabled?: string[];
}

export interface MissingSummary {
  photos: number;
  offlineFolders: number;
}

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

export interface NewProjectImport {
  project: Project;
  outcomes: ImportOutcome[];
}

export interface OpenRun {
  eventId: number;
  eventName: string;
  startedAt: number;
  lastSeen: number;
  session: CutShortSession | null;
}

export type PageLayout = { key: string; [member: string]: unknown } | null;

export interface PagePreview {
  dataUrl: string;
  width: number;
  height: number;
  emptyPlaces: number;
}

export interface PartSizes {
  previews: number;
  full: number;
  edited: number;
  masks: number;
  booth: number;
  web: number;
  other: number;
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

export interface PhotoAdjust {
  look?: string | null;
  tone?: AdjustTone;
  lut?: LutRef | null;
  amount?: number;
  manual?: AdjustTone;
  brightness?: number;
  contrast?: number;
  saturation?: number;
  warmth?: number;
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
  eyesPartial: boolean;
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

export interface PhotoFace {
  id: number;
  bbox: [number, number, number, number];
  personId: number | null;
  personName: string | null;
  vip: boolean;
  private: boolean;
}

export interface PhotoFilter {
  minRating?: number | null;
  decisions?: Decision[] | null;
  formats?: string[] | null;
  folderId?: number | null;
  camera?: string | null;
  lens?: string | null;
  minScore?: number | null;
  maxScore?: number | null;
  hasIssues?: boolean | null;
  favoritesOnly?: boolean;
  colorLabel?: ColorLabel | null;
  groupId?: number | null;
  momentId?: number | null;
  personId?: number | null;
  includeProblems?: boolean | null;
  media?: "photo" | "video" | null;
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

export interface PhotoQuery {
  section?: string;
  collectionId?: number | null;
  galleryId?: number | null;
  search?: string | null;
  sort?: SortField;
  descending?: boolean;
  filter?: PhotoFilter;
}

export interface PhotoRef {
  id: number;
}

export interface PhotoSlot {
  rect: Rect;
  shot: number;
  radiusMm: number;
  mask: "rect" | "ellipse" | "arch" | "triangle" | "star" | "heart";
  border: Stroke | null;
  photo?: PhotoRef | null;
  crop?: Rect | null;
  cutout?: boolean;
  adjust?: PhotoAdjust | null;
}

export interface PhotosAdded {
  projectId: number;
  count: number;
}

export interface PhotosUpdated {
  projectId: number;
  ids: number[];
  metadata: boolean;
}

export interface PickedBoothFolder {
  account: string;
  id: string;
  name: string;
  link: string;
}

export interface PostDesign {
  id: string;
  name: string;
  page: Template;
  createdAt: number;
  updatedAt: number;
}

export interface PostDoc {
  id: number;
  uuid: string;
  projectId: number;
  name: string;
  format: PostFormat;
  kind: PostKind;
  pages: Template[];
  layouts: PageLayout[];
  photoIds: number[];
  feedOrder: number | null;
  createdAt: number;
  updatedAt: number;
}

export interface PostExportFinished {
  summary: PostExportSummary;
  upload: DriveUpload | null;
}

export interface PostExportOptions {
  format: "jpeg" | "png";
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

export interface PostFormat {
  id: string;
  width: number;
  height: number;
}

export interface PostImageRefused {
  file: string;
  message: string;
}

export interface PostImagesAdded {
  paths: string[];
  library: number[];
  failed: PostImageRefused[];
}

export type PostKind = { kind: "pages" } | { kind: "panorama"; slides: number } | { kind: "puzzle"; cols: number; rows: number };

export interface PostPrivacy {
  photos: WithheldPhoto[];
  marked: number;
  waiting: number;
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

export interface PresetImportFile {
  fileName: string;
  status: "added" | "duplicate" | "nothingToApply" | "failed";
  preset: DevelopPreset | null;
  notApplied: LightroomNotApplied[];
  message: string | null;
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

export interface PrintAlert {
  said: string;
  sessions: WaitingPrint[];
}

export interface PrintJobView {
  sessionNumber: number;
  printer: string;
  job: string;
  copies: number;
  state: "pending" | "done" | "unknown";
}

export interface PrintSize {
  id: number | null;
  label: string;
  price: number;
}

export interface PrinterList {
  supported: boolean;
  printers: SystemPrinter[];
}

export interface ProcessingStatus {
  projectId: number;
  running: boolean;
  activeStage: "scan" | "thumbnails" | "hashing" | "grouping" | "analysis" | "ai" | "faces" | null;
  scan: ScanProgress | null;
  stages: StageProgress[];
  cancelled: boolean;
  lastError: string | null;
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

export interface ProjectEvent {
  projectId: number;
}

export interface ProjectStorage {
  uuid: string;
  projectId: number | null;
  name: string | null;
  photos: number;
  sizes: PartSizes;
  total: number;
  unreachablePhotos: number;
  offlineFolders: number;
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

export interface ProofViewer {
  name: string;
  loves: number;
  lastAt: number;
  extras: number;
  prints: number;
  total: number;
  withheld: number;
  status: "choosing" | "submitted" | "paid";
  submittedAt: number | null;
  paidAt: number | null;
}

export interface PurgeReport {
  faces: number;
  people: number;
  heldBack: number;
  heldBackUnrecognised: number;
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

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface RemoteLink {
  interface: string;
  ip: string;
  url: string;
}

export interface RemoteView {
  links: RemoteLink[];
}

export interface RenameOutcome {
  fileName: string;
  renamed: RenamedFile[];
  photoIds: number[];
}

export interface RenamedFile {
  from: string;
  to: string;
}

export type RenderFormat = "jpeg" | "png" | "webp" | "tiff";

export interface RetentionRun {
  at: number;
  days: number;
  projects: string[];
  faces: number;
  people: number;
}

export interface ScanProgress {
  folder: string | null;
  found: number;
  added: number;
  changed: number;
  unchanged: number;
  missing: number;
  skipped: number;
  unreadableFolders: number;
}

export interface ScoreBreakdown {
  preset: ScoringPreset;
  total: number;
  uncapped: number;
  contributions: Contribution[];
  missing: ScoreComponent[];
  caps: string[];
  confidence: number;
}

export type ScoreComponent = "sharpness" | "exposure" | "noise" | "composition" | "faces" | "eyes" | "aesthetic";

export interface ScoringConfig {
  preset: ScoringPreset;
  presetWeights: ScoringWeights;
  customWeights: ScoringWeights | null;
  effective: ScoringWeights;
}

export type ScoringPreset = "portrait" | "wedding" | "event" | "landscape" | "wildlife" | "street" | "product" | "general";

export interface ScoringWeights {
  sharpness: number;
  exposure: number;
  noise: number;
  composition: number;
  faces: number;
  eyes: number;
  aesthetic: number;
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

export interface SelectionChange {
  before: SelectionState[];
  after: SelectionState[];
}

export interface SelectionState {
  photoId: number;
  decision: Decision;
  rating: number;
  favorite: boolean;
  colorLabel: ColorLabel | null;
}

export interface SessionView {
  id: number;
  number: number;
  shots: ShotView[];
}

export interface Shape {
  rect: Rect;
  shape: "rect" | "ellipse" | "triangle" | "star" | "heart" | "line" | "path";
  fill: string | null;
  stroke: Stroke | null;
  radiusMm: number;
  path?: ShapePath | null;
  gradient?: Gradient | null;
  startMarker?: "arrow" | "filledArrow" | "circle" | "bar" | null;
  endMarker?: "arrow" | "filledArrow" | "circle" | "bar" | null;
}

export interface ShapePath {
  d: string;
  viewBox: Rect;
  fit?: "contain" | "stretch";
  evenOdd?: boolean;
}

export interface ShotView {
  shot: number;
  media: string;
  blinked: boolean;
}

export type SortField = "captureTime" | "fileName" | "score" | "rating" | "fileSize" | "importedAt" | "decision" | "camera" | "taste" | "duration";

export interface SplashInfo {
  language: string;
  version: string;
  ready: boolean;
}

export interface StageProgress {
  stage: "scan" | "thumbnails" | "hashing" | "grouping" | "analysis" | "ai" | "faces";
  done: number;
  failed: number;
  total: number;
  rate: number | null;
  etaSeconds: number | null;
}

export type StageState = "pending" | "done" | "failed" | "unavailable";

export interface StorageReport {
  cacheDir: string;
  total: number;
  sizes: PartSizes;
  projects: ProjectStorage[];
  backups: CatalogBackup[];
}

export interface Stroke {
  color: string;
  widthMm: number;
  dash?: "dashed" | "dotted" | null;
  cap?: "butt" | "round" | "square" | null;
  join?: "miter" | "round" | "bevel" | null;
}

export interface SystemPrinter {
  name: string;
  isDefault: boolean;
  state: "idle" | "printing" | "stopped" | "unknown";
  detail: string | null;
}

export interface TargetSpace {
  path: string;
  freeBytes: number | null;
  totalBytes: number | null;
}

export interface TasteModelInfo {
  feature: string;
  picks: number;
  rejects: number;
  accuracy: number | null;
  trainedAt: number;
}

export interface TasteStatus {
  enabled: boolean;
  model: TasteModelInfo | null;
  picks: number;
  rejects: number;
  minEach: number;
  notes?: string[];
}

export interface Template {
  id: string;
  name: string;
  canvas: Canvas;
  background: Background;
  backdrop?: Backdrop | null;
  layers: Layer[];
  print: "single" | "stripPair";
}

export interface TemplatePreview {
  dataUrl: string;
  width: number;
  height: number;
  covered: number[];
  coveredLayers: string[];
}

export type TemplateSize = "portrait4x6" | "landscape4x6" | "strip2x6" | "portrait5x7" | "landscape5x7";

export interface TextHighlight {
  color: string;
  paddingMm: number;
  radiusMm: number;
}

export interface TextItem {
  text: string;
  rect: Rect;
  font: string;
  weight: number;
  italic: boolean;
  sizeMm: number;
  lineHeight: number;
  color: string;
  align: "left" | "center" | "right";
  valign: "top" | "middle" | "bottom";
  tracking: number;
  uppercase: boolean;
  hideWithLogo: boolean;
  outline: Stroke | null;
  shadow: TextShadow | null;
  justify?: boolean;
  highlight?: TextHighlight | null;
  curve?: number;
}

export interface TextShadow {
  color: string;
  blurMm: number;
  xMm: number;
  yMm: number;
}

export interface Unavailable {
  code: UnavailableCode;
  model?: string | null;
  detail?: string | null;
}

export type UnavailableCode = "ai_off" | "ai_not_in_build" | "ai_not_available" | "no_models" | "runtime_missing" | "model_missing" | "model_corrupt" | "eye_model_missing" | "failed" | "aesthetic_data_missing";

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

export interface UploadChanged {
  upload: DriveUpload;
}

export interface UploadProgress {
  done: number;
  total: number;
  bytesDone: number;
  bytesTotal: number;
  current: string | null;
}

export interface UploadRemoved {
  id: string;
}

export type UploadState = "queued" | "uploading" | "offline" | "paused" | "done";

export interface UserFace {
  file: string;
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

export interface UserFontImport {
  families: UserFamily[];
  added: string[];
  failed: FontImportFailure[];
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

export interface VideoLook {
  profile: LogProfile;
  lutId: string | null;
  origin: LookOrigin;
  native: boolean;
}

export type VignetteStyle = "highlightPriority" | "colorPriority" | "paintOverlay";

export interface WaitingPrint {
  sessionId: number;
  number: number;
}

export type WatermarkAnchor = "topLeft" | "top" | "topRight" | "left" | "center" | "right" | "bottomLeft" | "bottom" | "bottomRight";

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

export interface WithheldCount {
  leftOut: number;
  waiting: number;
}

export interface WithheldPhoto {
  postId: number;
  photoId: number;
  reason: "marked" | "waiting";
}

export interface XmpFailure {
  fileName: string;
  message: string;
}

export interface Commands {
  about_close: { args: Record<string, never>; reply: null };
  about_info: { args: Record<string, never>; reply: AboutInfo };
  about_show_licenses: { args: Record<string, never>; reply: null };
  app_info: { args: Record<string, never>; reply: AppInfo };
  create_project: { args: { name: string; description?: string | null }; reply: Project };
  delete_project: { args: { projectId: number }; reply: null };
  frontend_ready: { args: Record<string, never>; reply: null };
  get_preferences: { args: Record<string, never>; reply: Preferences };
  grid_place: { args: { projectId: number }; reply: number | null };
  list_projects: { args: Record<string, never>; reply: Project[] };
  open_project: { args: { projectId: number }; reply: Project };
  open_third_party_notices: { args: Record<string, never>; reply: null };
  rename_project: { args: { projectId: number; name: string }; reply: Project };
  save_grid_place: { args: { projectId: number; photoId: number }; reply: null };
  save_preferences: { args: { preferences: Preferences }; reply: Preferences };
  set_menu_state: { args: { state: MenuState }; reply: null };
  set_ui_language: { args: { language: string }; reply: null };
  splash_done: { args: Record<string, never>; reply: null };
  splash_info: { args: Record<string, never>; reply: SplashInfo };
  cancel_processing: { args: { projectId: number }; reply: null };
  choose_photo_folders: { args: Record<string, never>; reply: string[] };
  create_project_from_folders: { args: { paths: string[] }; reply: NewProjectImport };
  delete_photos: { args: { projectId: number; photoIds: number[]; toTrash: boolean }; reply: DeleteOutcome };
  get_photo_cards: { args: { ids: number[] }; reply: PhotoCard[] };
  get_photo_detail: { args: { photoId: number }; reply: PhotoDetail };
  import_folders: { args: { projectId: number; paths: string[] }; reply: ImportOutcome[] };
  missing_photos: { args: { projectId: number }; reply: MissingSummary };
  photo_facets: { args: { projectId: number }; reply: Facets };
  pick_and_import_folders: { args: { projectId: number }; reply: ImportOutcome[] };
  prioritize_photos: { args: { projectId: number; ids: number[] }; reply: null };
  processing_status: { args: { projectId: number }; reply: ProcessingStatus };
  project_drives: { args: { projectId: number }; reply: ExternalDrive[] };
  query_photo_ids: { args: { projectId: number; query: PhotoQuery }; reply: number[] };
  remove_folder: { args: { projectId: number; folderId: number }; reply: null };
  remove_missing_photos: { args: { projectId: number }; reply: number };
  rename_photo: { args: { projectId: number; photoId: number; name: string }; reply: RenameOutcome };
  rescan_project: { args: { projectId: number }; reply: null };
  restore_selection: { args: { states: SelectionState[] }; reply: null };
  resume_processing: { args: { projectId: number }; reply: null };
  reveal_photo: { args: { photoId: number }; reply: null };
  reveal_photos: { args: { photoIds: number[] }; reply: null };
  section_counts: { args: { projectId: number; media?: string | null }; reply: SectionCounts };
  set_color_label: { args: { ids: number[]; label?: string | null }; reply: SelectionChange };
  set_decision: { args: { ids: number[]; decision: Decision; toggle: boolean }; reply: SelectionChange };
  set_decisions: { args: { decisions: [number, Decision][] }; reply: SelectionChange };
  set_rating: { args: { ids: number[]; rating: number }; reply: SelectionChange };
  share_photos: { args: { photoIds: number[]; x: number; y: number }; reply: null };
  toggle_favorite: { args: { ids: number[] }; reply: SelectionChange };
  cache_size: { args: Record<string, never>; reply: number };
  clear_cache: { args: { request: ClearRequest }; reply: ClearOutcome };
  delete_catalog_backup: { args: { name: string }; reply: number };
  remove_orphan_caches: { args: Record<string, never>; reply: number };
  reveal_cache_folder: { args: Record<string, never>; reply: null };
  storage_report: { args: Record<string, never>; reply: StorageReport };
  ai_status: { args: Record<string, never>; reply: AiStatus };
  cancel_model_download: { args: { jobId: number }; reply: null };
  choose_ai_runtime: { args: Record<string, never>; reply: string | null };
  download_model: { args: { model: AiModelId }; reply: number };
  import_model: { args: { model: AiModelId }; reply: boolean };
  remove_model: { args: { model: AiModelId }; reply: null };
  reveal_model_download: { args: { jobId: number }; reply: null };
  set_ai_settings: { args: { enabled: boolean; gpu: boolean }; reply: null };
  apply_group_action: { args: { groupId: number; action: GroupAction }; reply: SelectionChange };
  clock_offset_from_pair: { args: { projectId: number; photoIds: number[] }; reply: ClockPair };
  create_group: { args: { projectId: number; photoIds: number[] }; reply: number };
  get_group: { args: { groupId: number }; reply: GroupSummary };
  get_grouping_settings: { args: { projectId: number }; reply: GroupingSettings };
  get_photo_analysis: { args: { photoId: number }; reply: AnalysisView | null };
  get_scoring_config: { args: { projectId: number }; reply: ScoringConfig };
  group_of_photo: { args: { photoId: number }; reply: number | null };
  list_camera_clocks: { args: { projectId: number }; reply: CameraClocks };
  list_groups: { args: { projectId: number; filter: string }; reply: GroupSummary[] };
  list_moments: { args: { projectId: number; media?: string | null }; reply: Moment[] };
  merge_moment: { args: { momentId: number }; reply: number };
  moment_of_photo: { args: { photoId: number }; reply: number | null };
  redetect_moments: { args: { projectId: number }; reply: null };
  regroup_project: { args: { projectId: number }; reply: null };
  remove_from_group: { args: { groupId: number; photoId: number }; reply: GroupSnapshot };
  rename_moment: { args: { momentId: number; name: string }; reply: null };
  restore_group: { args: { snapshot: GroupSnapshot; replace?: boolean | null }; reply: null };
  set_camera_clocks: { args: { projectId: number; offsets: ClockOffset[] }; reply: ClockChange };
  set_group_best: { args: { groupId: number; photoId: number }; reply: GroupSummary };
  set_group_reviewed: { args: { groupId: number; reviewed: boolean }; reply: null };
  set_grouping_settings: { args: { projectId: number; grouping: GroupingSettings }; reply: null };
  set_scoring: { args: { projectId: number; preset: ScoringPreset; customWeights?: ScoringWeights | null }; reply: ScoringConfig };
  split_moment: { args: { photoId: number }; reply: number };
  suggest_camera_clocks: { args: { projectId: number }; reply: ClockSuggestion[] };
  ungroup: { args: { groupId: number }; reply: GroupSnapshot };
  assign_face: { args: { faceId: number; personId?: number | null }; reply: null };
  assign_face_to_new_person: { args: { faceId: number }; reply: number };
  faces_of_photo: { args: { photoId: number }; reply: PhotoFace[] };
  keep_people_apart: { args: { a: number; b: number }; reply: null };
  list_people: { args: { projectId: number }; reply: Person[] };
  lookalike_people: { args: { projectId: number }; reply: Lookalike[] };
  merge_people: { args: { from: number; into: number }; reply: null };
  recognize_people: { args: { projectId: number }; reply: null };
  rename_person: { args: { personId: number; name: string }; reply: null };
  set_person_hidden: { args: { personId: number; hidden: boolean }; reply: null };
  set_person_private: { args: { personId: number; private: boolean }; reply: null };
  set_person_vip: { args: { personId: number; vip: boolean }; reply: null };
  apply_auto_cull: { args: { projectId: number; scope: AutoCullScope; rules: AutoCullRules }; reply: SelectionChange };
  auto_cull_reasons: { args: { projectId: number }; reply: MarkedReason[] };
  forget_taste: { args: { projectId?: number | null }; reply: TasteStatus };
  learn_taste: { args: { projectId?: number | null }; reply: TasteStatus };
  plan_auto_cull: { args: { projectId: number; scope: AutoCullScope; rules: AutoCullRules }; reply: AutoCullPlan };
  taste_status: { args: Record<string, never>; reply: TasteStatus };
  auto_develop: { args: { projectId: number; photoId: number }; reply: AutoDevelop };
  get_develops: { args: { photoIds: number[] }; reply: (Develop | null)[] };
  restore_develops: { args: { projectId: number; photoIds: number[]; develops: (Develop | null)[] }; reply: number[] };
  save_develop: { args: { projectId: number; photoIds: number[]; develop: Develop; keepCrop: boolean }; reply: number[] };
  apply_develop_preset: { args: { projectId: number; presetId: number; photoIds: number[] }; reply: EditsChange };
  apply_lut: { args: { projectId: number; photoIds: number[]; lut?: LutRef | null }; reply: EditsChange };
  create_develop_preset: { args: { name: string; develop: Develop; includeCrop: boolean }; reply: DevelopPreset };
  delete_develop_preset: { args: { presetId: number }; reply: null };
  import_lightroom_presets: { args: Record<string, never>; reply: PresetImportFile[] | null };
  import_lut_files: { args: { paths: string[] }; reply: LutImport };
  import_luts: { args: Record<string, never>; reply: LutImport };
  list_develop_presets: { args: Record<string, never>; reply: DevelopPreset[] };
  list_luts: { args: Record<string, never>; reply: LutInfo[] };
  read_lightroom_edits: { args: { projectId: number; photoIds?: number[] | null }; reply: LightroomEditsRead };
  remove_lut: { args: { id: string }; reply: number };
  rename_develop_preset: { args: { presetId: number; name: string }; reply: null };
  update_lut: { args: { id: string; name?: string | null; space?: string | null; favorite?: boolean | null }; reply: LutInfo };
  add_to_collection: { args: { collectionId: number; photoIds: number[] }; reply: number[] };
  cancel_export: { args: { jobId: number }; reply: null };
  count_edited_photos: { args: { projectId: number; photoIds: number[] }; reply: number };
  count_withheld_photos: { args: { projectId: number; photoIds: number[] }; reply: WithheldCount };
  create_collection: { args: { projectId: number; name: string }; reply: Collection };
  delete_collection: { args: { collectionId: number }; reply: null };
  face_blur_check: { args: { projectId: number; scope: ExportScope; mode: FaceBlur }; reply: FaceBlurCheck };
  face_data_summary: { args: { projectId: number }; reply: FaceDataSummary };
  face_retention_status: { args: Record<string, never>; reply: RetentionRun | null };
  get_export_preferences: { args: Record<string, never>; reply: ExportPreferences };
  list_collections: { args: { projectId: number }; reply: Collection[] };
  pick_export_destination: { args: Record<string, never>; reply: string | null };
  pick_watermark_logo: { args: Record<string, never>; reply: string | null };
  release_withheld_photos: { args: { projectId: number; which: "marked" | "unrecognised" }; reply: number };
  remove_face_data: { args: { projectId: number }; reply: PurgeReport };
  remove_from_collection: { args: { collectionId: number; photoIds: number[] }; reply: number[] };
  rename_collection: { args: { collectionId: number; name: string }; reply: null };
  render_export_preview: { args: { photoId: number; options: JpegOptions }; reply: ExportPreview };
  resume_face_recognition: { args: { projectId: number }; reply: null };
  reveal_export: { args: { jobId: number }; reply: null };
  start_export: { args: { projectId: number; scope: ExportScope; options: ExportOptions; destination: string; toDrive?: boolean | null; driveFolder?: string | null }; reply: number };
  cancel_ingest: { args: { jobId: number }; reply: null };
  describe_ingest_targets: { args: { source?: string | null; destination?: string | null; backup?: string | null }; reply: IngestTargets };
  eject_card: { args: { source: string }; reply: null };
  get_ingest_settings: { args: Record<string, never>; reply: IngestSettings };
  ingest_card_status: { args: { source: string; destination?: string | null; backup?: string | null }; reply: CardStatus };
  list_ingest_sources: { args: Record<string, never>; reply: IngestSource[] };
  list_job_folders: { args: { destination: string }; reply: string[] };
  pick_ingest_folder: { args: { purpose: string }; reply: string | null };
  pick_ingest_source: { args: Record<string, never>; reply: IngestSource | null };
  preview_ingest: { args: { source: string; destination?: string | null; options: IngestOptions }; reply: IngestPreview };
  reveal_ingest: { args: { jobId: number }; reply: null };
  start_ingest: { args: { source: string; destination: string; backup?: string | null; options: IngestOptions; projectId?: number | null }; reply: number };
  export_video_range: { args: { photoId: number }; reply: string | null };
  open_original: { args: { photoId: number }; reply: null };
  set_video_look: { args: { photoIds: number[]; profile?: LogProfile | null; lutId?: string | null; remember: boolean }; reply: null };
  set_video_marks: { args: { photoId: number; markInMs?: number | null; markOutMs?: number | null }; reply: null };
  set_video_poster: { args: { photoId: number; ms?: number | null }; reply: null };
  video_info: { args: { photoId: number }; reply: VideoInfo };
  import_user_fonts: { args: Record<string, never>; reply: UserFontImport | null };
  list_user_fonts: { args: Record<string, never>; reply: UserFamily[] };
  remove_user_font: { args: { id: string }; reply: UserFamily[] };
  booth_arrange: { args: { sessionId: number; order: number[] }; reply: null };
  booth_choice_preview: { args: { templateId: string; maxEdge?: number | null }; reply: TemplatePreview };
  booth_command: { args: { action: BoothAction }; reply: null };
  booth_default_location: { args: Record<string, never>; reply: string };
  booth_drive_folder_upload: { args: { sessionIds: number[]; name: string }; reply: DriveUpload };
  booth_drive_folders: { args: { sessionId: number }; reply: DriveFolder[] };
  booth_drive_pick_folder: { args: { account?: string | null }; reply: PickedBoothFolder };
  booth_drive_preview: { args: { eventId?: number | null; name: string; date: string; settings: BoothDrive }; reply: BoothDriveView };
  booth_drive_share: { args: { sessionId: number }; reply: number };
  booth_drive_view: { args: { eventId: number }; reply: BoothDriveView };
  booth_event_log: { args: { eventId: number }; reply: EventLog };
  booth_frame: { args: Record<string, never>; reply: null };
  booth_interrupted_runs: { args: Record<string, never>; reply: OpenRun[] };
  booth_pin_wait: { args: Record<string, never>; reply: number };
  booth_preferences: { args: Record<string, never>; reply: BoothPreferences };
  booth_presets: { args: Record<string, never>; reply: Template[] };
  booth_remote_start: { args: Record<string, never>; reply: RemoteView };
  booth_remote_stop: { args: Record<string, never>; reply: null };
  booth_remote_view: { args: Record<string, never>; reply: RemoteView | null };
  booth_reprint: { args: { sessionId: number }; reply: null };
  booth_session_photos: { args: { sessionId: number }; reply: ShotView[] };
  booth_state: { args: Record<string, never>; reply: BoothState };
  booth_templates: { args: Record<string, never>; reply: BoothTemplateEntry[] };
  close_guest_screen: { args: { pin?: string | null }; reply: boolean };
  create_booth_event: { args: { name: string; date: string; location?: string | null; settings: BoothSettings }; reply: BoothEvent };
  create_booth_template: { args: { name: string; size: TemplateSize }; reply: Template };
  delete_booth_event: { args: { eventId: number }; reply: null };
  delete_booth_sessions: { args: { sessionIds: number[] }; reply: null };
  delete_booth_template: { args: { templateId: string }; reply: null };
  duplicate_booth_template: { args: { templateId: string; name: string }; reply: Template };
  export_booth_sessions: { args: { sessionIds: number[] }; reply: ExportedSessions | null };
  export_booth_template: { args: { templateId: string }; reply: string | null };
  import_booth_template: { args: Record<string, never>; reply: Template | null };
  list_booth_cameras: { args: Record<string, never>; reply: BoothCameras };
  list_booth_events: { args: Record<string, never>; reply: BoothEvent[] };
  list_displays: { args: Record<string, never>; reply: DisplayInfo[] };
  list_printers: { args: Record<string, never>; reply: PrinterList };
  new_booth_recovery_code: { args: { current?: string | null }; reply: string };
  open_guest_screen: { args: { display?: string | null }; reply: null };
  pick_booth_location: { args: Record<string, never>; reply: string | null };
  pick_booth_logo: { args: Record<string, never>; reply: string | null };
  pick_booth_template_image: { args: { templateId: string; kind: ImageKind }; reply: string | null };
  pick_hot_folder: { args: Record<string, never>; reply: string | null };
  preview_booth_template: { args: { template: Template; name: string; date: string; logoPath?: string | null; maxEdge?: number | null }; reply: TemplatePreview };
  remember_booth_device: { args: { deviceId?: string | null; deviceLabel?: string | null }; reply: null };
  rename_booth_template: { args: { templateId: string; name: string }; reply: Template };
  render_booth_template: { args: { templateId: string; name: string; date: string; logoPath?: string | null; maxEdge?: number | null }; reply: TemplatePreview };
  reveal_booth_event: { args: { eventId: number }; reply: null };
  reveal_booth_session: { args: { sessionId: number }; reply: null };
  save_booth_template: { args: { template: Template }; reply: Template };
  set_booth_drive: { args: { eventId: number; settings: BoothDrive }; reply: BoothDriveView };
  set_booth_lan_address: { args: { ip: string }; reply: null };
  set_booth_pin: { args: { pin: string; current?: string | null }; reply: string };
  share_booth_sessions: { args: { sessionIds: number[]; x: number; y: number }; reply: null };
  start_booth: { args: { eventId: number }; reply: BoothState };
  stop_booth: { args: { pin?: string | null }; reply: boolean };
  update_booth_event: { args: { eventId: number; name: string; date: string; settings: BoothSettings }; reply: BoothEvent };
  add_post_image_files: { args: { postId: number; paths: string[] }; reply: PostImagesAdded };
  add_post_photos: { args: { postId: number; photoIds: number[]; index?: number | null }; reply: number[] };
  create_post: { args: { projectId: number; name: string; format: PostFormat; kind: PostKind; photoIds: number[]; pages: Template[]; layouts?: PageLayout[] | null }; reply: PostDoc };
  delete_post: { args: { postId: number }; reply: null };
  delete_post_design: { args: { id: string }; reply: null };
  duplicate_post: { args: { postId: number; name?: string | null }; reply: PostDoc };
  get_post: { args: { postId: number }; reply: PostDoc };
  list_post_designs: { args: Record<string, never>; reply: PostDesign[] };
  list_posts: { args: { projectId: number }; reply: PostSummary[] };
  pick_post_image: { args: { postId: number; kind: ImageKind }; reply: string | null };
  post_photo_facts: { args: { projectId: number; photoIds: number[] }; reply: PostFacts[] };
  post_privacy: { args: { postIds: number[] }; reply: PostPrivacy };
  remove_post_photos: { args: { postId: number; photoIds: number[] }; reply: number[] };
  rename_post: { args: { postId: number; name: string }; reply: PostSummary };
  rename_post_design: { args: { id: string; name: string }; reply: PostDesign };
  save_post: { args: { post: PostDoc }; reply: PostDoc };
  save_post_design: { args: { postId: number; name: string; page: Template }; reply: PostDesign };
  set_post_feed_order: { args: { projectId: number; postIds: number[] }; reply: number[] };
  use_post_design: { args: { postId: number; id: string }; reply: Template };
  cancel_post_export: { args: { jobId: number }; reply: null };
  cutout_support: { args: Record<string, never>; reply: CutoutSupport };
  post_lost_characters: { args: { post: PostDoc }; reply: LostCharacters[] };
  prepare_cutouts: { args: { projectId: number; photoIds: number[]; urgent: boolean }; reply: CutoutsPrepared };
  render_post_page: { args: { post: PostDoc; page: number; maxEdge?: number | null }; reply: PagePreview };
  reveal_post_export: { args: { jobId: number }; reply: null };
  share_post_pages: { args: { postId: number; pages: number[]; allowWithheld: boolean; x: number; y: number }; reply: null };
  start_post_export: { args: { projectId: number; postIds: number[]; options: PostExportOptions; destination?: string | null; toDrive: boolean; driveFolder?: string | null }; reply: number };
  create_gallery: { args: { projectId: number; settings: GallerySettings; photoIds: number[]; sales?: GallerySales | null }; reply: ProofGallery };
  delete_gallery: { args: { galleryId: number }; reply: null };
  gallery_loved_ids: { args: { galleryId: number; viewer?: string | null }; reply: number[] };
  gallery_order_summary: { args: { galleryId: number; viewer: string }; reply: string };
  gallery_share: { args: { galleryId: number }; reply: GalleryShare };
  list_galleries: { args: { projectId: number }; reply: ProofGallery[] };
  match_client_list: { args: { projectId: number; text: string }; reply: ListMatch };
  set_gallery_order_paid: { args: { galleryId: number; viewer: string; paid: boolean }; reply: ProofGallery };
  share_gallery: { args: { galleryId: number; on: boolean }; reply: GalleryShare };
  studio_profile: { args: Record<string, never>; reply: GallerySales };
  update_gallery: { args: { galleryId: number; settings: GallerySettings; sales?: GallerySales | null }; reply: ProofGallery };
  drive_cancel_connect: { args: Record<string, never>; reply: null };
  drive_connect: { args: Record<string, never>; reply: DriveStatus };
  drive_create_folder: { args: { name: string }; reply: DriveFolder };
  drive_disconnect: { args: { email?: string | null }; reply: DriveStatus };
  drive_download: { args: { id: string }; reply: string };
  drive_download_to_library: { args: { ids: string[]; folderName: string }; reply: string };
  drive_folder_contents: { args: { id: string }; reply: DriveListing };
  drive_folders: { args: { email?: string | null }; reply: DriveFolder[] };
  drive_move: { args: { ids: string[]; to: string }; reply: null };
  drive_new_folder: { args: { parent: string; name: string }; reply: DriveEntry };
  drive_pick_files: { args: Record<string, never>; reply: string[] };
  drive_rename: { args: { id: string; name: string }; reply: null };
  drive_rename_folder: { args: { id: string; name: string }; reply: null };
  drive_reveal_download: { args: { path: string }; reply: null };
  drive_share_folder: { args: { id: string; shared: boolean }; reply: null };
  drive_status: { args: Record<string, never>; reply: DriveStatus };
  drive_storage: { args: Record<string, never>; reply: DriveStorage };
  drive_thumbnail: { args: { id: string; size: number }; reply: string | null };
  drive_trash: { args: { ids: string[] }; reply: null };
  drive_trash_folder: { args: { id: string }; reply: null };
  drive_upload_discard: { args: { id: string }; reply: null };
  drive_upload_file: { args: { parent: string; path: string }; reply: DriveEntry };
  drive_upload_pause: { args: { id: string }; reply: null };
  drive_upload_resume: { args: { id: string }; reply: null };
  drive_uploads: { args: Record<string, never>; reply: DriveUpload[] };
  drive_use_account: { args: { email: string }; reply: DriveStatus };
  open_share_link: { args: { url: string }; reply: null };
  check_for_updates: { args: Record<string, never>; reply: UpdateStatus };
  download_update: { args: Record<string, never>; reply: number | null };
  install_update: { args: Record<string, never>; reply: number };
  update_status: { args: Record<string, never>; reply: UpdateStatus };
}

export interface Events {
  engine: ({ type: "photosAdded" } & PhotosAdded) | ({ type: "photosUpdated" } & PhotosUpdated) | ({ type: "groupsChanged" } & ProjectEvent) | ({ type: "momentsChanged" } & ProjectEvent) | ({ type: "tasteChanged" } & ProjectEvent) | ({ type: "peopleChanged" } & ProjectEvent) | ({ type: "foldersChanged" } & ProjectEvent) | ({ type: "progress" } & ProcessingStatus);
  menu: string;
  "open-settings": string;
  "splash:ready": null;
  "folders-dropped": FoldersDropped;
  "folder-drag": boolean;
  "ai-download": JobEvent<AiDownloadProgress, AiDownloadFinished, ErrorPayload>;
  proofing: number;
  updates: UpdateStatus;
  "update-progress": JobEvent<UpdateProgress, UpdateProgress, ErrorPayload>;
  "drive-upload": ({ type: "changed" } & UploadChanged) | ({ type: "removed" } & UploadRemoved);
  booth: BoothState;
  "booth-drive-progress": JobEvent<BoothDriveProgress, BoothDriveShare, ErrorPayload>;
  "post-cutout": JobEvent<CutoutEvent, {}, ErrorPayload>;
  export: JobEvent<ExportProgress, ExportFinished, ErrorPayload>;
  ingest: JobEvent<IngestProgress, IngestFinished, ErrorPayload>;
  "post-export": JobEvent<ExportProgress, PostExportFinished, ErrorPayload>;
}
