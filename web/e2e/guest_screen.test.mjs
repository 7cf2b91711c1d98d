// End to end in the real program: the guest screen of a running event on the
// one display of the X server. The window comes up over the whole display
// with the kiosk lock on, a wrong PIN leaves it up and the operator PIN takes
// it down: through the command, then on the screen's own PIN pad from the
// keyboard and by taps, in English and Indonesian, with the lock-out after
// five wrong PINs and the recovery code. A guest's session shows the
// layouts at the screen's size and ends with a download code; that code and
// the remote control's codes in the operator's window are read from
// screenshots and must give the links the screens name.
// (The X server has no window manager, which would carry a user's close
// request to the window; the refusal is checked through the headless shell.)
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { guestTextsNow } from "./guest-texts.mjs";
import { Keys, onThisMachine, startProgram } from "./webdriver.mjs";

const OUT = process.env.E2E_OUT ?? join(tmpdir(), "bfx-e2e");
const TITLE = "Movra Photobooth";
const PIN = "2468";

let home;
let driver;
let mainWindow;
let recovery;
let event;

async function shot(name) {
  mkdirSync(OUT, { recursive: true });
  writeFileSync(join(OUT, `guest-screen-${name}.png`), await driver.drawnScreenshot());
}

// Two frames drawn: a pad that has just appeared has its keys by then.
const settle = () => driver.settle();

const guestWindows = () => {
  try {
    return execFileSync("xdotool", ["search", "--onlyvisible", "--name", `^${TITLE}$`], { encoding: "utf8" })
      .trim()
      .split("\n")
      .filter(Boolean);
  } catch {
    return [];
  }
};
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const LOCK_OUT_MS = 8_000;
async function until(what, check, timeout = 20_000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await pause(200);
  }
}
before(async () => {
  home = mkdtempSync(join(tmpdir(), "bfx-e2e-guest-"));
  // The PIN lock-out lasts LOCK_OUT_MS instead of the program's 30 seconds
  // (the in-process tests hold the 30 seconds, on a clock they move).
  driver = await startProgram(home, {
    env: { BFX_SIMULATED_CAMERA: "1", BFX_TEST_PIN_LOCK_OUT_MS: String(LOCK_OUT_MS) },
    size: null,
  });
  mainWindow = await driver.cmd("GET", "/window");
});

after(async () => {
  await driver?.quit();
  if (home) rmSync(home, { recursive: true, force: true });
});

test("the guest screen covers the display and leaves the kiosk lock with the PIN", async () => {
  const displays = await driver.ok("list_displays");
  assert.equal(displays.length, 1);
  assert.equal(displays[0].hasMainWindow, true);
  assert.deepEqual([displays[0].width, displays[0].height], [1600, 1000]);

  const source = { kind: "camera", driver: "simulated", cameraId: null, model: null };
  event = await driver.ok("create_booth_event", {
    name: "Party",
    date: "2026-12-19",
    settings: {
      countdown: 0,
      kiosk: true,
      source,
      template: "strip-3",
      templates: ["strip-3", "4r-3up"],
      download: { enabled: true, via: "wifi", wifiName: "Booth", wifiPassword: null },
    },
  });
  recovery = await driver.ok("set_booth_pin", { pin: PIN });
  // Shown in groups of four; the pad takes its twelve digits.
  assert.match(recovery, /^[0-9]{4}-[0-9]{4}-[0-9]{4}$/);
  await driver.ok("start_booth", { eventId: event.id });
  await driver.ok("open_guest_screen");
  const [window] = await until("the guest window", () => guestWindows());
  const geometry = await until("its place and size", () => {
    const text = execFileSync("xdotool", ["getwindowgeometry", "--shell", window], { encoding: "utf8" });
    const values = Object.fromEntries(
      text
        .trim()
        .split("\n")
        .map((line) => line.split("=")),
    );
    return Number(values.WIDTH) === 1600 && Number(values.HEIGHT) === 1000 ? values : null;
  });
  assert.equal(Number(geometry.X), 0);
  assert.equal(Number(geometry.Y), 0);
  assert.equal((await driver.ok("booth_state")).kioskLocked, true);

  await assert.rejects(driver.invoke("close_guest_screen", { pin: "1357" }), /That PIN is not correct\./);
  assert.equal(guestWindows().length, 1, "a wrong PIN leaves the guest screen up");
  assert.equal(await driver.ok("close_guest_screen", { pin: PIN }), false);
  await until("the guest window gone", () => guestWindows().length === 0);
  const after = await driver.ok("booth_state");
  assert.equal(after.guestOpen, false);
  assert.equal(after.kioskLocked, false);
});

// Opens the guest screen from the operator's window and goes to it.
async function openGuest() {
  await driver.cmd("POST", "/window", { handle: mainWindow });
  await driver.ok("open_guest_screen");
  await until("the guest window", () => guestWindows().length === 1);
  let guest;
  for (const end = Date.now() + 20_000; !guest;) {
    guest = (await driver.cmd("GET", "/window/handles")).find((h) => h !== mainWindow);
    if (!guest && Date.now() > end) throw new Error("the guest window has no handle");
    if (!guest) await pause(200);
  }
  await driver.cmd("POST", "/window", { handle: guest });
  await driver.waitFor(
    "the guest screen waiting",
    "return document.querySelector('#guest-screen')?.dataset.phase === 'idle' && document.visibilityState === 'visible'",
  );
  await settle();
}

// The key or tap that takes the window down: the driver may find the window
// gone before it has finished its own step.
const lastInGuest = (work) =>
  work().catch((error) => {
    if (!/no such window/.test(error.message)) throw error;
  });

// The window went with the right PIN: back to the operator's window.
async function guestGone() {
  await until("the guest window gone", () => guestWindows().length === 0);
  await driver.cmd("POST", "/window", { handle: mainWindow });
  const state = await driver.ok("booth_state");
  assert.equal(state.guestOpen, false);
  assert.equal(state.kioskLocked, false);
  assert.equal(state.running, true, "leaving the guest screen does not stop the event");
}

const padError = () =>
  driver.script("return document.querySelector('#guest-pin-error:not([hidden])')?.textContent ?? null");
const typedLength = () => driver.script("return +document.querySelector('#guest-pin-dots').dataset.length");
const chosen = () => driver.script("return document.querySelector('.guest-choice.on')?.dataset.template");

test("the guest screen's PIN pad from the keyboard: a wrong PIN, Escape, then the PIN takes it down", async () => {
  await openGuest();
  assert.equal(await chosen(), "strip-3");
  // The layouts are drawn at the most the screen gives them: 38 % of its
  // 1000 pixels' height (more than 22 % of its 1600 pixels' width).
  const sizes = await driver.waitFor(
    "the layouts drawn",
    `const imgs = [...document.querySelectorAll('#guest-choices .guest-choice img')];
     return imgs.length === 2 && imgs.every(i => i.complete && i.naturalWidth > 0)
       && imgs.map(i => [i.closest('.guest-choice').dataset.template, i.naturalWidth, i.naturalHeight])`,
  );
  assert.deepEqual(sizes, [
    ["strip-3", 127, 380],
    ["4r-3up", 253, 380],
  ]);
  // A guest's session to its end: the thanks screen's code, read from the
  // window's screenshot, is the download address the screen names.
  await driver.keys(Keys.Enter);
  await driver.waitFor("the review", "return document.querySelector('#guest-screen').dataset.phase === 'review'", {
    timeout: 60_000,
  });
  await driver.keys(Keys.Enter);
  const url = await driver.waitFor(
    "the thanks screen's code",
    "return document.querySelector('#guest-qr')?.dataset.url",
    {
      timeout: 30_000,
    },
  );
  assert.match(url, /^http:\/\/[0-9.]+:[0-9]+\/s\/[A-Za-z0-9_-]+$/);
  mkdirSync(OUT, { recursive: true });
  const thanks = join(OUT, "guest-screen-thanks-code.png");
  writeFileSync(thanks, await driver.drawnScreenshot());
  assert.equal(execFileSync("zbarimg", ["--raw", "-q", thanks], { encoding: "utf8" }).trim(), url);
  // A guest who comes back to the choice sees the layouts at once: they are
  // not drawn again for each session.
  await driver.keys(Keys.Enter);
  const blanks = await driver.waitFor(
    "the choice again",
    `return document.querySelector('#guest-screen').dataset.phase === 'idle'
       && [document.querySelectorAll('.guest-choice-blank').length]`,
  );
  assert.deepEqual(blanks, [0]);
  await driver.keys([Keys.Control, Keys.Shift, "l"]);
  await driver.waitFor("the PIN pad", "return document.querySelector('#guest-pin')?.dataset.locked === '1'");
  await settle();
  assert.equal(
    await driver.script("return document.querySelector('#guest-pin-title').textContent"),
    "Leave the guest screen",
  );
  // The digits go to the pad, not to the layouts the guest chooses by number.
  await driver.keys("2", "1", "3", "5", "7", Keys.Backspace);
  assert.equal(await typedLength(), 4);
  assert.equal(await chosen(), "strip-3");
  assert.equal(
    await driver.script("return document.querySelector('#guest-pin').textContent.includes('2135')"),
    false,
    "the PIN is not shown",
  );
  await shot("01-pad");
  assert.deepEqual(await guestTextsNow(driver), [], "the pad reads from a step back too");
  await driver.keys(Keys.Enter);
  await driver.waitFor("the wrong PIN's message", "return !!document.querySelector('#guest-pin-error:not([hidden])')");
  assert.equal(await padError(), "That PIN is not correct.");
  assert.equal(await typedLength(), 0, "a wrong PIN is emptied");
  assert.equal(guestWindows().length, 1);
  await driver.keys(Keys.Escape);
  await driver.waitFor("the pad closed", "return !document.querySelector('#guest-pin')");
  assert.equal(
    await driver.script("return document.querySelector('#guest-screen').dataset.phase"),
    "idle",
    "Escape on the pad is not the guest's",
  );
  // Open again: what was typed and the message are gone.
  await driver.keys([Keys.Control, Keys.Shift, "l"]);
  await driver.waitFor("the PIN pad again", "return !!document.querySelector('#guest-pin')");
  await settle();
  assert.equal(await typedLength(), 0);
  assert.equal(await padError(), null);
  await driver.keys(...PIN);
  await lastInGuest(() => driver.keys(Keys.Enter));
  await guestGone();
});

test("the running event's remote control QR codes give its links", async () => {
  await driver.keys([Keys.Control, Keys.Shift, "b"]);
  await driver.waitFor("the running event", "return !!document.querySelector('#booth-running')");
  await driver.click("#booth-remote-start");
  const links = await driver.waitFor(
    "the remote control's links",
    `const links = [...document.querySelectorAll('.booth-remote-link')];
     return links.length > 0 && links.map(l => l.querySelector('code').textContent)`,
  );
  for (const link of links) assert.match(link, /^http:\/\/[0-9.]+:[0-9]+\/r\/[A-Za-z0-9_-]+$/);
  await shot("02-remote");
  const codes = await driver.script("return document.querySelectorAll('.booth-remote-link .booth-remote-qr').length");
  assert.equal(codes, links.length, "one code per link");
  // The codes as the screen draws them, read from a screenshot of the window
  // by a QR reader of its own: every code there is one of the links, each once.
  await driver.script("document.querySelector('#booth-remote').scrollIntoView({block: 'center'})");
  const png = join(OUT, "guest-screen-remote-codes.png");
  mkdirSync(OUT, { recursive: true });
  writeFileSync(png, await driver.drawnScreenshot());
  const read = execFileSync("zbarimg", ["--raw", "-q", png], { encoding: "utf8" }).trim().split("\n").sort();
  assert.deepEqual(read, [...links].sort());
  // The link answers: the site's PIN page, asked of this machine.
  const page = await fetch(onThisMachine(links[0]));
  assert.equal(page.status, 200);
  await driver.script("document.querySelector('#booth-view').focus()");
  await driver.keys(Keys.Escape);
  await driver.waitFor("the events view closed", "return !document.querySelector('#booth-view')");
});

test("the PIN pad by taps in Indonesian: wrong PINs, the lock-out, then the PIN", async () => {
  await driver.cmd("POST", "/window", { handle: mainWindow });
  await driver.switchLanguage("id");
  await openGuest();
  await driver.click("#guest-leave");
  await driver.waitFor("the PIN pad", "return !!document.querySelector('#guest-pin')");
  assert.equal(
    await driver.script("return document.querySelector('#guest-pin-title').textContent"),
    "Keluar dari layar tamu",
  );
  const tap = async (digits) => {
    for (const d of digits) await driver.click(`#guest-pin [data-key="${d}"]`);
  };
  assert.equal(await driver.script("return document.querySelector('#guest-pin-ok').disabled"), true);
  await tap("13");
  await driver.click("#guest-pin-back");
  assert.equal(await typedLength(), 1);
  for (let wrong = 1; wrong <= 4; wrong++) {
    await tap(wrong === 1 ? "357" : "1357");
    await driver.click("#guest-pin-ok");
    await driver.waitFor(
      `wrong PIN ${wrong} answered`,
      "return !!document.querySelector('#guest-pin-error:not([hidden])')",
    );
    assert.equal(await padError(), "PIN tersebut salah.");
    // The next digit clears the message.
    await tap("1");
    assert.equal(await padError(), null);
    await driver.click("#guest-pin-back");
  }
  // The fifth wrong PIN starts the lock-out: the pad counts it down and
  // takes no digit, the right PIN neither, until it is over.
  await tap("1357");
  await driver.click("#guest-pin-ok");
  await driver.waitFor(
    "the lock-out",
    "return document.querySelector('#guest-pin-error:not([hidden])')?.textContent.startsWith('Terlalu')",
  );
  const lockOutText = /^Terlalu banyak PIN yang salah\. Tunggu (\d+) detik lalu coba lagi\.$/;
  assert.match(await padError(), lockOutText);
  assert.equal(await driver.script("return document.querySelector('#guest-pin [data-key=\"2\"]').disabled"), true);
  await driver.keys(...PIN, Keys.Enter);
  assert.equal(await typedLength(), 0, "no digit is taken while it lasts");
  assert.equal(guestWindows().length, 1, "even the right PIN waits");
  // The pad counts down what the booth says is left of the short lock-out.
  const counted = LOCK_OUT_MS / 1000 - 2;
  await driver.waitFor(
    "the count down",
    `return +document.querySelector('#guest-pin-error').dataset.wait <= ${counted}`,
  );
  const [, left] = (await padError()).match(lockOutText);
  assert.ok(+left >= 1 && +left <= counted, `${left} seconds left`);
  await shot("03-lock-out");
  await driver.waitFor("the lock-out over", "return document.querySelector('#guest-pin-error').hidden", {
    timeout: LOCK_OUT_MS + 5_000,
  });
  assert.equal(await driver.script("return document.querySelector('#guest-pin [data-key=\"2\"]').disabled"), false);
  await tap(PIN);
  await lastInGuest(() => driver.click("#guest-pin-ok"));
  await guestGone();
});

test("the recovery code typed on the pad takes the screen down and removes the PIN", async () => {
  await openGuest();
  await driver.keys([Keys.Control, Keys.Shift, "l"]);
  await driver.waitFor("the PIN pad", "return !!document.querySelector('#guest-pin')");
  await settle();
  await driver.keys(...recovery.replaceAll("-", ""), "9"); // a thirteenth digit is not taken
  assert.equal(await typedLength(), 12);
  await lastInGuest(() => driver.keys(Keys.Enter));
  await guestGone();
  assert.equal((await driver.ok("booth_preferences")).hasPin, false);
});

test("without the kiosk lock the pad only asks whether to close", async () => {
  await driver.cmd("POST", "/window", { handle: mainWindow });
  assert.equal(await driver.ok("stop_booth"), false);
  const open = await driver.ok("create_booth_event", {
    name: "Open Day",
    date: "2026-12-20",
    settings: {
      countdown: 0,
      kiosk: false,
      source: { kind: "camera", driver: "simulated", cameraId: null, model: null },
    },
  });
  await driver.ok("start_booth", { eventId: open.id });
  await openGuest();
  await driver.click("#guest-leave");
  await driver.waitFor("the question", "return document.querySelector('#guest-pin')?.dataset.locked === '0'");
  assert.equal(
    await driver.script("return document.querySelector('#guest-pin-title').textContent"),
    "Tutup layar tamu?",
  );
  assert.equal(await driver.script("return document.querySelectorAll('#guest-pin [data-key]').length"), 0, "no digits");
  await shot("04-close-question");
  await driver.click("#guest-pin-cancel");
  await driver.waitFor("the question gone", "return !document.querySelector('#guest-pin')");
  assert.equal(guestWindows().length, 1);
  await driver.click("#guest-leave");
  await driver.waitFor("the question again", "return !!document.querySelector('#guest-pin-close')");
  await lastInGuest(() => driver.click("#guest-pin-close"));
  await guestGone();
  assert.equal(await driver.ok("stop_booth"), false);
  assert.equal((await driver.ok("booth_state")).running, false);
});
