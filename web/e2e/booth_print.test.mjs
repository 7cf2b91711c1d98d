// End to end in the real program with stand-in spooler tools first on PATH
// (fixtures-spooler.mjs):
// the event's print settings list the system's printers and the chosen
// one's state; a guest's session is printed on accepting it, the operator
// sees the last job leave the queue and prints the session again. Then an
// event whose photos come from a hot folder: the operator starts each
// session from the keyboard, the photos the test drops into the folder are
// taken one per shot, and the session is accepted from the panel.
// Screenshots stay in E2E_OUT.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { answerChooser } from "./fixtures-dialogs.mjs";
import { landscapeJpeg } from "./fixtures.mjs";
import { lpCalls, spooler } from "./fixtures-spooler.mjs";
import { Keys, startProgram } from "./webdriver.mjs";

const OUT = process.env.E2E_OUT ?? join(tmpdir(), "bfx-e2e");

let home;
let tools;
let driver;
let mainWindow;
const log = [];

async function shot(name) {
  mkdirSync(OUT, { recursive: true });
  writeFileSync(join(OUT, `booth-print-${name}.png`), await driver.drawnScreenshot());
}

const text = (css, wanted) =>
  `return document.querySelector(${JSON.stringify(css)})?.textContent.trim() === ${JSON.stringify(wanted)}`;

async function openView() {
  await driver.keys([Keys.Control, Keys.Shift, "b"]);
  await driver.waitFor("the booth view", "return !!document.querySelector('#booth-view #booth-detail')");
}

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
  home = mkdtempSync(join(tmpdir(), "bfx-e2e-booth-print-"));
  tools = join(home, "tools");
  spooler(tools);
  driver = await startProgram(home, {
    env: { PATH: `${tools}:${process.env.PATH}` },
    log: (line) => log.push(line),
    shot,
  });
  mainWindow = await driver.cmd("GET", "/window");
});

after(async () => {
  if (process.env.E2E_LOG) writeFileSync(process.env.E2E_LOG, log.join(""));
  await driver?.quit();
  if (home) rmSync(home, { recursive: true, force: true });
});

test("a guest's session is printed on accepting it, and the operator prints it again", async () => {
  const event = await driver.ok("create_booth_event", {
    name: "Print Party",
    date: "2026-12-19",
    settings: {
      template: "strip-3",
      shots: 3,
      countdown: 0,
      source: { kind: "webcam", deviceId: null, deviceLabel: null },
      output: { mode: "print", printer: "Booth", copies: 2 },
    },
  });
  await openView();
  // The print settings offer the spooler's printer with its state.
  await settle();
  await driver.keys("e");
  await driver.waitFor("the printer's state", text("#booth-printer-state", "Booth · ready (default)"));
  assert.equal(
    await driver.script("return document.querySelector('#booth-printers button.on')?.dataset.printer"),
    "Booth",
  );
  await shot("01-settings");
  await driver.keys(Keys.Escape);
  await driver.waitFor("the dialog closed", "return !document.querySelector('.scrim')");

  await driver.script("document.querySelector('#booth-view').focus()");
  await settle();
  await driver.keys("g");
  await driver.waitFor("the running event", "return !!document.querySelector('#booth-running')");
  await driver.waitFor("the printer line", text("#booth-printer", "Printer: Booth · ready (default) · 2 copies"));
  await settle();
  await driver.keys("o");
  await driver.waitFor("the guest screen open", "return !!document.querySelector('#booth-guest-close')");
  const guest = (await driver.cmd("GET", "/window/handles")).find((h) => h !== mainWindow);
  await driver.cmd("POST", "/window", { handle: guest });
  await driver.waitFor("the guest screen", "return document.querySelector('#guest-screen')?.dataset.phase === 'idle'");
  await driver.keys(Keys.Enter);
  await driver.waitFor("the review", "return !!document.querySelector('#guest-review')", { timeout: 60_000 });
  writeFileSync(
    join(tools, "queue"),
    "Booth-17                tester          1024   Sat 19 Dec 2026 10:00:00 AM UTC\n",
  );
  await driver.keys(Keys.Enter);
  await driver.waitFor("the printed thanks", "return !!document.querySelector('#guest-printed')", { timeout: 30_000 });
  await shot("02-guest-printed");

  await driver.cmd("POST", "/window", { handle: mainWindow });
  const sheet = join(event.folder, "prints", "0001.jpg");
  await driver.waitFor("the job sent", "return !!document.querySelector('#booth-last-job')");
  const [first] = lpCalls(tools);
  assert.deepEqual(first.split("\n"), [
    "lp",
    ...["-d", "Booth", "-n", "2", "-t", "Print Party 0001", "-o", "fit-to-page", "-o", "media=w288h432-div2"],
    ...["--", sheet],
  ]);
  await driver.waitFor(
    "the job waiting",
    text("#booth-last-job", "Session 0001 on Booth: job Booth-17, 2 × waiting in the queue"),
  );
  rmSync(join(tools, "queue"));
  // Out of the queue: the job is done at the next question, within a few seconds.
  await driver.waitFor("the job done", text("#booth-last-job", "Session 0001 on Booth: job Booth-17, 2 × printed"), {
    timeout: 15_000,
  });
  await driver.waitFor(
    "the session printed",
    "return document.querySelector('#booth-recent [data-number=\"1\"]')?.dataset.status === 'printed'",
  );
  await driver.script("document.querySelector('#booth-view').focus()");
  await settle();
  await driver.keys([Keys.Shift, "P"]);
  await driver.waitFor("the reprint's answer", text("#booth-message", "Session 0001 sent to the printer."));
  assert.equal(lpCalls(tools).length, 2);
  assert.equal(lpCalls(tools)[1], first, "the same sheet, printer and copies");
  await shot("03-reprinted");

  await settle();
  await driver.keys("t");
  await confirm();
  await driver.waitFor("the event stopped", "return !document.querySelector('#booth-running')");
});

test("a hot folder's photos make a session the operator starts and accepts", async () => {
  const folder = join(home, "hot");
  mkdirSync(folder);
  // The folder comes from the system's chooser, as the event settings take it.
  const picking = driver.invoke("pick_hot_folder");
  await answerChooser("Choose the hot folder", folder);
  assert.equal((await picking).ok, folder);
  const event = await driver.ok("create_booth_event", {
    name: "Tether Party",
    date: "2026-12-19",
    settings: {
      template: "strip-3",
      shots: 3,
      countdown: 0,
      source: { kind: "hotFolder", path: folder, timeoutSeconds: 30 },
    },
  });
  // The view opened again reads the new event.
  if (await driver.script("return !!document.querySelector('#booth-view')")) {
    await driver.script("document.querySelector('#booth-view').focus()");
    await driver.keys(Keys.Escape);
    await driver.waitFor("the view closed", "return !document.querySelector('#booth-view')");
  }
  await openView();
  await driver.waitFor("the event listed", `return !!document.querySelector('[data-event-id="${event.id}"]')`);
  await driver.script(`document.querySelector('[data-event-id="${event.id}"]').click()`);
  await driver.waitFor("the event chosen", `return !!document.querySelector('[data-event-id="${event.id}"].cursor')`);
  await driver.script("document.querySelector('#booth-view').focus()");
  await settle();
  await driver.keys("g");
  await driver.waitFor("the running event", "return !!document.querySelector('#booth-running')");
  await driver.waitFor(
    "the hot-folder note",
    `return document.querySelector('#booth-run-hot-folder')?.textContent.includes(${JSON.stringify(folder)})`,
  );
  await settle();
  await driver.keys(Keys.Space);
  for (let n = 1; n <= 3; n++) {
    await driver.waitFor(
      `the booth waiting for photo ${n}`,
      `return document.querySelector('#booth-phase')?.textContent === 'Taking photo ${n} of 3'`,
      { timeout: 30_000 },
    );
    writeFileSync(join(folder, `IMG_000${n}.JPG`), landscapeJpeg(n, 1200, 800));
  }
  await driver.waitFor("the review", "return !!document.querySelector('#booth-run-accept')", { timeout: 60_000 });
  await shot("04-hot-folder-review");
  await driver.click("#booth-run-accept");
  await driver.waitFor(
    "the session saved",
    "return document.querySelector('#booth-recent [data-number=\"1\"]')?.dataset.status === 'saved'",
    { timeout: 30_000 },
  );
  await settle();
  await driver.keys("t");
  await confirm();
  await driver.waitFor("the event stopped", "return !document.querySelector('#booth-running')");
});
