// Camera clocks in the dialog: offsets as the photographer reads and types
// them, and the offsets a pair of photos or a suggestion asks for.
import type { CameraBody, ClockOffset, ClockPair, ClockSuggestion, ClockVerdict } from "../bridge";
import { t } from "./i18n";

const HOUR = 3_600_000;
const MINUTE = 60_000;
const SECOND = 1000;

// "+1:02:03", "−0:00:30", "0:00:00": hours, minutes and seconds, signed.
export function formatOffset(ms: number): string {
  const whole = Math.round(Math.abs(ms) / SECOND) * SECOND;
  const h = Math.floor(whole / HOUR);
  const m = Math.floor((whole % HOUR) / MINUTE);
  const s = Math.floor((whole % MINUTE) / SECOND);
  const sign = whole === 0 ? "" : ms < 0 ? "−" : "+";
  return `${sign}${h}:${String(m).padStart(2, "0")}:${String(s).padStart(2, "0")}`;
}

// What the photographer typed: "+1:02:03", "-0:30" (minutes:seconds), "90"
// (seconds), with "−" or "-"; none when it is not an offset. Days are
// refused past the back end's own limits elsewhere; here at most 100 000 h.
export function parseOffset(text: string): number | null {
  const m = /^\s*([+\-−]?)\s*(\d+)(?::(\d{1,2}))?(?::(\d{1,2}))?\s*$/.exec(text);
  if (!m) return null;
  const parts = [m[2], m[3], m[4]].filter((p): p is string => p !== undefined).map(Number);
  if (parts.slice(1).some((p) => p >= 60)) return null;
  let seconds = 0;
  if (parts.length === 3) seconds = parts[0] * 3600 + parts[1] * 60 + parts[2];
  else if (parts.length === 2) seconds = parts[0] * 60 + parts[1];
  else seconds = parts[0];
  if (seconds > 100_000 * 3600) return null;
  return (m[1] === "-" || m[1] === "−" ? -seconds : seconds) * SECOND;
}

function offsetOf(bodies: CameraBody[], body: string): number {
  return bodies.find((b) => b.body === body)?.offsetMs ?? 0;
}

// A pair says how far the other body's own clock is from the anchor's; the
// other body's offset is the anchor's offset plus that, so both photos land
// on one instant whatever offset the anchor already carries.
export function offsetFromPair(bodies: CameraBody[], pair: ClockPair): ClockOffset {
  return { body: pair.body, offsetMs: offsetOf(bodies, pair.anchorBody) + pair.relativeMs };
}

// A suggestion is relative to the reference body, as a pair is to its anchor.
export function offsetFromSuggestion(bodies: CameraBody[], s: ClockSuggestion): ClockOffset | null {
  if (s.relativeMs === null || !canApply(s.verdict)) return null;
  const reference = bodies.find((b) => b.reference);
  return { body: s.body, offsetMs: (reference?.offsetMs ?? 0) + s.relativeMs };
}

// Only a clear answer is offered to apply; the others say why not.
export function canApply(verdict: ClockVerdict): boolean {
  return verdict === "exact" || verdict === "approximate";
}

export function verdictText(verdict: ClockVerdict): string {
  switch (verdict) {
    case "exact":
      return t("Found with certainty", "Ditemukan dengan pasti");
    case "approximate":
      return t("Found roughly; check a pair of photos", "Ditemukan kira-kira; periksa sepasang foto");
    case "unclear":
      return t("No clear match: pair two photos instead", "Tidak ada kecocokan jelas: pasangkan dua foto");
    case "tooFew":
      return t("Too few photos to compare", "Terlalu sedikit foto untuk dibandingkan");
  }
}

// The edits that change anything: a body whose typed offset equals its stored one is left out.
export function changedOffsets(bodies: CameraBody[], edits: Map<string, number>): ClockOffset[] {
  const out: ClockOffset[] = [];
  for (const [body, offsetMs] of edits) {
    const known = bodies.find((b) => b.body === body);
    if (known && Math.round(known.offsetMs / SECOND) !== Math.round(offsetMs / SECOND)) out.push({ body, offsetMs });
  }
  return out;
}
