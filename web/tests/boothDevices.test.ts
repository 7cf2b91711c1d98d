import assert from "node:assert/strict";
import { test } from "node:test";
import type { BoothCameras, DisplayInfo } from "../src/bridge";
import { cameraKey, cameraNotes, cameraOptions, displayLabel, guestDisplay } from "../src/logic/boothDevices";
import { formSettings, newEventForm } from "../src/logic/booth";
import { setLanguage } from "../src/logic/i18n";

const display = (id: string, more: Partial<DisplayInfo> = {}): DisplayInfo => ({
  id,
  name: id,
  width: 1920,
  height: 1080,
  scale: 1,
  hasMainWindow: false,
  ...more,
});

test("the chooser starts on the remembered display while it is connected, else where the back end would go", () => {
  const a = display("A", { hasMainWindow: true });
  const b = display("2880,0", { name: "Display" });
  const cases: [DisplayInfo[], string | null, string | null][] = [
    [[a, b], "A", "A"], // remembered, even on the operator's own display
    [[a, b], "2880,0", "2880,0"],
    [[a, b], "HDMI-gone", "2880,0"], // unplugged: the first without the operator's window
    [[a, b], null, "2880,0"],
    [[b, a], null, "2880,0"],
    [[a], null, "A"], // one display: the operator's own
    [[a, display("A", { hasMainWindow: true })], null, "A"], // every display shows the main window
    [[], "A", null],
  ];
  for (const [displays, remembered, expected] of cases)
    assert.equal(guestDisplay(displays, remembered), expected, JSON.stringify([displays.map((d) => d.id), remembered]));
});

test("a display reads with its name, its pixels, its scale and whether it shows this window", () => {
  setLanguage("en");
  assert.equal(displayLabel(display("A", { hasMainWindow: true })), "A · 1920 × 1080 · this window's display");
  assert.equal(
    displayLabel(display("2880,0", { name: "", width: 2880, height: 1800, scale: 2 })),
    "2880,0 · 2880 × 1800 · scale 2",
  );
  setLanguage("id");
  assert.equal(
    displayLabel(display("2880,0", { name: "Layar", scale: 2, hasMainWindow: true })),
    "Layar · 1920 × 1080 · skala 2 · layar jendela ini",
  );
  setLanguage("en");
});

const listed: BoothCameras = {
  drivers: [
    {
      name: "sony",
      label: "Sony (PC Remote over USB)",
      unavailable: "Sony's Camera Remote SDK is not part of this version of the app.",
    },
    { name: "simulated", label: "Simulated camera", unavailable: null },
  ],
  cameras: [
    { driver: "simulated", id: "sim-1", model: "Simulated camera" },
    { driver: "simulated", id: "sim-2", model: "" },
  ],
  problems: ["Other driver: the camera is busy"],
};

test("cameras are offered per available driver, first whichever it finds, then each camera it lists", () => {
  setLanguage("en");
  const options = cameraOptions(listed, null);
  assert.deepEqual(
    options.map((o) => [o.label, o.source]),
    [
      [
        "The first camera found · Simulated camera",
        { kind: "camera", driver: "simulated", cameraId: null, model: null },
      ],
      [
        "Simulated camera · Simulated camera",
        { kind: "camera", driver: "simulated", cameraId: "sim-1", model: "Simulated camera" },
      ],
      ["sim-2 · Simulated camera", { kind: "camera", driver: "simulated", cameraId: "sim-2", model: null }],
    ],
  );
  assert.equal(new Set(options.map((o) => o.key)).size, options.length, "every choice has its own key");
  assert.deepEqual(cameraNotes(listed), [
    "Sony (PC Remote over USB): Sony's Camera Remote SDK is not part of this version of the app.",
    "Other driver: the camera is busy",
  ]);
});

test("the event's own camera stays choosable when no driver lists it now", () => {
  setLanguage("en");
  const sony = { kind: "camera" as const, driver: "sony", cameraId: "A7", model: "α7 IV" };
  const options = cameraOptions(listed, sony);
  assert.equal(options[0].key, cameraKey(sony));
  assert.equal(options[0].label, "α7 IV · sony (not found now)");
  assert.deepEqual(options[0].source, sony);
  // A listed one is not repeated.
  const listedOne = cameraOptions(listed, { kind: "camera", driver: "simulated", cameraId: "sim-1", model: null });
  assert.equal(listedOne.length, 3);
  setLanguage("id");
  assert.equal(cameraOptions(listed, null)[0].label, "Kamera pertama yang ditemukan · Simulated camera");
  setLanguage("en");
});

test("a tethered camera chosen goes into the settings; none chosen is sent for the back end to refuse", () => {
  const form = newEventForm("2025-06-01");
  form.source = "camera";
  assert.deepEqual(formSettings(form).source, { kind: "camera", driver: "", cameraId: null, model: null });
  form.camera = { kind: "camera", driver: "simulated", cameraId: "sim-1", model: "Simulated camera" };
  assert.deepEqual(formSettings(form).source, form.camera);
  form.source = "webcam";
  assert.deepEqual(formSettings(form).source, { kind: "webcam", deviceId: null, deviceLabel: null });
});
