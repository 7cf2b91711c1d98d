// The program as the README's first command starts it: the tree the suite
// tests is built with the program's own options (scripts/build-options.sh),
// so this is the program a photographer runs. On a fresh home its main window
// comes up on the display, draws the projects screen, and Quit ends the
// program within seconds, leaving no process behind.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { alive, startProgram } from "./webdriver.mjs";

const OUT = join(process.env.E2E_OUT ?? join(tmpdir(), "bfx-e2e"), "start");

let home;
let driver;
const log = [];

after(async () => {
  await driver?.quit();
  if (home) rmSync(home, { recursive: true, force: true });
});

// What the X server shows of a window, as packed RGB from ffmpeg's screen grab:
// the window on the display, not WebKit's own rendering of the page.
function grabWindow(id) {
  const geometry = execFileSync("xdotool", ["getwindowgeometry", "--shell", id], { encoding: "utf8" });
  const value = (key) => Number(new RegExp(`^${key}=(\\d+)`, "m").exec(geometry)[1]);
  const [x, y, width, height] = ["X", "Y", "WIDTH", "HEIGHT"].map(value);
  const rgb = execFileSync(
    "ffmpeg",
    [
      "-loglevel",
      "error",
      "-f",
      "x11grab",
      "-video_size",
      `${width}x${height}`,
      "-i",
      `${process.env.DISPLAY}+${x},${y}`,
    ].concat(["-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"]),
    { maxBuffer: 64 << 20 },
  );
  return { width, height, rgb };
}

test("a fresh home opens on the projects screen, and Quit ends the program", async () => {
  home = mkdtempSync(join(tmpdir(), "bfx-e2e-start-"));
  // A start takes a few seconds even on a loaded two-core machine.
  driver = await startProgram(home, { log: (line) => log.push(line), size: null, startTimeout: 60_000 });
  const [pid] = driver.browsers;
  assert.ok(pid, "the driver started the program");

  // The screen with its own words, not a blank page or an error text.
  const heading = await driver.waitFor(
    "the projects screen",
    "const s = document.querySelector('.projects-screen'); return s && s.innerText.trim().length > 20 && s.innerText",
  );
  assert.ok(!/error|failed/i.test(heading), `the projects screen reads normally: ${heading}`);
  mkdirSync(OUT, { recursive: true });
  writeFileSync(join(OUT, "projects.png"), await driver.screenshot());

  // The window is mapped on the display and what it shows there is drawn: a
  // page of text and controls has far more than a handful of colours.
  const [window] = execFileSync("xdotool", ["search", "--onlyvisible", "--pid", String(pid)], { encoding: "utf8" })
    .trim()
    .split("\n");
  assert.ok(window, "the program's window is on the display");
  const shown = grabWindow(window);
  assert.ok(shown.width >= 640 && shown.height >= 480, `window of ${shown.width} x ${shown.height}`);
  const colours = new Set();
  for (let at = 0; at < shown.rgb.length; at += 3 * 7) {
    colours.add((shown.rgb[at] << 16) | (shown.rgb[at + 1] << 8) | shown.rgb[at + 2]);
  }
  assert.ok(colours.size >= 32, `the window draws its screen (${colours.size} colours seen)`);

  // Quit as a photographer does: the program runs its exit and is gone.
  // Xvfb runs no window manager: the window is given the focus, then the keys are typed.
  execFileSync("xdotool", ["windowfocus", "--sync", window, "key", "--clearmodifiers", "ctrl+q"]);
  for (let waited = 0; waited < 15_000 && alive(pid); waited += 100) await sleep(100);
  assert.ok(!alive(pid), `the program ended after Quit (driver log: ${log.join("").slice(-2000)})`);
});
