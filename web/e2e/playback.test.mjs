// Clips play in the real program's window: WebKitWebDriver starts
// brimcott_framesift (automation mode) on a fresh home under a virtual
// display, a project is made from a folder of clips made by the ffmpeg
// command, and each clip plays to its end in a <video> from the loopback
// route the shell names in window.__bfxMediaBase. Then the clip is opened in
// the loupe as a photographer would: it plays, the scrub strip follows the
// pointer, the waveform shows its sound, a range is marked from the keyboard
// and exported through the save dialog (xdotool answers it), in English and
// Indonesian. Screenshots go to E2E_OUT.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { answerChooser } from "./fixtures-dialogs.mjs";
import { makeClip } from "./fixtures.mjs";
import { Keys, startProgram } from "./webdriver.mjs";

const OUT = join(process.env.E2E_OUT ?? join(tmpdir(), "bfx-e2e"), "clips");

let home;
let folder;
let driver;
let project;
const log = [];

async function shot(name) {
  mkdirSync(OUT, { recursive: true });
  await new Promise((resolve) => setTimeout(resolve, 250));
  writeFileSync(join(OUT, `${name}.png`), await driver.screenshot());
}

const clip = (name, codec) => makeClip(join(folder, name), { codec });

// Runs a command through the page's bridge.
const invoke = (command, args) => driver.invoke(command, args);

before(async () => {
  home = mkdtempSync(join(tmpdir(), "bfx-e2e-play-"));
  folder = join(home, "Videos", "Clips");
  mkdirSync(folder, { recursive: true });
  clip("a.mp4", ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"]);
  clip("b.m2ts", ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-an"]);
  driver = await startProgram(home, { log: (line) => log.push(line), size: null });
});

after(async () => {
  await driver?.quit();
  if (home) rmSync(home, { recursive: true, force: true });
});

test("an MP4 and an m2ts play to their end from the loopback route", async () => {
  const base = await driver.waitFor("the media address", "return window.__bfxMediaBase");
  assert.match(base, /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{64}\/$/);
  const made = await invoke("create_project_from_folders", { paths: [folder] });
  assert.ok(made.ok, JSON.stringify(made));
  project = made.ok.project;
  for (;;) {
    const status = await invoke("processing_status", { projectId: project.id });
    if (status.ok && !status.ok.running) break;
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  // A fresh catalog numbers the two clips 1 and 2. Now and then the window's
  // first player stays at 0 with every byte loaded (WebKitGTK's GStreamer
  // player under Xvfb); a clip that has not ended after 10 s is played once
  // more in a new element, and the stall is reported beside the result.
  const play = (id) =>
    driver.asyncScript(
      `
      const done = arguments[arguments.length - 1];
      const video = document.createElement("video");
      video.muted = true;
      video.addEventListener("ended", () => done("ended " + video.duration.toFixed(1)));
      video.addEventListener("error", () => done("error " + (video.error && video.error.code)));
      setTimeout(() => {
        const where = "stalled at " + video.currentTime + " (ready " + video.readyState + ")";
        video.pause();
        video.remove();
        done(where);
      }, 10000);
      video.src = window.__bfxMediaBase + "video/" + arguments[0] + "/" + arguments[1];
      document.body.appendChild(video);
      video.play().catch(e => done("play refused: " + e));`,
      project.uuid,
      id,
    );
  for (const id of [1, 2]) {
    let outcome = await play(id);
    if (String(outcome).startsWith("stalled")) {
      log.push(`clip ${id} ${outcome}; played again\n`);
      outcome = await play(id);
    }
    assert.match(String(outcome), /^ended 2\.\d$/, `clip ${id}: ${outcome}\n${log.slice(-20).join("")}`);
  }
});

test("in the loupe a clip plays, scrubs, shows its sound, and its marked part is exported", async () => {
  await driver.click(`.project-row[data-project="${project.name}"] .open`);
  await driver.waitFor("the clip cards", "return document.querySelectorAll('.cell .clip-duration').length === 2");
  assert.equal(await driver.script("return document.querySelector('.cell .clip-duration').textContent"), "0:02");
  await driver.click('.cell[data-index="0"]');
  await driver.keys(Keys.Enter);
  await driver.waitFor("the clip playing", "return !!document.querySelector('#clip-video')?.dataset.startedMs", {
    timeout: 20_000,
  });
  await driver.waitFor("the waveform", "return +document.querySelector('#clip-waveform').dataset.bars > 0");
  // The pointer over the timeline shows the strip's frame under it.
  await driver.script(
    `const line = document.querySelector('#clip-timeline').getBoundingClientRect();
     document.querySelector('#clip-timeline').dispatchEvent(new MouseEvent('mousemove',
       {bubbles: true, clientX: line.left + line.width * 0.8, clientY: line.top + 10}));`,
  );
  await driver.waitFor("the scrub frame", "return document.querySelector('#clip-scrub')?.dataset.frame === '12'");
  await shot("01-clip-playing");
  // Marks from the keyboard, kept in the catalog.
  await driver.script("const v = document.querySelector('#clip-video'); v.pause(); v.currentTime = 0.5;");
  await driver.keys([Keys.Shift, "i"]);
  await driver.waitFor("the in mark", "return document.querySelector('#clip-marks').dataset.in === '500'");
  await driver.script("document.querySelector('#clip-video').currentTime = 1.5;");
  await driver.keys([Keys.Shift, "o"]);
  await driver.waitFor("the out mark", "return document.querySelector('#clip-marks').dataset.out === '1500'");
  const info = await invoke("video_info", { photoId: 1 });
  assert.equal(info.ok.markInMs, 500);
  assert.equal(info.ok.markOutMs, 1500);
  await shot("02-clip-marked");
  await driver.keys([Keys.Shift, "e"]);
  const part = join(home, "part.mp4");
  await answerChooser("Export the marked part", part);
  await driver.waitFor(
    "the part saved",
    "return [...document.querySelectorAll('.toast')].some(t => t.textContent.includes('part.mp4'))",
    {
      timeout: 30_000,
    },
  );
  const seconds = Number(
    execFileSync("ffprobe", ["-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", part], {
      encoding: "utf8",
    }),
  );
  assert.ok(seconds > 0.7 && seconds < 1.6, `the part lasts the marked second (${seconds} s)`);
  // In Indonesian.
  await driver.click("#settings-button");
  await driver.click("#lang-id");
  await driver.click("#preferences header .button");
  await driver.waitFor("Indonesian", "return document.querySelector('#clip-mark-in')?.textContent === 'Tanda masuk'");
  await shot("03-clip-id");
});
