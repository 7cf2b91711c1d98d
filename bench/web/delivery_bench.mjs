// The export dialog, card ingest and clips measured in the real window: the
// program under a virtual display, driven through WebKitWebDriver on a fresh
// home. Figures are measured in the page; nothing is asserted.
//
//   xvfb-run -a -s "-screen 0 1600x1000x24" node bench/web/delivery_bench.mjs \
//     --program build/test/app/brimcott_framesift [--samples 15] [--files 2000] [--json out.json]
//
// Measured: the export dialog's preview of a 24 MP photo, from the change of
// the watermark text to the new preview drawn; the ingest preview of a card
// of 2,000 files (cold: every file's capture read; warm: from the capture
// cache), as the page's call of `preview_ingest` and as the dialog's days
// drawn; a clip's start in the loupe, from the loupe showing it to the first
// frame playing; a scrub frame, from the pointer's move to the frame drawn.
import { execFileSync } from "node:child_process";
import {
  copyFileSync,
  mkdirSync,
  mkdtempSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { landscapeJpeg, makeClip } from "../../web/e2e/fixtures.mjs";
import { Driver, Keys, freshHome } from "../../web/e2e/webdriver.mjs";
import { option, stats } from "./common.mjs";

const PROGRAM = resolve(
  option("--program", "build/test/app/brimcott_framesift"),
);
const SAMPLES = Number(option("--samples", "15"));
const FILES = Number(option("--files", "2000"));
const JSON_OUT = option("--json", null);

const home = mkdtempSync(join(tmpdir(), "bfx-bench-delivery-"));
const cardRoot = mkdtempSync("/dev/shm/bfx-bench-card-");
const figures = {};

const call = (driver, command, args = {}) =>
  driver.asyncScript(
    `const done = arguments[arguments.length - 1];
     window.bfx.invoke(arguments[0], arguments[1]).then(v => done({ok: v}), e => done({error: String(e && e.message || e)}));`,
    command,
    args,
  );

async function idle(driver, projectId) {
  for (;;) {
    const status = await call(driver, "processing_status", { projectId });
    if (status.ok && !status.ok.running) return;
    await new Promise((r) => setTimeout(r, 300));
  }
}

// A shoot of three 24 MP photos and two clips; a card of FILES small photos.
const shoot = join(home, "Pictures", "Big");
mkdirSync(shoot, { recursive: true });
for (let k = 0; k < 3; k++)
  writeFileSync(join(shoot, `BIG_${k}.jpg`), landscapeJpeg(k, 6000, 4000, 90));
for (const name of ["c1.mp4", "c2.mp4"])
  makeClip(join(shoot, name), {
    size: "1920x1080",
    seconds: 6,
    codec: [
      "-c:v",
      "libx264",
      "-pix_fmt",
      "yuv420p",
      "-g",
      "25",
      "-c:a",
      "aac",
    ],
  });
const card = join(cardRoot, "mnt", "BENCH_CARD");
const dcim = join(card, "DCIM", "100BENCH");
mkdirSync(dcim, { recursive: true });
const one = join(home, "one.jpg");
writeFileSync(one, landscapeJpeg(1, 320, 213, 80));
execFileSync("exiftool", [
  "-q",
  "-overwrite_original",
  "-Make=Canon",
  "-Model=Canon EOS R5",
  "-DateTimeOriginal=2026:06:14 10:00:00",
  one,
]);
for (let i = 0; i < FILES; i++)
  copyFileSync(one, join(dcim, `IMG_${String(i + 1).padStart(4, "0")}.JPG`));
writeFileSync(
  join(cardRoot, "mountinfo"),
  `36 35 8:17 / ${card} rw,relatime shared:1 - vfat /dev/sdb1 rw\n`,
);

const driver = await Driver.start({
  program: PROGRAM,
  env: freshHome(home, {
    BFX_INGEST_MOUNTINFO: join(cardRoot, "mountinfo"),
    BFX_INGEST_CARD_ROOT: cardRoot,
  }),
  log: () => undefined,
});
try {
  await driver
    .cmd("POST", "/window/rect", { width: 1480, height: 960 })
    .catch(() => undefined);
  await driver.waitFor(
    "the projects screen",
    "return !!document.querySelector('.projects-screen')",
  );

  // --- Card ingest preview ---------------------------------------------------
  const source = (await call(driver, "list_ingest_sources")).ok[0].path;
  const options = (await call(driver, "get_ingest_settings")).ok.options;
  const timePreview = () =>
    driver.asyncScript(
      `const done = arguments[arguments.length - 1]; const t0 = performance.now();
       window.bfx.invoke('preview_ingest', {source: arguments[0], options: arguments[1]})
         .then(p => done([performance.now() - t0, p.days.reduce((n, d) => n + d.photos, 0)]), e => done([-1, String(e)]));`,
      source,
      options,
    );
  const [cold, counted] = await timePreview();
  const warm = [];
  for (let i = 0; i < SAMPLES; i++) warm.push((await timePreview())[0]);
  figures.ingestPreview = {
    files: counted,
    coldMs: Math.round(cold),
    warm: stats(warm),
  };
  // The dialog: opened, the card chosen at once, the days drawn.
  const drawn = [];
  for (let i = 0; i < Math.min(5, SAMPLES); i++) {
    const ms =
      await driver.asyncScript(`const done = arguments[arguments.length - 1];
      const t0 = performance.now();
      document.dispatchEvent(new KeyboardEvent('keydown', {key: 'K', ctrlKey: true, shiftKey: true, bubbles: true}));
      const look = () => document.querySelector('#ingest-preview .ingest-days') ? done(performance.now() - t0) : requestAnimationFrame(look);
      look();`);
    drawn.push(ms);
    await driver.keys(Keys.Escape);
    await driver.waitFor(
      "closed",
      "return !document.querySelector('#ingest-dialog')",
    );
  }
  figures.ingestDialogDays = stats(drawn);

  // --- Export dialog preview -------------------------------------------------
  await driver.type("#folder-path", shoot);
  await driver.waitFor(
    "enabled",
    "return !document.querySelector('#create-from-folder').disabled",
  );
  await driver.click("#create-from-folder");
  await driver.waitFor(
    "the library",
    "return document.querySelectorAll('.cell').length === 5",
  );
  await idle(driver, 1);
  const ids = (
    await call(driver, "query_photo_ids", {
      projectId: 1,
      query: {
        section: "all",
        sort: "fileName",
        descending: false,
        filter: {},
      },
    })
  ).ok;
  await call(driver, "set_decision", {
    ids: ids.slice(0, 3),
    decision: "pick",
    toggle: false,
  });
  await driver.script("window.__bfxEvent('menu', 'export')");
  await driver.waitFor(
    "the dialog",
    "return !!document.querySelector('#export-rendered')",
  );
  await driver.click("#export-rendered");
  await driver.waitFor(
    "the first preview",
    "return document.querySelector('#export-preview')?.complete === true",
    { timeout: 30_000 },
  );
  const previews = [];
  for (let i = 0; i < SAMPLES; i++) {
    const ms = await driver.asyncScript(
      `const done = arguments[arguments.length - 1];
       const field = document.querySelector('#export-watermark-text');
       const before = document.querySelector('#export-preview').src;
       const t0 = performance.now();
       field.value = '© Bench ' + arguments[0]; field.dispatchEvent(new Event('input', {bubbles: true}));
       const look = () => {
         const img = document.querySelector('#export-preview');
         if (img && img.src !== before && img.complete) requestAnimationFrame(() => done(performance.now() - t0));
         else requestAnimationFrame(look);
       };
       look();`,
      i,
    );
    previews.push(ms);
  }
  // The dialog waits 120 ms after the last change before it asks: part of the figure.
  figures.exportPreview = stats(previews);
  await driver.keys(Keys.Escape);
  await driver.waitFor(
    "closed",
    "return !document.querySelector('#export-dialog')",
  );

  // --- Clips -----------------------------------------------------------------
  const clips = await driver.script(
    "return [...document.querySelectorAll('.cell')].filter(c => c.querySelector('.clip-duration')).map(c => c.dataset.index)",
  );
  const starts = [];
  for (let i = 0; i < Math.min(8, SAMPLES); i++) {
    // Each opening starts a fresh player, on the two clips in turn.
    await driver.click(`.cell[data-index="${clips[i % clips.length]}"]`);
    await driver.script("window.__bfxEvent('menu', 'openViewer')");
    const ms = await driver.waitFor(
      "the clip playing",
      "return document.querySelector('#clip-video')?.dataset.startedMs ?? false",
      { timeout: 20_000 },
    );
    starts.push(Number(ms));
    if (i + 1 < Math.min(8, SAMPLES)) {
      await driver.keys(Keys.Escape);
      await driver.waitFor(
        "the grid",
        "return !document.querySelector('#loupe')",
      );
    }
  }
  figures.clipStart = stats(starts);
  await driver.waitFor(
    "the strip",
    "return !!document.querySelector('#clip-timeline')",
  );
  // The strip's picture is fetched with the first hover; the moves after are measured.
  await driver.script(
    `const line = document.querySelector('#clip-timeline'); const box = line.getBoundingClientRect();
     line.dispatchEvent(new MouseEvent('mousemove', {bubbles: true, clientX: box.left + 5, clientY: box.top + 5}));`,
  );
  await new Promise((r) => setTimeout(r, 1000));
  const scrubs = [];
  for (let i = 0; i < SAMPLES * 2; i++) {
    const ms = await driver.asyncScript(
      `const done = arguments[arguments.length - 1];
       const line = document.querySelector('#clip-timeline'); const box = line.getBoundingClientRect();
       const before = document.querySelector('#clip-scrub')?.dataset.frame;
       const x = box.left + box.width * ((arguments[0] * 7) % 16 + 0.5) / 16;
       const t0 = performance.now();
       line.dispatchEvent(new MouseEvent('mousemove', {bubbles: true, clientX: x, clientY: box.top + 5}));
       const look = () => {
         const shown = document.querySelector('#clip-scrub')?.dataset.frame;
         if (shown !== undefined && shown !== before) requestAnimationFrame(() => done(performance.now() - t0));
         else requestAnimationFrame(look);
       };
       look();`,
      i + 1,
    );
    scrubs.push(ms);
  }
  figures.scrubFrame = stats(scrubs);
} finally {
  await driver.quit();
  rmSync(home, { recursive: true, force: true });
  rmSync(cardRoot, { recursive: true, force: true });
}

console.log(JSON.stringify(figures, null, 2));
if (JSON_OUT) writeFileSync(JSON_OUT, JSON.stringify(figures, null, 2));
