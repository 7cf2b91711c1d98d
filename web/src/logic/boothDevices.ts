// The booth's device choices without the page: the display the guest screen
// goes to, the tethered cameras an event can shoot with, and the answers of
// a Drive group upload as the operator reads them.
import type { BoothCameras, BoothSource, DisplayInfo } from "../bridge";
import { t } from "./i18n";

// The display the chooser shows first: the remembered one while it is
// connected, else the first without the operator's window, else the first.
// The back end takes the same display when it is given none.
export function guestDisplay(displays: readonly DisplayInfo[], remembered: string | null): string | null {
  if (remembered !== null && displays.some((d) => d.id === remembered)) return remembered;
  return (displays.find((d) => !d.hasMainWindow) ?? displays[0])?.id ?? null;
}

// "DELL U2720Q · 3840 × 2160 · scale 2 · this window's display"
export function displayLabel(d: DisplayInfo): string {
  const parts = [d.name || d.id, `${d.width} × ${d.height}`];
  if (d.scale !== null && d.scale !== 1) parts.push(t(`scale ${d.scale}`, `skala ${d.scale}`));
  if (d.hasMainWindow) parts.push(t("this window's display", "layar jendela ini"));
  return parts.join(" · ");
}

type CameraSource = Extract<BoothSource, { kind: "camera" }>;

export interface CameraOption {
  key: string;
  label: string;
  source: CameraSource;
}

// The key of a camera source: a driver's first camera has no camera id.
export function cameraKey(source: Pick<CameraSource, "driver" | "cameraId">): string {
  return JSON.stringify([source.driver, source.cameraId ?? null]);
}

// Every camera the available drivers found, and for each available driver
// whichever camera it finds first; the camera's name leads, since a narrow
// list cuts the end (a camera plugged in later still works).
// A source the event already has but no driver lists now stays choosable.
export function cameraOptions(listed: BoothCameras, current: CameraSource | null): CameraOption[] {
  const out: CameraOption[] = [];
  for (const driver of listed.drivers) {
    if (driver.unavailable !== null) continue;
    out.push({
      key: cameraKey({ driver: driver.name, cameraId: null }),
      label: t(`The first camera found · ${driver.label}`, `Kamera pertama yang ditemukan · ${driver.label}`),
      source: { kind: "camera", driver: driver.name, cameraId: null, model: null },
    });
    for (const camera of listed.cameras.filter((c) => c.driver === driver.name)) {
      out.push({
        key: cameraKey({ driver: camera.driver, cameraId: camera.id }),
        label: `${camera.model || camera.id} · ${driver.label}`,
        source: { kind: "camera", driver: camera.driver, cameraId: camera.id, model: camera.model || null },
      });
    }
  }
  if (current && !out.some((o) => o.key === cameraKey(current))) {
    const name = current.model ?? current.cameraId ?? t("The first camera found", "Kamera pertama yang ditemukan");
    out.unshift({
      key: cameraKey(current),
      label: t(`${name} · ${current.driver} (not found now)`, `${name} · ${current.driver} (tidak ditemukan sekarang)`),
      source: current,
    });
  }
  return out;
}

// Why a driver offers no camera: its own reason, or its failed listing.
export function cameraNotes(listed: BoothCameras): string[] {
  const unavailable = listed.drivers.filter((d) => d.unavailable !== null).map((d) => `${d.label}: ${d.unavailable}`);
  return [...unavailable, ...listed.problems];
}
