// A shoot imported in the real program's window, watched as a photographer
// watches it: the files' times on disk are not the order the photos were
// taken in, so the grid takes the capture order once the thumbnails have
// read it and never re-sorts when the run ends, while the photo the
// photographer clicked stays where it is on screen; the status line then
// counts the files that could not be read as the Problems section does (a
// healthy clip is neither hashed nor analysed and is no problem), in both
// languages. Every step leaves a screenshot in E2E_OUT.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, rmSync, utimesSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { landscapeJpeg, makeClip } from "./fixtures.mjs";
import { startProgram } from "./webdriver.mjs";

const OUT = join(process.env.E2E_OUT ?? join(tmpdir(), "bfx-e2e"), "import");
const PHOTOS = 90;

let home;
let folder;
let driver;
const log = [];

async function shot(name) {
  mkdirSync(OUT, { recursive: true });
  writeFileSync(join(OUT, `${name}.png`), await driver.screenshot());
}

const name = (i) => `DSC_${String(1001 + i).padStart(4, "0")}.jpg`;

before(async () => {
  home = mkdtempSync(join(tmpdir(), "bfx-e2e-import-"));
  folder = join(home, "Pictures", "Garden Party");
  mkdirSync(folder, { recursive: true });
  for (let i = 0; i < PHOTOS; i++) writeFileSync(join(folder, name(i)), landscapeJpeg(i, 480, 320));
  // Taken an hour apart in name order (no two make a burst)...
  const files = readdirSync(folder).map((f) => join(folder, f));
  execFileSync("exiftool", ["-q", "-overwrite_original", "-DateTimeOriginal=2026:06:14 08:00:00", ...files]);
  execFileSync("exiftool", [
    "-q",
    "-overwrite_original",
    "-fileorder",
    "FileName",
    "-DateTimeOriginal+<${filesequence}:0:0",
    ...files,
  ]);
  // ...and copied off the card in another order: the second half first.
  const copied = Date.parse("2026-12-01T10:00:00Z") / 1000;
  for (let i = 0; i < PHOTOS; i++) {
    const at = copied + ((i + PHOTOS / 2) % PHOTOS) * 60;
    utimesSync(join(folder, name(i)), at, at);
  }
  // A healthy clip and a file that is no picture, both last by their times.
  makeClip(join(folder, "MVI_0001.mp4"));
  writeFileSync(join(folder, "DSC_0999.jpg"), "not a picture at all");
  const later = Date.parse("2030-01-01T00:00:00Z") / 1000;
  utimesSync(join(folder, "MVI_0001.mp4"), later, later);
  utimesSync(join(folder, "DSC_0999.jpg"), later + 60, later + 60);
  driver = await startProgram(home, { env: { TZ: "UTC" }, log: (line) => log.push(line), shot });
});

after(async () => {
  await driver?.quit();
  if (home) rmSync(home, { recursive: true, force: true });
});

// Every 40 ms: where each drawn photo stands, the place on screen of the
// photo in window.__clicked, and whether the run goes on.
const SAMPLER = `
  window.__samples = [];
  clearInterval(window.__sampler);
  window.__sampler = setInterval(() => {
    const grid = document.querySelector('#grid');
    const cells = [...document.querySelectorAll('.cell')];
    const clicked = window.__clicked && document.querySelector('.cell[data-id="' + window.__clicked + '"]');
    window.__samples.push({
      places: Object.fromEntries(cells.map((c) => [c.dataset.id, +c.dataset.index])),
      running: document.querySelector('#progress')?.dataset.running ?? null,
      top: clicked ? Math.round(clicked.getBoundingClientRect().top - grid.getBoundingClientRect().top) : null,
    });
  }, 40);`;

// The samples from the start of a run to 2.5 s after its end (the list asked
// again when a run ends would show a late order by then), and the index of
// the first sample after the end. A short run can start and end between two
// progress events, so the window may never show it running: then the end is
// when the engine says it is idle and `done` holds.
async function watchRun(done) {
  const deadline = Date.now() + 180_000;
  let ended = -1;
  for (;;) {
    const seen = await driver.script(
      `const s = window.__samples; const i = s.findIndex((x) => x.running === '1');
       const j = i < 0 ? -1 : s.findIndex((x, k) => k > i && x.running === '0');
       return { ended: j, length: s.length };`,
    );
    if (seen.ended > 0) {
      ended = seen.ended;
      break;
    }
    const status = await driver.ok("processing_status", { projectId: 1 });
    if (!status?.running && (await done())) {
      ended = seen.length;
      break;
    }
    assert.ok(Date.now() < deadline, "the run ends");
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  await new Promise((resolve) => setTimeout(resolve, 2500));
  const samples = await driver.script("clearInterval(window.__sampler); return window.__samples;");
  assert.ok(samples.length > ended, "samples after the run's end");
  return { samples, ended };
}

// The project's photos in capture order: ids and names.
async function listed() {
  const ids = await driver.ok("query_photo_ids", {
    projectId: 1,
    query: { section: "all", sort: "captureTime", descending: false, filter: {} },
  });
  const cards = new Map((await driver.ok("get_photo_cards", { ids })).map((c) => [c.id, c]));
  return { ids, names: ids.map((id) => cards.get(id).fileName) };
}

// No drawn photo changes its place after the run's end.
function assertNoLateMove(samples, ended, ids) {
  const final = Object.fromEntries(ids.map((id, index) => [id, index]));
  for (const [n, s] of samples.slice(ended).entries()) {
    for (const [id, index] of Object.entries(s.places)) {
      assert.equal(index, final[id], `photo ${id} in its final place ${n * 40} ms after the run ended`);
    }
  }
}

test("the grid takes the capture order as the thumbnails read it, not when the run ends", async () => {
  await driver.waitFor(
    "the projects screen",
    "return !!document.querySelector('.projects-screen') && document.visibilityState === 'visible'",
  );
  await driver.script(SAMPLER);
  await driver.createProjectFrom(folder);
  const { samples, ended } = await watchRun(async () => (await listed()).ids.length >= PHOTOS);
  await shot("01-imported");
  const { ids, names } = await listed();
  assert.deepEqual(
    names.filter((n) => n.startsWith("DSC_1")),
    Array.from({ length: PHOTOS }, (_, i) => name(i)),
    "the capture order",
  );
  assertNoLateMove(samples, ended, ids);
});

test("a photo whose capture time changes moves in the list while the one clicked stays where it is on screen", async () => {
  // The third photo is clicked; then its file gets another capture time
  // (in the middle of the shoot) and the folder is scanned again.
  const before = await listed();
  const clicked = String(before.ids[2]);
  await driver.script(`window.__clicked = ${JSON.stringify(clicked)};`);
  await driver.click(`.cell[data-id="${clicked}"]`);
  await driver.waitFor(
    "the photo focused",
    `return document.querySelector('.cell.focused')?.dataset.id === '${clicked}'`,
  );
  execFileSync("exiftool", [
    "-q",
    "-overwrite_original",
    "-DateTimeOriginal=2026:06:16 06:30:00",
    join(folder, name(2)),
  ]);
  await driver.script(SAMPLER);
  await driver.ok("rescan_project", { projectId: 1 });
  const { samples } = await watchRun(async () => (await listed()).names.indexOf(name(2)) > 40);
  await shot("02-moved");
  const after = await listed();
  assert.ok(after.names.indexOf(name(2)) > 40, "the photo's new place in the capture order");
  const tops = samples.map((s) => s.top);
  assert.ok(tops.length > 0 && tops.every((top) => top === tops[0]), `on screen at ${[...new Set(tops)]}`);
  assert.equal(await driver.script("return document.querySelector('.cell.focused')?.dataset.id"), clicked);
});

test("the status line counts the files that could not be read as Problems does, in both languages", async () => {
  await driver.waitFor(
    "the problems counted",
    "return document.querySelector('[data-section=problems] .count')?.textContent === '1'",
  );
  await driver.waitFor(
    "the status line",
    "return document.querySelector('#progress-detail')?.textContent === '1 could not be read'",
  );
  await shot("03-status");
  await driver.switchLanguage("id");
  await driver.waitFor(
    "the status line in Indonesian",
    "return document.querySelector('#progress-detail')?.textContent === '1 tidak dapat dibaca'",
  );
  await shot("04-status-id");
  await driver.switchLanguage("en");
});
