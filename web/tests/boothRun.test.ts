import assert from "node:assert/strict";
import { test } from "node:test";
import type { BoothPhase, BoothState, BoothTemplate, RecentComposite } from "../src/bridge";
import {
  captureDue,
  finished,
  guestButtons,
  guestKey,
  identityOrder,
  lastJobLine,
  moveShot,
  newerState,
  phaseLine,
  printerLine,
  sameOrder,
  secondsLeft,
  sessionNumber,
  thanksLink,
} from "../src/logic/boothRun";
import { setLanguage } from "../src/logic/i18n";
import { allShortcuts } from "../src/logic/shortcuts";

const template = (id: string): BoothTemplate => ({
  id,
  name: id,
  canvas: { widthMm: 50.8, heightMm: 152.4, dpi: 300 },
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
  assert.deepEqual(ids(at({ kind: "problem", message: "x", retry: true })), ["guest-retry", "guest-dismiss"]);
  assert.deepEqual(ids(at({ kind: "problem", message: "x", retry: false })), ["guest-dismiss"]);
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
    [at({ kind: "problem", message: "x", retry: true }), "Enter", { type: "retry" }],
    [at({ kind: "problem", message: "x", retry: true }), "Escape", { type: "dismiss" }],
    [at({ kind: "problem", message: "x", retry: false }), "Enter", { type: "dismiss" }],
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
  ]) {
    assert.equal(allShortcuts().filter((s) => s.screen === screen && s.en === en).length, 1, en);
  }
});
