// Clips in the window: the scrub strip's frame under the pointer (the strip
// holds its frames side by side, frame i taken at (2i + 1) / 2n of the clip),
// times as the photographer reads them, the sound outline drawn to a width,
// and the in and out marks kept in order.
import type { LogProfile } from "../bridge";
import { t } from "./i18n";

// The frame of a strip of `frames` under the pointer at `x` of `width`.
export function scrubIndex(x: number, width: number, frames: number): number {
  if (frames <= 0 || width <= 0) return 0;
  return Math.max(0, Math.min(frames - 1, Math.floor((x / width) * frames)));
}

// When the frame `index` of the strip was taken.
export function scrubTimeMs(index: number, frames: number, durationMs: number): number {
  if (frames <= 0) return 0;
  return Math.round(((2 * index + 1) * durationMs) / (2 * frames));
}

// The strip's background position showing frame `index` (a percentage of the strip's width).
export function stripPosition(index: number, frames: number): string {
  return frames <= 1 ? "0% 0%" : `${(index / (frames - 1)) * 100}% 0%`;
}

// "0:07", "1:02:03"; tenths when asked ("0:07.4").
export function clipTime(ms: number, tenths = false): string {
  const safe = Math.max(0, Number.isFinite(ms) ? ms : 0);
  const total = Math.floor(safe / 1000);
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  const two = (n: number) => String(n).padStart(2, "0");
  const base = h > 0 ? `${h}:${two(m)}:${two(s)}` : `${m}:${two(s)}`;
  return tenths ? `${base}.${Math.floor((safe % 1000) / 100)}` : base;
}

// The outline's peaks (0..255 each) as `bars` heights of 0..1, each the loudest of its share.
export function waveformBars(peaks: Uint8Array, bars: number): number[] {
  if (peaks.length === 0 || bars <= 0) return [];
  const out: number[] = [];
  for (let i = 0; i < bars; i++) {
    const from = Math.floor((i * peaks.length) / bars);
    const to = Math.max(from + 1, Math.floor(((i + 1) * peaks.length) / bars));
    let loudest = 0;
    for (let j = from; j < to && j < peaks.length; j++) loudest = Math.max(loudest, peaks[j]);
    out.push(loudest / 255);
  }
  return out;
}

export interface Marks {
  inMs: number | null;
  outMs: number | null;
}

// A new in or out mark at `ms`: one that would cross the other mark clears that one.
export function placeMark(marks: Marks, which: "in" | "out", ms: number, durationMs: number): Marks {
  const at = Math.round(Math.max(0, Math.min(durationMs, ms)));
  if (which === "in") return { inMs: at, outMs: marks.outMs !== null && marks.outMs <= at ? null : marks.outMs };
  return { inMs: marks.inMs !== null && marks.inMs >= at ? null : marks.inMs, outMs: at };
}

// The marked part in words: "0:02 – 0:05 (3 s)", or the whole clip.
export function marksText(marks: Marks, durationMs: number): string {
  if (marks.inMs === null && marks.outMs === null) return t("The whole clip", "Seluruh klip");
  const from = marks.inMs ?? 0;
  const to = marks.outMs ?? durationMs;
  return `${clipTime(from, true)} – ${clipTime(to, true)} (${((to - from) / 1000).toFixed(1)} ${t("s", "dtk")})`;
}

export const PROFILES: [LogProfile, string][] = [
  ["rec709", "Rec.709"],
  ["sLog2", "S-Log2"],
  ["sLog3", "S-Log3"],
  ["sLog3Cine", "S-Log3.Cine"],
  ["fLog", "F-Log"],
  ["fLog2", "F-Log2"],
  ["fLog2C", "F-Log2 C"],
  ["nLog", "N-Log"],
  ["canonLog", "Canon Log"],
  ["cLog2", "Canon Log 2"],
  ["cLog3", "Canon Log 3"],
  ["vLog", "V-Log"],
  ["dLog", "D-Log"],
  ["hlg", "HLG"],
  ["pq", "PQ"],
];
