// How numbers, sizes, times and exposures read in the interface.
import { language, t } from "./i18n";

const locale = () => (language() === "id" ? "id-ID" : "en-US");

export function bytes(n: number): string {
  const units = ["B", "KB", "MB", "GB", "TB"];
  let value = n;
  let unit = 0;
  while (value >= 1000 && unit < units.length - 1) {
    value /= 1000;
    unit += 1;
  }
  const digits = unit === 0 || value >= 100 ? 0 : 1;
  return `${value.toLocaleString(locale(), { maximumFractionDigits: digits, minimumFractionDigits: digits })} ${units[unit]}`;
}

// Seconds left as "45 s", "3 min", "1 h 20 min".
export function duration(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) return "";
  if (seconds < 60) return `${Math.max(1, Math.ceil(seconds))} ${t("s", "dtk")}`;
  const minutes = Math.round(seconds / 60);
  if (minutes < 60) return `${minutes} ${t("min", "mnt")}`;
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  return m === 0 ? `${h} ${t("h", "j")}` : `${h} ${t("h", "j")} ${m} ${t("min", "mnt")}`;
}

export function shutter(seconds: number | null): string {
  if (seconds === null || seconds <= 0) return "";
  if (seconds >= 1) return `${Number(seconds.toFixed(1))} s`;
  return `1/${Math.round(1 / seconds)} s`;
}

export function aperture(f: number | null): string {
  return f === null ? "" : `ƒ/${Number(f.toFixed(1))}`;
}

export function focal(mm: number | null): string {
  return mm === null ? "" : `${Math.round(mm)} mm`;
}

// A capture time: the camera's wall clock, kept as if it were UTC, so it
// reads as the camera showed it whatever zone this computer is in.
export function date(ms: number | null): string {
  if (ms === null) return "";
  return new Date(ms).toLocaleString(locale(), { dateStyle: "medium", timeStyle: "short", timeZone: "UTC" });
}

// An instant of this computer's clock (a project opened, a run started), in its own zone.
export function when(ms: number | null): string {
  if (ms === null) return "";
  return new Date(ms).toLocaleString(locale(), { dateStyle: "medium", timeStyle: "short" });
}

export function number(n: number): string {
  return n.toLocaleString(locale());
}

// The camera as the photographer names it: "Canon EOS R6", not "Canon Canon
// EOS R6" when the model already begins with the maker (as most cameras write it).
export function cameraName(make: string | null, model: string | null): string {
  const m = (make ?? "").trim();
  const n = (model ?? "").trim();
  if (!m || !n) return m || n;
  return n.toLowerCase().startsWith(m.toLowerCase()) ? n : `${m} ${n}`;
}
