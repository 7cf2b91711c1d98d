// End to end in the real program: a photobooth event with the webcam as its
// camera runs as a guest and an operator would use it. The operator starts
// the event from the keyboard and opens the guest screen; in the guest
// window a guest picks a layout, a session starts, WebKit's test camera gives the photos, which the
// page posts to the booth, the review shows the strip and its three photos,
// and the thanks screen's QR code carries the session's download address.
// Back in the operator's window the finished session is rearranged by
// dragging, deleted after a question, the texts read in Indonesian, and the
// event stops. Screenshots stay in E2E_OUT.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { watchGuestTexts, watchedGuestTexts } from "./guest-texts.mjs";
import { Keys, onThisMachine, startProgram } from "./webdriver.mjs";

const OUT = process.env.E2E_OUT ?? join(tmpdir(), "bfx-e2e");

let home;
let driver;
let mainWindow;
let guestWindow;
let event;
const log = [];

async function shot(name) {
  mkdirSync(OUT, { recursive: true });
  writeFileSync(join(OUT, `booth-run-${name}.png`), await driver.drawnScreenshot());
}

const phase = (kind) => `return document.querySelector('#guest-screen')?.dataset.phase === ${JSON.stringify(kind)}`;
const message = (text) =>
  `return document.querySelector('#booth-message')?.textContent.trim() === ${JSON.stringify(text)}`;

// Two frames drawn: a panel that has just appeared has its keys by then.
const settle = () => driver.settle();

// Answers the question on screen with its confirm button, once it has the focus.
async function confirm() {
  await driver.waitFor(
    "the question with its button focused",
    "return document.activeElement?.matches('.scrim .dialog button[type=submit]') ?? false",
  );
  await driver.keys(Keys.Enter);
  await driver.waitFor("the question gone", "return !document.querySelector('.scrim')");
}

before(async () => {
  home = mkdtempSync(join(tmpdir(), "bfx-e2e-booth-run-"));
  driver = await startProgram(home, { log: (line) => log.push(line), shot });
  mainWindow = await driver.cmd("GET", "/window");
  event = await driver.ok("create_booth_event", {
    name: "Beach Party",
    date: "2026-12-19",
    settings: {
      template: "strip-3",
      templates: ["strip-3", "4r-3up"],
      shots: 3,
      countdown: 1,
      source: { kind: "webcam", deviceId: null, deviceLabel: null },
      download: { enabled: true, via: "wifi", wifiName: "Booth", wifiPassword: null },
    },
  });
});

after(async () => {
  if (process.env.E2E_LOG) writeFileSync(process.env.E2E_LOG, log.join(""));
  await driver?.quit();
  if (home) rmSync(home, { recursive: true, force: true });
});

test("the operator starts the event and opens the guest screen from the keyboard", async () => {
  await driver.keys([Keys.Control, Keys.Shift, "b"]);
  await driver.waitFor("the event", `return !!document.querySelector('[data-event-id="${event.id}"].cursor')`);
  await settle();
  await driver.keys("g");
  await driver.waitFor(
    "the running event",
    "return document.querySelector('#booth-running')?.dataset.phase === 'idle'",
  );
  await driver.waitFor(
    "the phase line",
    "return document.querySelector('#booth-phase')?.textContent === 'Waiting for guests: the guest screen is closed'",
  );
  await driver.waitFor(
    "the download address",
    "return /^http:\\/\\/[0-9.]+:[0-9]+$/.test(document.querySelector('#booth-lan-url')?.textContent ?? '')",
  );
  await settle();
  await driver.keys("o");
  await driver.waitFor("the guest screen open", "return !!document.querySelector('#booth-guest-close')");
  await shot("01-running");
  const handles = await driver.cmd("GET", "/window/handles");
  guestWindow = handles.find((h) => h !== mainWindow);
  assert.ok(guestWindow, `a second window: ${JSON.stringify(handles)}`);
});

test("a guest's session runs from start to the thanks screen's code, photographed by the webcam", async () => {
  await driver.cmd("POST", "/window", { handle: guestWindow });
  await driver.waitFor("the guest screen", phase("idle"));
  await driver.waitFor("the camera running", "return document.querySelector('#guest-live').videoWidth > 0");
  // The event's two layouts, drawn with its name; the second chosen by its number.
  await driver.waitFor(
    "the layouts drawn",
    `const imgs = [...document.querySelectorAll('#guest-choices .guest-choice img')];
     return imgs.length === 2 && imgs.every(i => i.complete && i.naturalWidth > 0)`,
  );
  assert.equal(await driver.script("return document.querySelector('.guest-choice.on')?.dataset.template"), "strip-3");
  await driver.keys("2");
  await driver.waitFor(
    "the second layout chosen",
    "return document.querySelector('.guest-choice.on')?.dataset.template === '4r-3up'",
  );
  await shot("02-guest-idle");
  // Every text of the session, the countdown's and the shots' captions too, reads from a step back.
  await watchGuestTexts(driver);
  await driver.keys(Keys.Enter);
  await driver.waitFor("the countdown", "return !!document.querySelector('#guest-countdown, #guest-capture')");
  await driver.waitFor("the review", phase("review"), { timeout: 60_000 });
  await driver.waitFor(
    "the strip and its photos drawn",
    `const imgs = [...document.querySelectorAll('#guest-composite, #guest-shots img')];
     return imgs.length === 4 && imgs.every(i => i.complete && i.naturalWidth > 0)`,
  );
  assert.equal(await driver.script("return document.querySelectorAll('#guest-retake').length"), 1);
  await shot("03-guest-review");
  await driver.keys(Keys.Enter);
  await driver.waitFor("the thanks screen", phase("thanks"), { timeout: 30_000 });
  const url = await driver.waitFor("the QR code", "return document.querySelector('#guest-qr')?.dataset.url");
  assert.match(url, /^http:\/\/[0-9.]+:[0-9]+\/s\/[A-Za-z0-9_-]+$/);
  await shot("04-guest-thanks");
  assert.deepEqual(await watchedGuestTexts(driver), []);
  const page = await fetch(onThisMachine(url));
  assert.equal(page.status, 200, "the code opens the session's page");
  await driver.keys(Keys.Enter);
  await driver.waitFor("the next guest", phase("idle"));
});

test("the operator rearranges the finished session by dragging, then deletes it after a question", async () => {
  await driver.cmd("POST", "/window", { handle: mainWindow });
  await driver.waitFor(
    "the finished session",
    "return document.querySelector('#booth-recent [data-number=\"1\"]')?.dataset.status === 'saved'",
  );
  await driver.script("document.querySelector('#booth-view').focus()");
  await driver.keys(Keys.Enter);
  await driver.waitFor(
    "the photos",
    "return [...document.querySelectorAll('#booth-arrange-list img')].filter(i => i.complete && i.naturalWidth > 0).length === 3",
  );
  // The second photo dropped on the first one's place.
  await driver.script(`const items = document.querySelectorAll('.booth-arrange-photo');
    const data = new DataTransfer();
    items[1].dispatchEvent(new DragEvent('dragstart', {dataTransfer: data, bubbles: true}));
    items[0].dispatchEvent(new DragEvent('dragover', {dataTransfer: data, bubbles: true, cancelable: true}));
    items[0].dispatchEvent(new DragEvent('drop', {dataTransfer: data, bubbles: true, cancelable: true}));`);
  const order = () =>
    driver.script("return [...document.querySelectorAll('.booth-arrange-photo')].map(p => +p.dataset.shot)");
  assert.deepEqual(await order(), [2, 1, 3]);
  // And the keyboard: the first place's photo (now shot 2) moved one to the right.
  await driver.keys(Keys.Left, [Keys.Shift, Keys.Right]);
  assert.deepEqual(await order(), [1, 2, 3]);
  await driver.keys([Keys.Shift, Keys.Right]);
  assert.deepEqual(await order(), [1, 3, 2]);
  await shot("05-arrange");
  await driver.keys(Keys.Enter);
  await driver.waitFor("the booth's answer", message("Session 0001 rearranged."), { timeout: 30_000 });

  await driver.script("document.querySelector('#booth-view').focus()");
  await driver.keys([Keys.Shift, Keys.Delete]);
  await confirm();
  await driver.waitFor(
    "the deletion",
    message("Session 0001 deleted. Its files are in the event folder, under deleted/0001."),
  );
  await driver.waitFor("the session gone", "return !document.querySelector('#booth-recent [data-number=\"1\"]')");
  await driver.waitFor(
    "the log showing it deleted",
    "return document.querySelector('#booth-log .booth-session')?.dataset.status === 'deleted'",
  );
  assert.ok(existsSync(join(event.folder, "deleted", "0001")), "the session's files moved");
  assert.ok(readdirSync(join(event.folder, "deleted", "0001")).length > 0);
  await shot("06-deleted");
});

test("the running event reads in Indonesian and stops after a question", async () => {
  await driver.script("document.querySelector('#booth-view').focus()");
  await driver.keys(Keys.Escape);
  await driver.waitFor("the view closed", "return !document.querySelector('#booth-view')");
  await driver.switchLanguage("id");
  await driver.keys([Keys.Control, Keys.Shift, "b"]);
  await driver.waitFor("the running event", "return !!document.querySelector('#booth-running')");
  await driver.waitFor(
    "the phase line",
    "return document.querySelector('#booth-phase')?.textContent === 'Menunggu tamu'",
  );
  await shot("07-indonesian");
  await driver.script("document.querySelector('#booth-view').focus()");
  await settle();
  await driver.keys("t");
  await confirm();
  await driver.waitFor("the event stopped", "return !document.querySelector('#booth-running')");
  await driver.waitFor("the start button back", "return !!document.querySelector('#booth-start')");
  const state = await driver.ok("booth_state");
  assert.equal(state.running, false);
  assert.equal(state.guestOpen, false);
});
