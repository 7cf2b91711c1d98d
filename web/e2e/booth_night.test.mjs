// End to end in the real program: a party night at the booth with the
// simulated camera, printing through stand-in spooler tools first on PATH and
// guests downloading over a Wi-Fi that has a password. The welcome and
// thanks screens show the network with its join code, read from screenshots
// by a QR reader; the printer runs out of paper and the guest, in English and
// then in Indonesian, is told the photos are saved, taps Close and still
// leaves with the download code, while the operator's panel keeps the
// spooler's words and prints the waiting sessions again in one click. A wrong
// PIN in the Stop dialog leaves it open for the right one. Then the program
// is killed in the middle of a session: started again, it names the
// interrupted event and starts it again with its guest screen, and the
// session it cut short stays in the log with its photo.
// Screenshots stay in E2E_OUT.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { guestTextsNow, watchGuestTexts, watchedGuestTexts } from "./guest-texts.mjs";
import { lpCalls, spooler } from "./fixtures-spooler.mjs";
import { Keys, onThisMachine, startProgram } from "./webdriver.mjs";

const OUT = process.env.E2E_OUT ?? join(tmpdir(), "bfx-e2e");
const PIN = "2468";
// Every character the join code's form reserves, in the name and the password.
const WIFI = { name: 'Sari;Dimas "Guest"', password: "pesta:2026,ok\\yes" };
const JOIN = 'WIFI:S:Sari\\;Dimas \\"Guest\\";T:WPA;P:pesta\\:2026\\,ok\\\\yes;;';
const OUT_OF_PAPER = "lp: Error - printer Booth is not accepting jobs (out of paper)";

let home;
let tools;
let env;
let driver;
let mainWindow;
let guestWindow;
let event;
const log = [];

async function shot(name) {
  mkdirSync(OUT, { recursive: true });
  writeFileSync(join(OUT, `booth-night-${name}.png`), await driver.drawnScreenshot());
}

// The QR codes of the window as drawn, each read once.
async function codes(name) {
  mkdirSync(OUT, { recursive: true });
  const png = join(OUT, `booth-night-${name}.png`);
  writeFileSync(png, await driver.drawnScreenshot());
  return execFileSync("zbarimg", ["--raw", "-q", png], { encoding: "utf8" }).trim().split("\n").sort();
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const settle = () => driver.settle();
const guestPhase = (kind) =>
  `return document.querySelector('#guest-screen')?.dataset.phase === ${JSON.stringify(kind)}`;
const textOf = (css) =>
  driver.script(`return document.querySelector(${JSON.stringify(css)})?.textContent.trim() ?? null`);

async function start() {
  driver = await startProgram(home, { env, log: (line) => log.push(line), shot, size: null });
  mainWindow = await driver.cmd("GET", "/window");
}

async function toGuest() {
  for (const end = Date.now() + 20_000; ;) {
    guestWindow = (await driver.cmd("GET", "/window/handles")).find((h) => h !== mainWindow);
    if (guestWindow) break;
    if (Date.now() > end) throw new Error("the guest window has no handle");
    await pause(200);
  }
  await driver.cmd("POST", "/window", { handle: guestWindow });
  await driver.waitFor("the guest screen", "return !!document.querySelector('#guest-screen')");
}

async function toOperator() {
  await driver.cmd("POST", "/window", { handle: mainWindow });
  if (!(await driver.script("return !!document.querySelector('#booth-view')"))) {
    await driver.keys([Keys.Control, Keys.Shift, "b"]);
  }
  await driver.waitFor("the running event", "return !!document.querySelector('#booth-running')");
}

before(async () => {
  home = mkdtempSync(join(tmpdir(), "bfx-e2e-booth-night-"));
  tools = join(home, "tools");
  spooler(tools);
  env = { PATH: `${tools}:${process.env.PATH}`, BFX_SIMULATED_CAMERA: "1" };
  await start();
  await driver.ok("set_booth_pin", { pin: PIN });
  event = await driver.ok("create_booth_event", {
    name: "Sari & Dimas",
    date: "2026-12-19",
    settings: {
      template: "strip-3",
      shots: 1,
      countdown: 0,
      kiosk: true,
      source: { kind: "camera", driver: "simulated", cameraId: null, model: null },
      output: { mode: "print", printer: "Booth", copies: 1 },
      download: { enabled: true, via: "wifi", wifiName: WIFI.name, wifiPassword: WIFI.password },
    },
  });
  await driver.ok("start_booth", { eventId: event.id });
  await driver.ok("open_guest_screen");
  await toGuest();
});

after(async () => {
  if (process.env.E2E_LOG) writeFileSync(process.env.E2E_LOG, log.join(""));
  await driver?.quit();
  if (home) rmSync(home, { recursive: true, force: true });
});

test("the welcome screen names the Wi-Fi with its password and its join code", async () => {
  await driver.waitFor("the welcome screen", guestPhase("idle"));
  await driver.waitFor("the Wi-Fi's join code", "return !!document.querySelector('#guest-wifi-qr')");
  assert.equal(await textOf("#guest-wifi-name"), WIFI.name);
  assert.equal(await textOf("#guest-wifi-password"), WIFI.password);
  // The only code on the welcome screen: a phone reading it joins that network.
  assert.deepEqual(await codes("01-welcome"), [JOIN]);
  assert.deepEqual(await guestTextsNow(driver), []);
});

// One guest session up to the printer's refusal, with the guest screen's
// texts measured at each step and the flash seen over the whole screen.
async function refusedSession(screens) {
  writeFileSync(join(tools, "refuse"), `${OUT_OF_PAPER}\n`);
  await driver.cmd("POST", "/window", { handle: guestWindow });
  await driver.waitFor("the next guest's welcome", guestPhase("idle"));
  await driver.script(`window.flashes = [];
    new MutationObserver(() => {
      const flash = document.querySelector('#guest-flash');
      if (flash) { const r = flash.getBoundingClientRect(); window.flashes.push([r.width, r.height]); }
    }).observe(document.body, { childList: true, subtree: true });`);
  await watchGuestTexts(driver);
  await driver.keys(Keys.Enter);
  await driver.waitFor("the review", guestPhase("review"), { timeout: 60_000 });
  assert.deepEqual(await watchedGuestTexts(driver), [], "the texts from Start to the review");
  const flashes = await driver.script("return [window.flashes, [window.innerWidth, window.innerHeight]]");
  assert.ok(flashes[0].length > 0, "the flash was shown");
  for (const size of flashes[0]) assert.deepEqual(size, flashes[1], "the flash lights the whole screen");
  await driver.keys(Keys.Enter);
  await driver.waitFor("the printer's refusal", guestPhase("problem"), { timeout: 30_000 });
  await driver.waitFor("the saved photos", "return document.querySelector('#guest-problem')?.dataset.printer === '1'");
  const screen = await textOf("#guest-screen");
  assert.equal(screen.includes("lp:"), false, "the spooler's words are the operator's");
  assert.ok(screen.includes(screens.saved), screen);
  const url = await driver.waitFor("the download code", "return document.querySelector('#guest-qr')?.dataset.url");
  assert.match(url, /^http:\/\/[0-9.]+:[0-9]+\/s\/[A-Za-z0-9_-]+$/);
  assert.deepEqual(await codes(`${screens.name}-problem`), [JOIN, url].sort());
  assert.deepEqual(await guestTextsNow(driver), [], "the problem screen's texts");
  return url;
}

// The guest taps Close: the thanks screen with the same code and the Wi-Fi.
async function closeAndKeepTheCode(url, screens) {
  await driver.click("#guest-dismiss");
  await driver.waitFor("the thanks screen", "return document.querySelector('#guest-screen')?.dataset.kept === '1'");
  assert.equal(await driver.script("return document.querySelector('#guest-qr')?.dataset.url"), url);
  assert.equal(await textOf("#guest-print-follows"), screens.follows);
  assert.equal(await textOf("#guest-again"), screens.next);
  assert.deepEqual(await codes(`${screens.name}-thanks`), [JOIN, url].sort());
  assert.deepEqual(await guestTextsNow(driver), [], "the thanks screen's texts");
  const page = await fetch(onThisMachine(url));
  assert.equal(page.status, 200, "the code opens the session's page");
  const photo = await fetch(`${onThisMachine(url)}/composite.jpg`);
  assert.equal(photo.status, 200, "the composite is there to save");
  await driver.keys(Keys.Enter);
  await driver.waitFor("the next guest", "return document.querySelector('#guest-screen')?.dataset.phase === 'idle'");
}

test("out of paper: the guest keeps the code, the operator keeps the alert and prints again in one click", async () => {
  const url = await refusedSession({ name: "02-en", saved: "Your photos are saved" });
  // The operator hears the spooler's own words, and they stay until mended.
  await toOperator();
  await driver.waitFor("the alert", "return !!document.querySelector('#booth-print-alert')");
  assert.equal(await textOf("#booth-print-said"), `The printer did not accept the job: ${OUT_OF_PAPER}`);
  assert.ok((await textOf("#booth-printer")).includes(OUT_OF_PAPER), "the printer line");
  assert.ok((await textOf("#booth-phase")).includes(OUT_OF_PAPER), "the phase line");

  await driver.cmd("POST", "/window", { handle: guestWindow });
  await closeAndKeepTheCode(url, {
    name: "03-en",
    follows: "Your photos are saved. Your print will follow.",
    next: "Next guest",
  });

  await toOperator();
  await driver.waitFor(
    "the session kept, waiting for its print",
    "return document.querySelector('#booth-recent [data-number=\"1\"]')?.dataset.status === 'kept'",
  );
  assert.equal(await textOf("#booth-phase"), "Waiting for guests");
  assert.match(await textOf("#booth-print-waiting"), /^Waiting for their print: 1 session \(0001\)\./);
  await driver.waitFor(
    "the log's word",
    "return document.querySelector('#booth-log .booth-session-waiting')?.textContent.includes('out of paper')",
  );
  await shot("04-en-alert");
  // Paper in: one click prints every waiting session, and the alert goes.
  rmSync(join(tools, "refuse"));
  const before = lpCalls(tools).length;
  await driver.click("#booth-print-again");
  await driver.waitFor("the alert gone", "return !document.querySelector('#booth-print-alert')");
  await driver.waitFor(
    "the session printed",
    "return document.querySelector('#booth-recent [data-number=\"1\"]')?.dataset.status === 'printed'",
  );
  assert.equal(lpCalls(tools).length, before + 1);
  await driver.waitFor(
    "the printer line",
    "return document.querySelector('#booth-printer')?.textContent.includes('ready')",
  );
});

test("out of paper in Indonesian: the guest hears it in their language and keeps the code", async () => {
  await driver.cmd("POST", "/window", { handle: mainWindow });
  await driver.script("document.querySelector('#booth-view')?.focus()");
  await driver.keys(Keys.Escape);
  await driver.waitFor("the view closed", "return !document.querySelector('#booth-view')");
  await driver.switchLanguage("id");
  // The guest screen takes the language when it opens: open it again.
  await driver.keys([Keys.Control, Keys.Shift, "b"]);
  await driver.waitFor("the running event", "return !!document.querySelector('#booth-running')");
  await driver.cmd("POST", "/window", { handle: guestWindow });
  await driver.script("location.reload()");
  await driver.waitFor(
    "the guest screen in Indonesian",
    "return document.querySelector('#guest-start')?.textContent === 'Mulai'",
  );
  const url = await refusedSession({ name: "05-id", saved: "Foto Anda sudah tersimpan" });
  await toOperator();
  await driver.waitFor("the alert", "return !!document.querySelector('#booth-print-alert')");
  assert.equal(await textOf("#booth-print-said"), `Printer tidak menerima pekerjaan cetak: ${OUT_OF_PAPER}`);
  await driver.cmd("POST", "/window", { handle: guestWindow });
  await closeAndKeepTheCode(url, {
    name: "06-id",
    follows: "Foto Anda sudah tersimpan. Cetakannya menyusul.",
    next: "Tamu berikutnya",
  });
  await toOperator();
  await driver.waitFor(
    "the waiting session in Indonesian",
    "return /^Menunggu dicetak: 1 sesi \\(0002\\)\\./.test(document.querySelector('#booth-print-waiting')?.textContent ?? '')",
  );
  await shot("07-id-alert");
  // The panel's words in Indonesian: the remote control, and an edit that cannot reach the running event.
  await driver.click("#booth-remote-start");
  await driver.waitFor(
    "the remote control on",
    "return document.querySelector('#booth-remote')?.textContent.includes('Kendali jarak jauh aktif:')",
  );
  await driver.click("#booth-remote-stop");
  await driver.click("#booth-edit");
  await driver.waitFor("the running event's word", "return !!document.querySelector('#booth-event-running')");
  assert.match(await textOf("#booth-event-running"), /^Acara sedang berjalan: tidak ada perubahan yang berlaku/);
  assert.deepEqual(
    await driver.script(
      "return [document.querySelector('#booth-name').matches(':disabled'), document.querySelector('#booth-event-save').disabled]",
    ),
    [true, true],
    "its fields stay closed until it stops",
  );
  await driver.click("#booth-event-cancel");
  await driver.waitFor("the dialog closed", "return !document.querySelector('#booth-event-dialog')");
  rmSync(join(tools, "refuse"));
  await driver.click("#booth-print-again");
  await driver.waitFor("the alert gone", "return !document.querySelector('#booth-print-alert')");
});

test("a wrong PIN in the Stop dialog leaves it open for the right one", async () => {
  await toOperator();
  await driver.click("#booth-stop");
  await driver.waitFor(
    "the PIN question",
    "return document.activeElement?.matches('.scrim .dialog input[type=password]') ?? false",
  );
  await driver.keys(..."1357", Keys.Enter);
  await driver.waitFor(
    "the wrong PIN's word",
    "return document.querySelector('#dialog-problem')?.textContent === 'PIN tersebut salah.'",
  );
  assert.equal(
    await driver.script("return document.querySelector('.scrim .dialog input').value"),
    "",
    "emptied for another try",
  );
  assert.equal((await driver.ok("booth_state")).running, true);
  await shot("08-id-stop-pin");
  await driver.keys(...PIN, Keys.Enter);
  await driver.waitFor(
    "the event stopped",
    "return !document.querySelector('#booth-running') && !document.querySelector('.scrim')",
  );
  assert.equal((await driver.ok("booth_state")).running, false);
});

// Kills the program in the middle of a session's capture (one photo of two
// taken) and starts it again on the same home.
async function killMidSession() {
  await driver.ok("update_booth_event", {
    eventId: event.id,
    name: event.name,
    date: event.date,
    settings: { ...event.settings, shots: 2, countdown: 5, kiosk: false },
  });
  await driver.ok("start_booth", { eventId: event.id });
  for (const end = Date.now() + 30_000; (await driver.ok("booth_state")).camera?.state !== "ready"; await pause(100)) {
    if (Date.now() > end) throw new Error("the simulated camera never got ready");
  }
  await driver.ok("booth_command", { action: { type: "start" } });
  for (const end = Date.now() + 30_000; ; await pause(100)) {
    const state = await driver.ok("booth_state");
    if (state.session?.shots.length === 1 && state.phase.kind === "countdown") break;
    if (Date.now() > end) throw new Error(`no first photo: ${state.phase.kind}`);
  }
  for (const pid of driver.browsers ?? []) process.kill(pid, "SIGKILL");
  await driver.quit();
  await start();
}

async function offer() {
  await driver.waitFor(
    "the offer to start again",
    "return !!document.querySelector('.scrim .dialog') && document.activeElement?.matches('.scrim .dialog button[type=submit]')",
  );
  return driver.script("return document.querySelector('.scrim .dialog').textContent");
}

test("after a kill the program names the interrupted event; the log reads it interrupted", async () => {
  await killMidSession();
  const text = await offer();
  assert.match(text, /^Acara photobooth terputus/);
  assert.match(text, /“Sari & Dimas” terputus: acara berjalan sejak .+ dan terakhir terlihat .+\./);
  assert.match(text, /Sesi 0003 terhenti di tengah jalan; sesi itu tetap ada di log acara beserta 1 foto-nya\./);
  await shot("09-id-offer");
  // Not now: the event log shows the run as interrupted and its session cut short.
  await driver.keys(Keys.Escape);
  await driver.waitFor("the offer gone", "return !document.querySelector('.scrim')");
  await driver.keys([Keys.Control, Keys.Shift, "b"]);
  await driver.waitFor(
    "the interrupted run",
    "return document.querySelector('#booth-log .booth-run-title[data-interrupted]')?.textContent.trim().startsWith('Terputus: berjalan sejak')",
  );
  const cut = await driver.waitFor(
    "the session cut short",
    `const s = [...document.querySelectorAll('#booth-log .booth-session')].find((e) => e.querySelector('.booth-session-number').textContent === '#3');
     return s && [s.dataset.status, s.querySelector('.pill').textContent, s.querySelector('.booth-session-line').textContent]`,
  );
  assert.deepEqual(cut, ["capturing", "Terhenti", "1 foto · 0 cetakan"]);
  assert.equal(await driver.script("return !!document.querySelector('#booth-start')"), true);
  await shot("10-id-interrupted-log");
  await driver.script("document.querySelector('#booth-view').focus()");
  await driver.keys(Keys.Escape);
  await driver.waitFor("the view closed", "return !document.querySelector('#booth-view')");
  await driver.switchLanguage("en");
});

test("after another kill the operator starts the event again with its guest screen", async () => {
  await killMidSession();
  const text = await offer();
  assert.match(text, /^A photobooth event was interrupted/);
  assert.match(text, /“Sari & Dimas” was interrupted: it ran from .+ and was last seen at .+\./);
  assert.match(text, /Session 0004 was cut short; it stays in the event log with its 1 photo\. Start it again/);
  await driver.keys(Keys.Enter);
  await driver.waitFor("the event running again", "return !!document.querySelector('#booth-running')");
  await toGuest();
  await driver.waitFor("the guest screen waiting", guestPhase("idle"));
  await driver.cmd("POST", "/window", { handle: mainWindow });
  const sessions = await driver.waitFor(
    "the cut-short sessions settled",
    `const rows = [...document.querySelectorAll('#booth-log .booth-session')];
     const of = (n) => rows.find((e) => e.querySelector('.booth-session-number').textContent === '#' + n);
     return of(3)?.dataset.status === 'cancelled' && of(4)?.dataset.status === 'cancelled'
       && [3, 4].map((n) => of(n).querySelector('.booth-session-line').textContent)`,
  );
  assert.deepEqual(sessions, ["1 photo · 0 prints", "1 photo · 0 prints"]);
  assert.equal(await driver.script("return document.querySelectorAll('#booth-log [data-interrupted]').length"), 0);
  await shot("11-started-again");
  assert.deepEqual(await driver.ok("booth_interrupted_runs"), []);
  assert.equal(await driver.ok("stop_booth"), false);
});
