// The one transport (bridge.js, `window.bfx`), typed by the commands, events
// and records the back end describes (bridge.gen.ts, written by bfx-bridge-gen):
// a renamed command or key or a wrong argument is a type error, not a failure
// at run time. The types below are the window's own.

import type * as described from "./bridge.gen";
// The records the back end declares, as the screens have always imported them.
export type * from "./bridge.gen";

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

// ---- The running booth ----------------------------------------------------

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
