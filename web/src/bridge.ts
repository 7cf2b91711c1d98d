// The one transport (bridge.js, `window.bfx`), typed by the commands, events
// and records the back end describes (bridge.gen.ts, written by bfx-bridge-gen):
// a renamed command or key or a wrong argument is a type error, not a failure
// at run time. The types below are the window's own.

import type * as described from "./bridge.gen";
import type { BoothSettings, JpegOptions, LutRef, PostExportOptions, TasteModelInfo } from "./bridge.gen";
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

export type UpdatePhase = "downloading" | "ready" | "installing" | "restarting" | "failed";

// --- Export, privacy, card ingest and clips --------------------------------

export type RenderFormat = "jpeg" | "png" | "webp" | "tiff";
export type FaceBlur = "off" | "private" | "allButNamed";
export type WatermarkAnchor =
  "topLeft" | "top" | "topRight" | "left" | "center" | "right" | "bottomLeft" | "bottom" | "bottomRight";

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

// The events of a numbered job (exports, ingests): its progress, then one end;
// a failure's error is the record a failed command rejects with (E, its code
// and message: bridge.gen.ts's ErrorPayload).
export type JobEvent<P, F, E> =
  | { type: "progress"; jobId: number; progress: P }
  | ({ type: "finished"; jobId: number } & F)
  | { type: "failed"; jobId: number; error: E };

export interface IngestSample {
  fileName: string;
  date: string;
  time: string;
  camera: string | null;
}

export interface VideoLook {
  profile: LogProfile;
  lutId: string | null;
  origin: string;
  native: boolean;
}

// The files a post export writes: JPEG or PNG.
export type PostFileFormat = PostExportOptions["format"];

export interface TasteStatus {
  enabled: boolean;
  model: TasteModelInfo | null;
  picks: number;
  rejects: number;
  minEach: number;
  notes?: string[];
}

// The commands and events as the back end describes them (bridge.gen.ts):
// every argument, reply and payload is a record or a primitive there.
type Described = described.Commands;
export type CommandName = keyof Described;
export type ArgsOf<K extends CommandName> = Described[K]["args"];
export type ReplyOf<K extends CommandName> = Described[K]["reply"];
export type Events = described.Events;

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
  // A photo as the post's export will have it (a tagged original brought to sRGB), with the look of `query`.
  asExported: (projectUuid: string, photoId: number, query: string) =>
    `bfx://localhost/adjusted/${projectUuid}/${photoId}?${query}&as=export`,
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

export type TemplateSize = "portrait4x6" | "landscape4x6" | "strip2x6" | "portrait5x7" | "landscape5x7";
// Where an event's photos go in Google Drive, for display.
export type BoothDriveSettings = BoothSettings["drive"];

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
