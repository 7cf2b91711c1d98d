// Clips play in the real program's window: WebKitWebDriver starts
// brimcott_framesift (automation mode) on a fresh home under a virtual
// display, a project is made from a folder of clips made by the ffmpeg
// command, and each clip plays to its end in a <video> from the loopback
// route the shell names in window.__bfxMediaBase.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { Driver, freshHome } from "./webdriver.mjs";

const PROGRAM = process.env.BFX_PROGRAM;

let home;
let folder;
let driver;
const log = [];

function clip(name, args) {
  execFileSync("ffmpeg", [
    "-nostdin",
    "-v",
    "error",
    "-y",
    "-f",
    "lavfi",
    "-i",
    "testsrc2=size=320x240:rate=25",
    "-f",
    "lavfi",
    "-i",
    "sine=sample_rate=48000",
    "-t",
    "2",
    ...args,
    join(folder, name),
  ]);
}

// Runs a command through the page's bridge.
const invoke = (command, args) =>
  driver.asyncScript(
    "const done = arguments[arguments.length - 1]; window.bfx.invoke(arguments[0], arguments[1])" +
      ".then(v => done({ok: v}), e => done({error: String(e && e.message || e)}));",
    command,
    args,
  );

before(async () => {
  assert.ok(PROGRAM, "BFX_PROGRAM names the program");
  home = mkdtempSync(join(tmpdir(), "bfx-e2e-play-"));
  folder = join(home, "Videos", "Clips");
  mkdirSync(folder, { recursive: true });
  clip("a.mp4", ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"]);
  clip("b.m2ts", ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-an"]);
  const env = freshHome(home);
  driver = await Driver.start({ program: PROGRAM, env, log: (line) => log.push(line) });
});

after(async () => {
  await driver?.quit();
  if (home) rmSync(home, { recursive: true, force: true });
});

test("an MP4 and an m2ts play to their end from the loopback route", async () => {
  await driver.waitFor("the projects screen", "return !!document.querySelector('.projects-screen')");
  const base = await driver.waitFor("the media address", "return window.__bfxMediaBase");
  assert.match(base, /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{64}\/$/);
  const made = await invoke("create_project_from_folders", { paths: [folder] });
  assert.ok(made.ok, JSON.stringify(made));
  const project = made.ok.project;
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
