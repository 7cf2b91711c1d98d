// The front end measured in the real window: the program under a virtual
// display, driven through WebKitWebDriver, on a generated project of 50,000
// photos (bfx_web_catalog). Figures are measured in the page, from the
// event's time stamp to the frame that shows the result; nothing is asserted.
//
//   xvfb-run -a -s "-screen 0 1600x1000x24" node bench/web/window_bench.mjs \
//     --program build/test/app/brimcott_framesift --catalog build/test/bench/web/bfx_web_catalog \
//     [--photos 50000] [--samples 20] [--json out.json] [--keep]
//
// Measured: the first grid paint after opening the project (cards drawn, then
// every visible thumbnail drawn); a key press to the mark drawn; scrolling
// 1,000 rows, one row a frame (frame times, frames over 16.7 and 33 ms); the
// loupe's next photo drawn with its neighbour preloaded.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { landscapeJpeg } from "../../web/e2e/fixtures.mjs";
import { Driver, Keys } from "../../web/e2e/webdriver.mjs";

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : fallback;
};
const PROGRAM = resolve(option("--program", "build/test/app/brimcott_framesift"));
const CATALOG = resolve(option("--catalog", "build/test/bench/web/bfx_web_catalog"));
const PHOTOS = Number(option("--photos", "50000"));
const SAMPLES = Number(option("--samples", "20"));
const JSON_OUT = option("--json", null);
const KEEP = args.includes("--keep");

const stats = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  const r = (v) => Math.round(v * 10) / 10;
  return { n: values.length, min: r(sorted[0]), median: r(at(0.5)), p95: r(at(0.95)), max: r(sorted[sorted.length - 1]) };
};

// In the page: the time from a moment to the frame that shows a state. The
// check runs at each frame's start (requestAnimationFrame); the frame it first
// holds in is painted before a task queued from that callback runs.
const FRAME_WAIT = `
  window.__untilPainted = (check, start, timeout = 30000) => new Promise((resolve, reject) => {
    const frame = () => {
      if (check()) return setTimeout(() => resolve(performance.now() - start));
      if (performance.now() - start > timeout) return reject(new Error('timed out'));
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });
  // The next key press's time stamp (when the window system made the event).
  // How long the event took to reach the page is kept apart (window.__delivered).
  window.__delivered = [];
  window.__nextKey = () => new Promise((resolve) => document.addEventListener('keydown', (e) => {
    window.__delivered.push(performance.now() - e.timeStamp);
    resolve(e.timeStamp);
  }, { once: true, capture: true }));
`;

async function main() {
  const home = mkdtempSync(join(tmpdir(), "bfx-web-bench-"));
  const log = [];
  let driver;
  try {
    // Sample pictures: originals, thumbnails (512 px) and previews (2048 px) of 12 landscapes.
    const samples = join(home, "samples");
    mkdirSync(samples, { recursive: true });
    for (let k = 0; k < 12; k++) {
      writeFileSync(join(samples, `photo-${k}.jpg`), landscapeJpeg(k, 960, 640));
      writeFileSync(join(samples, `thumb-${k}.jpg`), landscapeJpeg(k, 512, 341, 80));
      writeFileSync(join(samples, `preview-${k}.jpg`), landscapeJpeg(k, 2048, 1365, 85));
    }
    const env = { ...process.env, HOME: home, LANG: "C" };
    for (const name of ["XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "LC_ALL", "LC_MESSAGES"]) delete env[name];
    let started = Date.now();
    const made = JSON.parse(execFileSync(CATALOG, [samples, String(PHOTOS)], { env, encoding: "utf8" }).trim());
    console.log(`catalog: ${made.photos} photos written in ${((Date.now() - started) / 1000).toFixed(1)} s`);

    driver = await Driver.start({ program: PROGRAM, env, log: (line) => log.push(line) });
    await driver.cmd("POST", "/window/rect", { width: 1480, height: 920 }).catch(() => undefined);
    await driver.cmd("POST", "/timeouts", { script: 900_000 });
    await driver.waitFor("the projects screen", "return !!document.querySelector('.project-row .open') && document.visibilityState === 'visible'");
    await driver.script(`${FRAME_WAIT}
      window.__engine = [];
      window.bfx.listen('engine', (e) => window.__engine.push(e.type === 'progress' ? 'progress:' + e.running + ':' + (e.activeStage || '') : e.type));`);
    const result = { photos: made.photos, window: "1480x920" };

    // 1. Opening the project: its first grid frame, and every visible thumbnail drawn.
    result.firstPaint = await driver.asyncScript(`const done = arguments[arguments.length - 1];
      const start = performance.now();
      document.querySelector('.project-row .open').click();
      const named = () => [...document.querySelectorAll('.cell .name')].some((n) => n.textContent);
      const drawn = () => {
        const imgs = [...document.querySelectorAll('.cell .thumb img')];
        const grid = document.querySelector('#grid');
        if (!grid || imgs.length === 0) return false;
        const bottom = grid.getBoundingClientRect().bottom;
        const visible = [...document.querySelectorAll('.cell')].filter((c) => c.getBoundingClientRect().top < bottom);
        return visible.length > 0 && visible.every((c) => { const i = c.querySelector('img'); return i && i.complete && i.naturalWidth > 0; });
      };
      window.__untilPainted(named, start, 60000).then(async (cards) => {
        const thumbs = await window.__untilPainted(drawn, start, 60000);
        done({ cards, thumbs, cells: document.querySelectorAll('.cell').length,
               count: document.querySelector('[data-section=all] .count')?.textContent });
      }, (e) => done({ error: String(e) }));`);
    console.log("first paint", result.firstPaint);
    // Opening starts a run over the folders: let it end before the rest.
    await driver.waitFor("processing idle", "return document.querySelector('#progress')?.dataset.running !== '1'", { timeout: 600_000 });
    await sleep(1500);

    // The commands the opening waits for, timed from the page once the run is over.
    result.commands = await driver.asyncScript(`const done = arguments[arguments.length - 1];
      const projectId = Number(arguments[0]);
      const query = { section: 'all', sort: 'captureTime', descending: false, filter: {} };
      const time = async (f) => {
        const runs = [];
        for (let i = 0; i < 5; i++) { const t = performance.now(); await f(); runs.push(performance.now() - t); }
        return Math.round(runs.sort((a, b) => a - b)[2]);
      };
      (async () => {
        const ids = await window.bfx.invoke('query_photo_ids', { projectId, query });
        done({
          query_photo_ids: await time(() => window.bfx.invoke('query_photo_ids', { projectId, query })),
          section_counts: await time(() => window.bfx.invoke('section_counts', { projectId })),
          photo_facets: await time(() => window.bfx.invoke('photo_facets', { projectId })),
          get_photo_cards_120: await time(() => window.bfx.invoke('get_photo_cards', { ids: ids.slice(0, 120) })),
        });
      })().catch((e) => done({ error: String(e) }));`, made.projectId);
    await driver.waitFor("processing idle", "return document.querySelector('#progress')?.dataset.running !== '1'", { timeout: 600_000 });
    console.log("commands", result.commands);

    // 2. A key press to its mark drawn, on the focused photo, alternating pick and reject.
    await driver.click('.cell[data-index="0"]');
    const marks = [];
    for (let i = 0; i < SAMPLES; i++) {
      // The mark the photo does not have yet.
      const key = await driver.script(`const want = document.querySelector('.cell.focused').dataset.decision === 'reject' ? 'pick' : 'reject';
        window.__measure = window.__nextKey().then((stamp) => window.__untilPainted(
          () => document.querySelector('.cell.focused')?.dataset.decision === want, stamp));
        return want === 'pick' ? 'p' : 'x';`);
      await driver.keys(key);
      marks.push(await driver.asyncScript("const done = arguments[arguments.length - 1]; window.__measure.then(done, (e) => done(-1));"));
      await sleep(250);
    }
    result.mark = stats(marks.filter((v) => v >= 0));
    result.markDelivery = stats(await driver.script("const d = window.__delivered; window.__delivered = []; return d;"));
    console.log("mark", result.mark);

    // 3. Scrolling 1,000 rows, one row a frame.
    // Started in the page and polled: it takes minutes on a slow machine, longer than one request may.
    await driver.script(`const grid = document.querySelector('#grid');
      const y = (c) => Number(/translate\\([^,]+,\\s*([\\d.]+)px/.exec(c.style.transform)?.[1] ?? 0);
      const cells = [...document.querySelectorAll('.cell')].sort((a, b) => a.dataset.index - b.dataset.index);
      const second = cells.find((c) => y(c) > y(cells[0]));
      const row = second ? y(second) - y(cells[0]) : 200;
      const stamps = [];
      let n = 0;
      window.__scroll = null;
      const step = (t) => {
        stamps.push(t);
        if (n++ === 1000) {
          const gaps = stamps.slice(1).map((s, i) => s - stamps[i]);
          window.__scroll = { row, rows: 1000, gaps, scrolled: grid.scrollTop };
          return;
        }
        grid.scrollTop += row;
        requestAnimationFrame(step);
      };
      grid.scrollTop = 0;
      requestAnimationFrame(step);`);
    result.scroll = await driver.waitFor("1,000 rows scrolled", "return window.__scroll", { timeout: 1_800_000 });
    const gaps = result.scroll.gaps;
    result.scroll = {
      rowHeight: result.scroll.row, rows: 1000, seconds: Math.round(gaps.reduce((a, b) => a + b, 0)) / 1000,
      frames: stats(gaps), over16: gaps.filter((g) => g > 16.7).length, over33: gaps.filter((g) => g > 33.4).length,
    };
    console.log("scroll", result.scroll);
    await driver.script("document.querySelector('#grid').scrollTop = 0");
    await sleep(1000);

    // 4. The loupe's next photo drawn, its neighbour preloaded (a pause after each step).
    await driver.click('.cell[data-index="0"]');
    await driver.keys(Keys.Enter);
    await driver.waitFor("the loupe", "return document.querySelector('#loupe .stage img.shown')");
    await sleep(1000);
    const nexts = [];
    for (let i = 0; i < SAMPLES; i++) {
      await driver.script(`const next = String(Number(document.querySelector('#loupe').dataset.index) + 1);
        window.__measure = window.__nextKey().then((stamp) => window.__untilPainted(() => {
          const l = document.querySelector('#loupe');
          return l && l.dataset.index === next && !!l.querySelector('.stage img.shown');
        }, stamp));`);
      await driver.keys(Keys.Right);
      nexts.push(await driver.asyncScript("const done = arguments[arguments.length - 1]; window.__measure.then(done, (e) => done(-1));"));
      await sleep(700);
    }
    result.loupeNext = stats(nexts.filter((v) => v >= 0));
    result.loupeDelivery = stats(await driver.script("const d = window.__delivered; window.__delivered = []; return d;"));
    console.log("loupe next", result.loupeNext);
    result.engineEvents = await driver.script("return window.__engine.length");

    const summary = [
      `first grid paint after opening: ${Math.round(result.firstPaint.cards)} ms (visible thumbnails drawn: ${Math.round(result.firstPaint.thumbs)} ms)`,
      `the commands the opening waits for, as the page sees them (median of 5): ${Object.entries(result.commands).map(([k, v]) => `${k} ${v} ms`).join(", ")}`,
      `key press to mark drawn: median ${result.mark.median} ms, p95 ${result.mark.p95} ms, max ${result.mark.max} ms (${result.mark.n} presses; of which the key reaching the page: median ${result.markDelivery.median} ms)`,
      `scrolling 1,000 rows: ${result.scroll.seconds} s, frame median ${result.scroll.frames.median} ms, p95 ${result.scroll.frames.p95} ms, max ${result.scroll.frames.max} ms; ${result.scroll.over16} frames over 16.7 ms, ${result.scroll.over33} over 33 ms`,
      `loupe next (neighbour preloaded): median ${result.loupeNext.median} ms, p95 ${result.loupeNext.p95} ms, max ${result.loupeNext.max} ms (${result.loupeNext.n} steps; key reaching the page: median ${result.loupeDelivery.median} ms)`,
    ];
    console.log(`\n${made.photos.toLocaleString("en-US")} photos, window ${result.window}\n${summary.join("\n")}`);
    if (JSON_OUT) writeFileSync(JSON_OUT, JSON.stringify(result, null, 2));
  } catch (error) {
    console.error(`window bench failed: ${error.stack ?? error}\n${log.slice(-20).join("")}`);
    process.exitCode = 1;
  } finally {
    await driver?.quit();
    if (KEEP) console.log(`kept ${home}`);
    // The program may still be writing as it ends.
    else rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 500 });
  }
}

await main();
