// End to end in the real program: the guest screen of a running event on the
// one display of the X server. The window comes up over the whole display
// with the kiosk lock on, a wrong PIN leaves it up and the operator PIN takes
// it down. (The X server has no window manager, which would carry a user's
// close request to the window; the refusal is checked through the headless
// shell.)
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { Driver, freshHome } from "./webdriver.mjs";

const PROGRAM = process.env.BFX_PROGRAM;
const TITLE = "Movra Photobooth";

let home;
let driver;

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
  assert.ok(PROGRAM, "BFX_PROGRAM names the program");
  home = mkdtempSync(join(tmpdir(), "bfx-e2e-guest-"));
  driver = await Driver.start({ program: PROGRAM, env: { ...freshHome(home), BFX_SIMULATED_CAMERA: "1" } });
  await driver.waitFor(
    "the projects screen",
    "return !!document.querySelector('.projects-screen') && document.visibilityState === 'visible'",
  );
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
  const event = await driver.ok("create_booth_event", {
    name: "Party",
    date: "2026-12-19",
    settings: { countdown: 0, kiosk: true, source },
  });
  await driver.ok("set_booth_pin", { pin: "2468" });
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
  assert.equal(await driver.ok("close_guest_screen", { pin: "2468" }), false);
  await until("the guest window gone", () => guestWindows().length === 0);
  const after = await driver.ok("booth_state");
  assert.equal(after.guestOpen, false);
  assert.equal(after.kioskLocked, false);
  assert.equal(await driver.ok("stop_booth"), false);
  assert.equal((await driver.ok("booth_state")).running, false);
});
