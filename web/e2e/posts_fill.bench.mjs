// A benchmark of filling a post's photo places in the real window (not a
// timed test: it prints its figures and checks only that the places were
// filled): tray photos dragged onto the four places of a page, each drag
// timed in the page from letting go to the first frame drawn after the
// place's photo has loaded. Every drag changes a place's photo, so each one
// waits for a picture. BFX_BENCH_SMOKE=1 makes one round, as the smoke run of
// the suite does; BFX_BENCH_RUNS sets how many rounds of four drags are made.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { makePhotos } from "./fixtures.mjs";
import { Keys, startProgram } from "./webdriver.mjs";

const SMOKE = process.env.BFX_BENCH_SMOKE === "1";
const RUNS = Number(process.env.BFX_BENCH_RUNS ?? (SMOKE ? 1 : 5));
const PHOTOS = 4;

let home;
let driver;

const call = (command, args = {}) =>
  driver.asyncScript(
    `const done = arguments[arguments.length - 1];
     window.bfx.invoke(arguments[0], arguments[1]).then(done, e => done({failed: String(e.message ?? e)}));`,
    command,
    args,
  );

before(async () => {
  home = mkdtempSync(join(tmpdir(), "bfx-bench-posts-fill-"));
  const folder = join(home, "Pictures", "Fill");
  makePhotos(folder, PHOTOS);
  driver = await startProgram(home);
  await driver.createProjectFrom(folder);
  await driver.waitFor(
    "the photos, processed",
    `return document.querySelectorAll('.cell').length === ${PHOTOS} && document.querySelector('#progress')?.dataset.running === '0'`,
  );
});

after(async () => {
  await driver?.quit();
  if (home) rmSync(home, { recursive: true, force: true });
});

test("filling a place by drag, from letting go to the drawn photo", async () => {
  const ids = execFileSync("sqlite3", [
    "-cmd",
    ".timeout 5000",
    join(home, ".local/share/app.brimcott.framesift/catalog.db"),
    "SELECT id FROM photos ORDER BY file_name",
  ])
    .toString()
    .trim()
    .split("\n")
    .map(Number);
  const blank = await call("create_post", {
    projectId: 1,
    name: "Fill",
    format: { id: "ig-portrait", width: 1080, height: 1350 },
    kind: { kind: "pages" },
    photoIds: ids,
    pages: [],
  });
  assert.equal(blank.failed, undefined, JSON.stringify(blank));
  const doc = await call("get_post", { postId: blank.id });
  const layers = [0, 1, 2, 3].map((i) => ({
    id: `place-${i}`,
    kind: "photo",
    rect: { x: 0.05 + 0.475 * (i % 2), y: 0.05 + 0.475 * Math.floor(i / 2), w: 0.425, h: 0.425 },
    shot: 1,
    radiusMm: 0,
  }));
  const saved = await call("save_post", { post: { ...doc, pages: [{ ...doc.pages[0], layers }] } });
  assert.equal(saved.failed, undefined, JSON.stringify(saved));
  await driver.click("#open-posts");
  await driver.waitFor("the post", `return !!document.querySelector('#post-list .post-row[data-id="${blank.id}"]')`);
  await driver.click(`#post-list .post-row[data-id="${blank.id}"]`);
  await driver.keys(Keys.Enter);
  await driver.waitFor("the tray", `return document.querySelectorAll('#post-tray .tray-photo').length === ${PHOTOS}`);
  const tray = await driver.script(
    "return [...document.querySelectorAll('#post-tray .tray-photo')].map(t => t.dataset.photo)",
  );

  const times = [];
  for (let run = 0; run < RUNS; run++) {
    for (let place = 0; place < 4; place++) {
      const photo = tray[(place + run) % tray.length];
      await driver.script(
        `const place = arguments[0];
         window.__fill = {};
         document.addEventListener('pointerup', () => { window.__fill.up = performance.now(); }, {capture: true, once: true});
         const loaded = (e) => {
           if (!e.target.closest?.('.photo-place[data-layer="' + place + '"]')) return;
           document.removeEventListener('load', loaded, true);
           requestAnimationFrame(() => { window.__fill.drawn = performance.now(); });
         };
         document.addEventListener('load', loaded, true);`,
        `place-${place}`,
      );
      await driver.drag(`#post-tray .tray-photo[data-photo="${photo}"]`, {
        to: `#post-page .photo-place[data-layer="place-${place}"]`,
      });
      const fill = await driver.waitFor(
        `photo ${photo} drawn in place ${place}`,
        `const f = window.__fill; return f.drawn && f.up ? f : null`,
      );
      times.push(fill.drawn - fill.up);
    }
  }
  const sorted = [...times].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)];
  console.log(
    `filling a place by drag: median ${median.toFixed(1)} ms, slowest ${sorted.at(-1).toFixed(1)} ms over ${times.length} drags (aim <= 150 ms)`,
  );
  const shown = await driver.script(
    "return [...document.querySelectorAll('#post-page .photo-place')].filter(p => p.dataset.photo !== '').length",
  );
  assert.equal(shown, 4, "every place shows a photo");
});
