// The people view measured in the real window: the window benchmark's
// 50,000-photo project (bfx_web_catalog) with 1,000 people and 5,000 faces
// written in, the people view opened from the keyboard (Shift+P) again and
// again. Measured in the page from the key's time stamp to the first frame
// that shows the tiles in view (the whole list read), and to the frame where
// every face crop in view is drawn; nothing is asserted.
//
//   xvfb-run -a -s "-screen 0 1600x1000x24" node bench/web/people_bench.mjs \
//     --program build/test/app/brimcott_framesift --catalog build/test/bench/web/bfx_web_catalog \
//     [--photos 50000] [--people 1000] [--samples 10] [--json out.json]
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { Driver, Keys, freshHome } from "../../web/e2e/webdriver.mjs";
import { args, option, stats, writeSamples } from "./common.mjs";

const PROGRAM = resolve(
  option("--program", "build/test/app/brimcott_framesift"),
);
const CATALOG = resolve(
  option("--catalog", "build/test/bench/web/bfx_web_catalog"),
);
const PHOTOS = Number(option("--photos", "50000"));
const PEOPLE = Number(option("--people", "1000"));
const SAMPLES = Number(option("--samples", "10"));
const JSON_OUT = option("--json", null);

// The photographer's people (so recognition leaves them as they are), five
// pinned faces each on photos spread over the project, a third unnamed and
// one in fifty a VIP.
function writePeople(catalog, projectId) {
  const sql = `PRAGMA busy_timeout = 5000;
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${PEOPLE})
INSERT INTO people (project_id, name, vip, origin, created_at)
SELECT ${projectId}, CASE WHEN i % 3 = 0 THEN NULL ELSE 'Guest ' || i END, i % 50 = 0, 'user', 0 FROM n;
WITH RECURSIVE k(j) AS (SELECT 0 UNION ALL SELECT j + 1 FROM k WHERE j < 4),
  span(first, total) AS (SELECT min(id), count(*) FROM photos WHERE project_id = ${projectId})
INSERT INTO photo_faces (photo_id, idx, x, y, w, h, score, quality, feature, person_id, pinned)
SELECT span.first + (pe.id * 37 + k.j * 9973) % span.total, pe.id * 10 + k.j, 0.3 + 0.05 * k.j, 0.25, 0.12, 0.18,
       0.95, 0.9, zeroblob(512), pe.id, 1
FROM people pe, k, span WHERE pe.project_id = ${projectId};
COMMIT;
SELECT count(*) FROM photo_faces;`;
  return Number(
    execFileSync("sqlite3", [catalog], { input: sql })
      .toString()
      .trim()
      .split("\n")
      .pop(),
  );
}

const FRAME_WAIT = `
  window.__untilPainted = (check, start, timeout = 30000) => new Promise((resolve, reject) => {
    const frame = () => {
      if (check()) return setTimeout(() => resolve(performance.now() - start));
      if (performance.now() - start > timeout) return reject(new Error('timed out'));
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });
  window.__nextKey = () => new Promise((resolve) =>
    document.addEventListener('keydown', (e) => resolve(e.timeStamp), { once: true, capture: true }));
`;

async function main() {
  const home = mkdtempSync(join(tmpdir(), "bfx-people-bench-"));
  let driver;
  try {
    const samples = join(home, "samples");
    writeSamples(samples);
    const env = freshHome(home);
    const made = JSON.parse(
      execFileSync(CATALOG, [samples, String(PHOTOS)], {
        env,
        encoding: "utf8",
      }).trim(),
    );
    const faces = writePeople(
      join(home, ".local/share/app.brimcott.framesift/catalog.db"),
      made.projectId,
    );
    console.log(
      `catalog: ${made.photos} photos, ${PEOPLE} people, ${faces} faces`,
    );

    driver = await Driver.start({ program: PROGRAM, env });
    await driver
      .cmd("POST", "/window/rect", { width: 1480, height: 920 })
      .catch(() => undefined);
    await driver.waitFor(
      "the projects screen",
      "return !!document.querySelector('.project-row .open')",
    );
    await driver.script(FRAME_WAIT);
    await driver.click(".project-row .open");
    await driver.waitFor(
      "the grid, processing ended",
      "return document.querySelector('.cell .name') && document.querySelector('#progress')?.dataset.running === '0'",
      { timeout: 600_000 },
    );
    await driver.click('.cell[data-index="0"]');

    const tiles = [];
    const crops = [];
    for (let i = 0; i < SAMPLES; i++) {
      await driver.script(`window.__measure = window.__nextKey().then(async (stamp) => {
        // The whole list known (the grid's height is every row's) and the tiles in view drawn.
        const all = () => document.querySelector('#people-view .people-grid')?.dataset.total === '${PEOPLE}'
          && !!document.querySelector('#people-view .person .person-name');
        const drawn = () => {
          const grid = document.querySelector('#people-view .people-grid');
          if (!grid) return false;
          const bottom = grid.getBoundingClientRect().bottom;
          const shown = [...grid.querySelectorAll('.person')].filter((p) => p.getBoundingClientRect().top < bottom);
          return shown.length > 0 && shown.every((p) => { const img = p.querySelector('img'); return !img || (img.complete && img.naturalWidth > 0); });
        };
        const tiles = await window.__untilPainted(all, stamp);
        const crops = await window.__untilPainted(drawn, stamp);
        return { tiles, crops };
      });`);
      await driver.keys([Keys.Shift, "P"]);
      const m = await driver.asyncScript(
        "const done = arguments[arguments.length - 1]; window.__measure.then(done, (e) => done({ error: String(e) }));",
      );
      if (m.error) throw new Error(m.error);
      tiles.push(m.tiles);
      crops.push(m.crops);
      await driver.keys(Keys.Escape);
      await driver.waitFor(
        "the grid again",
        "return !document.querySelector('#people-view')",
      );
      await sleep(300);
    }
    // The command alone, from the page: how much of the paint is the catalog's.
    const calls = [];
    for (let i = 0; i < SAMPLES; i++) {
      calls.push(
        await driver.asyncScript(
          `const done = arguments[arguments.length - 1]; const start = performance.now();
           window.bfx.invoke('list_people', { projectId: ${made.projectId} }).then(() => done(performance.now() - start), (e) => done(-1));`,
        ),
      );
    }
    const result = {
      photos: made.photos,
      people: PEOPLE,
      faces,
      tiles: stats(tiles),
      crops: stats(crops),
      listPeople: stats(calls),
    };
    console.log("list_people answered (ms)", result.listPeople);
    console.log(
      "people view, first paint with the tiles in view (ms)",
      result.tiles,
    );
    console.log("people view, the face crops in view drawn (ms)", result.crops);
    if (JSON_OUT) writeFileSync(JSON_OUT, JSON.stringify(result, null, 2));
  } finally {
    await driver?.quit();
    rmSync(home, {
      recursive: true,
      force: true,
      maxRetries: 10,
      retryDelay: 500,
    });
  }
}

await main();
