import assert from "node:assert/strict";
import { test } from "node:test";
import type { BoothEvent, BoothSettings, BoothTemplateEntry } from "../src/bridge";
import {
  longDate,
  counterLine,
  editEventForm,
  exportable,
  exportedText,
  exportLabel,
  formSettings,
  interrupted,
  interruptedText,
  runTitle,
  sessionText,
  logSessions,
  newEventForm,
  templateLabel,
  today,
} from "../src/logic/booth";
import { setLanguage } from "../src/logic/i18n";
import { allShortcuts, keysFor } from "../src/logic/shortcuts";

// The settings the back end answers for an event made with none given.
const DEFAULTS: BoothSettings = {
  template: "strip-3",
  templates: [],
  shots: 3,
  countdown: 3,
  blinkCheck: "off",
  source: { kind: "webcam", deviceId: null, deviceLabel: null },
  output: { mode: "save", printer: null, copies: 1 },
  download: { enabled: false, via: "wifi", wifiName: null, wifiPassword: null },
  drive: { account: null, place: null },
  kiosk: false,
  logoPath: null,
};

const event = (settings: Partial<BoothSettings>): BoothEvent => ({
  id: 4,
  uuid: "0f8fad5b-d9cb-469f-a165-70867728950e",
  name: "Garden Party: Day 1",
  date: "2025-03-05",
  folder: "/home/p/Pictures/Movra Booth/2025-03-05 Garden Party- Day 1",
  projectId: 2,
  settings: { ...DEFAULTS, ...settings },
  createdAt: 1,
  updatedAt: 2,
  lastRunAt: null,
  counters: { sessions: 0, photos: 0, prints: 0, runs: 0, runMs: 0 },
});

test("a new event's form sends exactly the back end's defaults", () => {
  assert.deepEqual(formSettings(newEventForm("2025-03-05")), DEFAULTS);
});

test("an edited event's form gives back its settings, whatever they hold", () => {
  const cases: Partial<BoothSettings>[] = [
    {},
    { template: "4r-3up", templates: ["4r-3up", "strip-3", "4r-grid"], blinkCheck: "warn", kiosk: true },
    { source: { kind: "hotFolder", path: "/srv/hot", timeoutSeconds: 45 }, logoPath: "/srv/logo.png" },
    { source: { kind: "webcam", deviceId: "cam-2", deviceLabel: "Front" } },
    { source: { kind: "camera", driver: "sony", cameraId: "A7", model: "α7 IV" } },
    { output: { mode: "print", printer: "Booth DS620", copies: 2 } },
    {
      download: { enabled: true, via: "googleDrive", wifiName: "Gala", wifiPassword: "tamu-2025" },
      drive: { account: "sari@example.com", place: { kind: "default" } },
    },
  ];
  for (const settings of cases) {
    const stored = event(settings).settings;
    assert.deepEqual(formSettings(editEventForm(event(settings))), stored, JSON.stringify(settings));
  }
});

test("the form's changes reach the settings as the operator made them", () => {
  const form = newEventForm("2025-03-05");
  form.template = "4r-grid";
  form.choices = ["strip-3", "4r-grid", "4r-single"]; // the main one among them counts once, first
  form.source = "hotFolder";
  form.hotFolder = "/srv/hot";
  form.hotTimeout = "twelve";
  form.printer = "";
  form.wifiName = "";
  const s = formSettings(form);
  assert.deepEqual(s.templates, ["4r-grid", "strip-3", "4r-single"]);
  assert.deepEqual(s.source, { kind: "hotFolder", path: "/srv/hot", timeoutSeconds: 30 });
  assert.equal(s.output.printer, null);
  assert.equal(s.download.wifiName, null);
  form.hotTimeout = " 90 ";
  form.choices = [];
  assert.deepEqual(formSettings(form).source, { kind: "hotFolder", path: "/srv/hot", timeoutSeconds: 90 });
  assert.deepEqual(formSettings(form).templates, []);
  // A Wi-Fi name too long goes as typed, for the back end to refuse.
  form.wifiName = "w".repeat(33);
  assert.equal(formSettings(form).download.wifiName, "w".repeat(33));
});

test("today is the computer's calendar day", () => {
  assert.equal(today(new Date(2025, 2, 5, 23, 59)), "2025-03-05");
  assert.equal(today(new Date(2026, 11, 31, 0, 0)), "2026-12-31");
});

test("counters, templates and exports read in both languages", () => {
  const entry = (paper: BoothTemplateEntry["paper"]): BoothTemplateEntry => ({
    template: {
      id: "strip-3",
      name: "2 × 6 strip · 3 photos",
      canvas: { widthMm: 50.8, heightMm: 152.4, dpi: 300 },
      background: { kind: "color", color: "#ffffff" },
      layers: [],
      print: "stripPair",
    },
    builtin: true,
    size: null,
    paper,
    usedBy: [],
    choiceOf: [],
  });
  setLanguage("en");
  assert.equal(
    counterLine({ sessions: 1, photos: 3, prints: 2, runs: 1, runMs: 5_400_000 }),
    "1 session · 3 photos · 2 prints · 1 run · 1 h 30 min",
  );
  assert.equal(
    counterLine({ sessions: 0, photos: 0, prints: 0, runs: 0, runMs: 0 }),
    "0 sessions · 0 photos · 0 prints · 0 runs",
  );
  assert.equal(templateLabel(entry("strips2x6")), "2 × 6 strip · 3 photos (two 2 × 6 in strips)");
  assert.equal(templateLabel(entry(null)), "2 × 6 strip · 3 photos");
  assert.equal(exportedText({ folder: "/tmp/out", count: 2 }), "2 composites exported to /tmp/out");
  assert.deepEqual([0, 1, 7].map(exportLabel), ["Export composites…", "Export 1 composite…", "Export 7 composites…"]);
  setLanguage("id");
  assert.equal(
    counterLine({ sessions: 1, photos: 3, prints: 2, runs: 1, runMs: 0 }),
    "1 sesi · 3 foto · 2 cetakan · 1 kali berjalan",
  );
  assert.equal(templateLabel(entry("sheet4x6")), "2 × 6 strip · 3 photos (lembar 4 × 6 in)");
  assert.equal(exportedText({ folder: "/tmp/out", count: 1 }), "1 komposit diekspor ke /tmp/out");
  assert.deepEqual([0, 7].map(exportLabel), ["Ekspor komposit…", "Ekspor 7 komposit…"]);
  setLanguage("en");
});

test("the log's sessions in order, and which have a photo to export", () => {
  const s = (id: number, status: "saved" | "cancelled" | "printed" | "kept" | "deleted" | "review") => ({
    id,
    number: id,
    status,
    startedAt: id,
    finishedAt: null,
    photos: 1,
    prints: 0,
  });
  const log = {
    runs: [
      { startedAt: 20, endedAt: null, sessions: [s(5, "saved"), s(4, "cancelled")], lastSeen: 25 },
      { startedAt: 10, endedAt: 15, sessions: [s(3, "printed")], lastSeen: 15 },
    ],
    earlier: [s(2, "kept"), s(1, "deleted")],
  };
  assert.deepEqual(
    logSessions(log).map((x) => x.id),
    [5, 4, 3, 2, 1],
  );
  assert.deepEqual(
    logSessions(log)
      .filter((x) => exportable(x.status))
      .map((x) => x.id),
    [5, 3, 2],
  );
  assert.equal(exportable("review"), false);
});

test("a run the program did not stop reads as interrupted, with the session it cut short", () => {
  setLanguage("en");
  const at = (hour: number, minute: number) => Date.UTC(2026, 11, 19, hour, minute);
  const open = { startedAt: at(18, 0), endedAt: null, sessions: [], lastSeen: at(21, 42) };
  assert.equal(interrupted(open, false), true);
  assert.equal(interrupted(open, true), false, "the running event's own run");
  assert.equal(interrupted({ ...open, endedAt: at(22, 0) }, false), false);
  assert.match(runTitle(open, false), /^Interrupted: ran from .+, last seen .+$/);
  assert.match(runTitle(open, true), /^Running since /);
  assert.equal(sessionText("capturing", true), "Cut short");
  assert.equal(sessionText("review", true), "Cut short");
  assert.equal(sessionText("capturing", false), "Taking photos");
  assert.equal(sessionText("printed", true), "Printed");
  const run = { eventId: 3, eventName: "Sari & Dimas", startedAt: at(18, 0), lastSeen: at(21, 42), session: null };
  assert.match(
    interruptedText(run),
    /^“Sari & Dimas” was interrupted: it ran from .+ and was last seen at .+\. Start it again with its guest screen\?$/,
  );
  const cut = interruptedText({ ...run, session: { id: 9, number: 7, photos: 2 } });
  assert.match(cut, / Session 0007 was cut short; it stays in the event log with its 2 photos\. Start it again/);
  setLanguage("id");
  assert.equal(sessionText("capturing", true), "Terhenti");
  assert.match(runTitle(open, false), /^Terputus: berjalan sejak /);
  assert.match(
    interruptedText({ ...run, session: { id: 9, number: 7, photos: 2 } }),
    /Sesi 0007 terhenti di tengah jalan; sesi itu tetap ada di log acara beserta 2 foto-nya\. Mulai lagi dengan layar tamunya\?$/,
  );
  setLanguage("en");
});

test("the booth's keys are listed once, and open the view from anywhere", () => {
  assert.equal(keysFor("general", "Photobooth events"), "Ctrl+Shift+B");
  for (const en of ["New event…", "Edit the event…", "Show the event folder", "Export the chosen sessions' photos…"]) {
    assert.equal(allShortcuts().filter((x) => x.screen === "booth" && x.en === en).length, 1, en);
  }
});

test("a date is written long as the compositor writes it for {date}", () => {
  const cases: [string, string, string][] = [
    ["2026-03-05", "5 March 2026", "5 Maret 2026"],
    ["2024-02-29", "29 February 2024", "29 Februari 2024"],
    ["2025-02-29", "2025-02-29", "2025-02-29"],
    ["2026-13-01", "2026-13-01", "2026-13-01"],
    [" 2026-03-05", " 2026-03-05", " 2026-03-05"],
  ];
  for (const [date, en, id] of cases) {
    setLanguage("en");
    assert.equal(longDate(date), en);
    setLanguage("id");
    assert.equal(longDate(date), id);
  }
  setLanguage("en");
});
