import assert from "node:assert/strict";
import { test } from "node:test";
import type { BoothPhase, BoothState, Template, RecentComposite } from "../src/bridge";
import {
  captureDue,
  choicePreviewEdge,
  choicePreviewKey,
  finished,
  guestButtons,
  guestKey,
  identityOrder,
  lastJobLine,
  moveShot,
  newerState,
  phaseLine,
  pinPadKey,
  pinPadReady,
  printerLine,
  sameOrder,
  secondsLeft,
  guestWifi,
  problemLink,
  sessionNumber,
  thanksLink,
  wifiJoinCode,
} from "../src/logic/boothRun";
import { setLanguage } from "../src/logic/i18n";
import { allShortcuts, keysFor, matches } from "../src/logic/shortcuts";

const template = (id: string): Template => ({
  id,
  name: id,
  canvas: { widthMm: 50.8, heightMm: 152.4, dpi: 300 },
  background: { kind: "color", color: "#ffffff" },
  layers: [],
  print: "stripPair",
});

const idle: BoothState = {
  running: true,
  event: null,
  template: template("strip-3"),
  choices: [],
  capture: "webcam",
  camera: null,
  phase: { kind: "idle" },
  session: null,
  recent: [],
  notes: [],
  message: null,
  lastJob: null,
  printAlert: null,
  lan: null,
  guestOpen: true,
  kioskLocked: false,
  runStartedAt: 1_700_000_000_000,
  revision: 5,
};
const at = (phase: BoothPhase, more: Partial<BoothState> = {}): BoothState => ({ ...idle, phase, ...more });
const review = (retakesLeft: number): BoothPhase => ({
  kind: "review",
  media: "0001-c4.jpg",
  blinked: [2],
  retakesLeft,
  endsAt: 0,
});
const session = { id: 9, number: 1, shots: [1, 2, 3].map((shot) => ({ shot, media: `s${shot}.jpg`, blinked: false })) };

test("the thanks screen's code opens the Drive file once shared, else the session's page on the booth", () => {
  const lan = { url: "http://192.168.1.5:8787", address: "192.168.1.5", addresses: [], port: 8787 };
  const thanks = (token: string | null, drive: Extract<BoothPhase, { kind: "thanks" }>["drive"]): BoothPhase => ({
    kind: "thanks",
    printed: false,
    token,
    drive,
  });
  const cases: [BoothState, string | null][] = [
    [at(thanks("ab12", null), { lan }), "http://192.168.1.5:8787/s/ab12"],
    [at(thanks("ab12", null), { lan: { ...lan, url: "http://10.0.0.2:9000/" } }), "http://10.0.0.2:9000/s/ab12"],
    [at(thanks("ab12", null)), null], // no download site
    [at(thanks(null, null), { lan }), null],
    [at(thanks("ab12", null), { lan: { ...lan, url: null } }), null],
    [at(thanks("ab12", { kind: "ready", link: "https://drive.example/f" }), { lan }), "https://drive.example/f"],
    [at(thanks("ab12", { kind: "uploading", percent: 30 }), { lan }), null], // the link is not there yet
    [at(thanks("ab12", { kind: "failed", message: "No network." }), { lan }), null],
    [at({ kind: "idle" }, { lan }), null],
  ];
  for (const [state, link] of cases) assert.equal(thanksLink(state), link, JSON.stringify(state.phase));
});

test("a print the printer refused still gives the guest the session's page", () => {
  const lan = { url: "http://192.168.1.5:8787", address: "192.168.1.5", addresses: [], port: 8787 };
  const problem = (token: string | null): BoothPhase => ({
    kind: "problem",
    message: "lp: Error - out of paper",
    retry: true,
    printer: true,
    token,
  });
  assert.equal(problemLink(at(problem("ab12"), { lan })), "http://192.168.1.5:8787/s/ab12");
  assert.equal(problemLink(at(problem(null), { lan })), null);
  assert.equal(problemLink(at(problem("ab12"))), null);
  assert.equal(problemLink(at({ kind: "idle" }, { lan })), null);
});

test("the Wi-Fi join code escapes what its form reserves", () => {
  const cases: [string, string, string][] = [
    ["SariDimas-Guest", "pesta2026", "WIFI:S:SariDimas-Guest;T:WPA;P:pesta2026;;"],
    ['a;b,c:d"e\\f', "p;w", 'WIFI:S:a\\;b\\,c\\:d\\"e\\\\f;T:WPA;P:p\\;w;;'],
    ["Kafé Ü", "ünï code", "WIFI:S:Kafé Ü;T:WPA;P:ünï code;;"],
  ];
  for (const [name, password, code] of cases) assert.equal(wifiJoinCode(name, password), code, name);
  const event = (download: object) =>
    ({
      settings: { download: { enabled: true, via: "wifi", wifiName: "Guest", wifiPassword: "pw", ...download } },
    }) as unknown as BoothState["event"];
  assert.deepEqual(guestWifi(at({ kind: "idle" }, { event: event({}) })), { name: "Guest", password: "pw" });
  assert.deepEqual(guestWifi(at({ kind: "idle" }, { event: event({ wifiPassword: "" }) })), {
    name: "Guest",
    password: null,
  });
  assert.equal(guestWifi(at({ kind: "idle" }, { event: event({ wifiName: null }) })), null);
  assert.equal(guestWifi(at({ kind: "idle" }, { event: event({ via: "googleDrive" }) })), null);
  assert.equal(guestWifi(at({ kind: "idle" }, { event: event({ enabled: false }) })), null);
  assert.equal(guestWifi(at({ kind: "idle" }, { event: event({}), running: false })), null);
});

test("each capture request is answered once, and only with the webcam as the source", () => {
  const capture: BoothPhase = { kind: "capture", shot: 1, of: 3, request: 7 };
  assert.equal(captureDue(at(capture), new Set()), 7);
  assert.equal(captureDue(at(capture), new Set([7])), null);
  assert.equal(captureDue(at({ ...capture, request: 8 }), new Set([7])), 8);
  assert.equal(captureDue(at(capture, { capture: "hotFolder" }), new Set()), null);
  assert.equal(captureDue(at(capture, { running: false }), new Set()), null);
  assert.equal(captureDue(at({ kind: "countdown", shot: 1, of: 3, seconds: 1 }), new Set()), null);
});

test("the guest's buttons and keys follow the phase", () => {
  setLanguage("en");
  const ids = (s: BoothState) => guestButtons(s).map((b) => b.id);
  assert.deepEqual(ids(at({ kind: "idle" })), ["guest-start"]);
  assert.deepEqual(ids(at(review(2), { session })), ["guest-accept", "guest-retake", "guest-cancel"]);
  assert.deepEqual(ids(at(review(0), { session })), ["guest-accept", "guest-cancel"]);
  assert.deepEqual(ids(at({ kind: "problem", message: "x", retry: true, printer: false, token: null })), [
    "guest-retry",
    "guest-dismiss",
  ]);
  assert.deepEqual(ids(at({ kind: "problem", message: "x", retry: false, printer: false, token: null })), [
    "guest-dismiss",
  ]);
  assert.deepEqual(ids(at({ kind: "processing" })), []);
  assert.deepEqual(ids(at({ kind: "output", print: true })), []);
  assert.deepEqual(ids(at({ kind: "idle" }, { running: false })), []);

  const choices = [template("strip-3"), template("4r-grid")];
  const cases: [BoothState, string, unknown][] = [
    [at({ kind: "idle" }), "Enter", { type: "start" }],
    [at({ kind: "idle" }), " ", { type: "start" }],
    [at({ kind: "idle" }, { choices }), "2", { type: "choose", template: "4r-grid" }],
    [at({ kind: "idle" }, { choices }), "3", null],
    [at({ kind: "idle" }), "1", null],
    [at(review(1), { session }), "Enter", { type: "accept" }],
    [at(review(1), { session }), "r", { type: "retake", shot: null }],
    [at(review(1), { session }), "3", { type: "retake", shot: 3 }],
    [at(review(1), { session }), "4", null],
    [at(review(0), { session }), "3", null],
    [at(review(0), { session }), "r", null],
    [at(review(1), { session }), "Escape", { type: "cancel" }],
    [at({ kind: "countdown", shot: 1, of: 3, seconds: 2 }), "Escape", { type: "cancel" }],
    [at({ kind: "countdown", shot: 1, of: 3, seconds: 2 }), "Enter", null],
    [at({ kind: "problem", message: "x", retry: true, printer: false, token: null }), "Enter", { type: "retry" }],
    [at({ kind: "problem", message: "x", retry: true, printer: false, token: null }), "Escape", { type: "dismiss" }],
    [at({ kind: "problem", message: "x", retry: false, printer: false, token: null }), "Enter", { type: "dismiss" }],
    [at({ kind: "thanks", printed: true, token: null, drive: null }), "Enter", { type: "dismiss" }],
    [at({ kind: "processing" }), "Enter", null],
  ];
  for (const [state, key, action] of cases)
    assert.deepEqual(guestKey(state, key), action, `${state.phase.kind} ${key}`);
});

test("dragging a photo to another place gives the order the booth takes", () => {
  const cases: [number[], number, number, number[]][] = [
    [[1, 2, 3], 1, 0, [2, 1, 3]],
    [[1, 2, 3], 0, 2, [2, 3, 1]],
    [[1, 2, 3], 2, 0, [3, 1, 2]],
    [[2, 1, 3], 0, 1, [1, 2, 3]],
    [[1, 2, 3], 1, 1, [1, 2, 3]],
    [[1, 2, 3], 3, 0, [1, 2, 3]], // outside: nothing moves
    [[1, 2, 3], 0, -1, [1, 2, 3]],
  ];
  for (const [order, from, to, want] of cases)
    assert.deepEqual(moveShot(order, from, to), want, `${order} ${from}→${to}`);
  const order = [1, 2, 3];
  moveShot(order, 0, 2);
  assert.deepEqual(order, [1, 2, 3], "the given order stays as it was");
  assert.deepEqual(identityOrder(4), [1, 2, 3, 4]);
  assert.ok(sameOrder([1, 2], [1, 2]) && !sameOrder([1, 2], [2, 1]) && !sameOrder([1], [1, 2]));
});

test("a state arriving late never replaces a newer one of the same run", () => {
  assert.ok(newerState(null, idle));
  assert.ok(newerState(idle, { ...idle, revision: 6 }));
  assert.ok(newerState(idle, { ...idle, revision: 5 }));
  assert.ok(!newerState({ ...idle, revision: 6 }, idle));
  // A new run counts from the start again; the stop's final state has no start time.
  assert.ok(newerState({ ...idle, revision: 40 }, { ...idle, runStartedAt: 1_700_000_900_000, revision: 1 }));
  assert.ok(newerState({ ...idle, revision: 40 }, { ...idle, running: false, runStartedAt: null, revision: 0 }));
});

test("the operator's lines in both languages", () => {
  setLanguage("en");
  assert.equal(sessionNumber(7), "0007");
  assert.equal(sessionNumber(12345), "12345");
  assert.equal(secondsLeft(10_500, 9_000), 2);
  assert.equal(secondsLeft(9_000, 10_000), 0);
  assert.equal(phaseLine(at({ kind: "countdown", shot: 2, of: 3, seconds: 1 })), "Photo 2 of 3 in 1 s");
  assert.equal(phaseLine(at({ kind: "idle" }, { guestOpen: false })), "Waiting for guests: the guest screen is closed");
  assert.equal(phaseLine(at({ kind: "idle" }, { running: false })), "Not running");
  const printer = { name: "Booth", isDefault: true, state: "stopped" as const, detail: "Media empty" };
  assert.equal(printerLine(printer), "Booth · stopped · Media empty (default)");
  const job = { sessionNumber: 1, printer: "Booth", job: "Booth-17", copies: 2, state: "pending" as const };
  assert.equal(lastJobLine(job), "Session 0001 on Booth: job Booth-17, 2 × waiting in the queue");
  setLanguage("id");
  assert.equal(phaseLine(at({ kind: "countdown", shot: 2, of: 3, seconds: 1 })), "Foto 2 dari 3 dalam 1 dtk");
  assert.equal(printerLine({ ...printer, isDefault: false, detail: null }), "Booth · berhenti");
  assert.equal(lastJobLine({ ...job, state: "done" }), "Sesi 0001 di Booth: tugas Booth-17, 2 × dicetak");
  setLanguage("en");
});

test("only finished sessions can be printed again, rearranged, shared or deleted", () => {
  const recent = (status: RecentComposite["status"]): RecentComposite => ({
    sessionId: 1,
    number: 1,
    token: "t",
    driveLink: null,
    media: "m.jpg",
    shots: [],
    template: null,
    printCount: 0,
    status,
  });
  const yes = ["printed", "saved", "kept"] as const;
  const no = ["capturing", "review", "cancelled", "failed", "deleted"] as const;
  for (const s of yes) assert.ok(finished(recent(s)), s);
  for (const s of no) assert.ok(!finished(recent(s)), s);
});

test("the running event's and the guest screen's keys are in the key sheet", () => {
  for (const [screen, en] of [
    ["booth", "Start the event"],
    ["boothRun", "Stop the event…"],
    ["boothRun", "Rearrange the session's photos…"],
    ["boothArrange", "Move the photo"],
    ["guest", "Take every photo again"],
    ["guest", "Leave the guest screen…"],
  ]) {
    assert.equal(allShortcuts().filter((s) => s.screen === screen && s.en === en).length, 1, en);
  }
});

test("the PIN pad takes digits up to the recovery code's length and tries only what can be a PIN", () => {
  const cases: [string, string, ReturnType<typeof pinPadKey>][] = [
    ["", "7", { kind: "typed", typed: "7" }],
    ["246", "8", { kind: "typed", typed: "2468" }],
    ["12345678901", "2", { kind: "typed", typed: "123456789012" }],
    ["123456789012", "3", null], // a thirteenth digit can be neither
    ["2468", "Backspace", { kind: "typed", typed: "246" }],
    ["", "Backspace", null],
    ["2468", "Delete", { kind: "typed", typed: "" }],
    ["246", "Enter", null], // three digits are never a PIN: not a wrong try
    ["2468", "Enter", { kind: "try" }],
    ["123456789012", "Enter", { kind: "try" }],
    ["", "Escape", { kind: "cancel" }],
    ["2468", "Escape", { kind: "cancel" }],
    ["24", "a", null],
    ["24", "F5", null],
    ["24", " ", null],
    ["24", "٣", null], // another script's digit is not an ASCII digit
  ];
  for (const [typed, key, step] of cases) assert.deepEqual(pinPadKey(typed, key), step, `${typed} + ${key}`);
  for (const [typed, ready] of [
    ["", false],
    ["123", false],
    ["1234", true],
    ["12345678", true],
    ["123456789012", true],
    ["1234567890123", false],
    ["12a4", false],
  ] as const)
    assert.equal(pinPadReady(typed), ready, typed);
});

test("the pad opens with Ctrl+Shift+L and not with a guest's keys", () => {
  const key = keysFor("guest", "Leave the guest screen…");
  const press = (k: string, ctrl: boolean, shift: boolean) =>
    matches({ key: k, ctrlKey: ctrl, shiftKey: shift, metaKey: false, altKey: false }, key);
  assert.ok(press("L", true, true));
  assert.ok(!press("l", true, false));
  assert.ok(!press("L", false, true));
  assert.ok(!press("Escape", false, false));
});

test("layout previews are asked at the size the guest screen shows them", () => {
  for (const [w, h, ratio, edge] of [
    [1920, 1080, 1, 423], // 22 % of the width is the larger
    [1440, 900, 2, 684], // a scale-2 display: 38 % of 900 in device pixels
    [1280, 1600, 1, 608], // upright: the height decides
    [300, 200, 1, 120], // never below what the booth renders
    [3840, 2160, 3, 1800], // nor above
    [1600, 1000, 0, 380], // no ratio known: one
  ] as const)
    assert.equal(choicePreviewEdge(w, h, ratio), edge, `${w}×${h}@${ratio}`);
});

test("a layout preview is asked again only when what it is drawn from changed", () => {
  const event = {
    id: 4,
    uuid: "u",
    name: "Beach Party",
    date: "2026-12-19",
    folder: "/f",
    projectId: null,
    settings: { logoPath: null },
    createdAt: 1,
    updatedAt: 2,
    lastRunAt: null,
    counters: {},
  } as unknown as NonNullable<BoothState["event"]>;
  const running = at({ kind: "idle" }, { event });
  const choice = template("strip-3");
  const base = choicePreviewKey(running, choice, "en", 480);
  // Another state of the same event (a new revision, another phase) keeps it.
  assert.equal(choicePreviewKey({ ...running, revision: 99, recent: [] }, choice, "en", 480), base);
  const changed: [string, string][] = [
    ["language", choicePreviewKey(running, choice, "id", 480)],
    ["size", choicePreviewKey(running, choice, "en", 720)],
    ["event name", choicePreviewKey(at({ kind: "idle" }, { event: { ...event, name: "Pool" } }), choice, "en", 480)],
    [
      "event date",
      choicePreviewKey(at({ kind: "idle" }, { event: { ...event, date: "2027-01-01" } }), choice, "en", 480),
    ],
    [
      "logo",
      choicePreviewKey(
        at({ kind: "idle" }, { event: { ...event, settings: { ...event.settings, logoPath: "/l.png" } } }),
        choice,
        "en",
        480,
      ),
    ],
    ["event saved", choicePreviewKey(at({ kind: "idle" }, { event: { ...event, updatedAt: 3 } }), choice, "en", 480)],
    ["another event", choicePreviewKey(at({ kind: "idle" }, { event: { ...event, id: 5 } }), choice, "en", 480)],
    ["the template", choicePreviewKey(running, { ...choice, canvas: { ...choice.canvas, dpi: 600 } }, "en", 480)],
  ];
  for (const [what, key] of changed) assert.notEqual(key, base, what);
});
