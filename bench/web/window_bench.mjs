// The front end measured in the real window: the program under a virtual
// display, driven through WebKitWebDriver, on a generated project of 50,000
// photos (bfx_web_catalog). Figures are measured in the page, from the
// event's time stamp to the frame that shows the result; nothing is asserted.
//
//   xvfb-run -a -s "-screen 0 1600x1000x24" node bench/web/window_bench.mjs \
//     --program build/test/app/brimcott_framesift --catalog build/test/bench/web/bfx_web_catalog \
//     [--photos 50000] [--samples 20] [--rows 1000] [--parts first,commands,mark,scroll,yardstick,sheets,loupe,groups]
//     [--yardstick distinct|same] [--tall] [--env NAME=VALUE ...] [--json out.json] [--keep]
//
// Measured: the first grid paint after opening the project (cards drawn, then
// every visible thumbnail drawn), with the steps on the way (each command's
// call and reply, the engine's events, the first cells in the page, the
// thumbnails' loads and the longest stall of the page's thread); a key press
// to the mark drawn; scrolling 1,000 rows, one row a frame (frame times,
// frames over 16.7 and 33 ms), and the same over the yardstick: a static page
// of the grid's size, cells and thumbnails, in the same window, which shows
// what the engine's own scrolling and painting cost; the loupe's next photo
// drawn with its neighbour preloaded; the key sheet and the AI and models
// panel drawn; the grid's stacks folded and one opened, the compare view of
// four photos drawn, an auto-cull's plan shown. `--parts` runs some of them (the
// opening always runs), `--rows` scrolls fewer rows while iterating.
import { execFileSync, spawn } from "node:child_process";
import {
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from "node:fs";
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
const SAMPLES = Number(option("--samples", "20"));
const JSON_OUT = option("--json", null);
const KEEP = args.includes("--keep");
const ROWS = Number(option("--rows", "1000"));
const PARTS = new Set(
  option(
    "--parts",
    "first,commands,mark,scroll,yardstick,sheets,loupe,groups",
  ).split(","),
);

// CPU time of the program's processes and their threads, from /proc (clock
// ticks of 10 ms): what the work costs whatever else the machine runs. Keyed
// by process and thread name ("WebKitWebProcess/WebKitWebProcess" is the
// page's own thread).
const TICK_MS = 10;
function processTree(root) {
  const children = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      // Gone while listed.
    }
  }
  const tree = [];
  const walk = (pid) => {
    for (const child of children.get(pid) ?? []) {
      tree.push(child);
      walk(child);
    }
  };
  walk(root);
  return tree;
}
function cpuTimes(root) {
  const times = new Map();
  for (const pid of processTree(root)) {
    let process;
    try {
      process = readFileSync(`/proc/${pid}/comm`, "utf8").trim();
      for (const tid of readdirSync(`/proc/${pid}/task`)) {
        const stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, "utf8");
        const name = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
        const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
        const key = `${process}/${name}`;
        times.set(
          key,
          (times.get(key) ?? 0) +
            (Number(fields[11]) + Number(fields[12])) * TICK_MS,
        );
      }
    } catch {
      // A thread that ended while read.
    }
  }
  return times;
}
// What each process and thread spent between two readings, the largest first.
function cpuSpent(before, after, top = 8) {
  const rows = [];
  const byProcess = new Map();
  for (const [key, ms] of after) {
    const spent = ms - (before.get(key) ?? 0);
    if (spent <= 0) continue;
    rows.push([key, spent]);
    const process = key.split("/")[0];
    byProcess.set(process, (byProcess.get(process) ?? 0) + spent);
  }
  rows.sort((a, b) => b[1] - a[1]);
  return {
    processes: Object.fromEntries([...byProcess].sort((a, b) => b[1] - a[1])),
    threads: Object.fromEntries(rows.slice(0, top)),
  };
}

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
  // The opening's steps, while window.__trace is an array: commands called and
  // answered, events and the time their handlers took, thumbnails loaded, and
  // stalls of the page's thread (a message loop that notes gaps over 20 ms).
  window.__trace = null;
  window.__traceStart = 0;
  const note = (what) => window.__trace && window.__trace.push([Math.round(performance.now() - window.__traceStart), what]);
  window.__events = {};
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.bfx;
  if (channel) {
    const post = channel.postMessage.bind(channel);
    try {
      channel.postMessage = (text) => {
        const command = JSON.parse(text).command;
        note('call ' + command);
        return post(text).then((v) => (note('reply ' + command + ' ' + (typeof v === 'string' ? v.length : 0) + ' B'), v),
                               (e) => { note('failed ' + command); throw e; });
      };
    } catch (e) { /* a handler that cannot be wrapped: the commands are not traced */ }
  }
  const deliver = window.__bfxEvent;
  window.__bfxEvent = (name, payload) => {
    const at = performance.now();
    deliver(name, payload);
    if (!window.__trace) return;
    const key = name + (payload && payload.type ? ':' + payload.type : '');
    const e = window.__events[key] || (window.__events[key] = { n: 0, ms: 0 });
    e.n += 1;
    e.ms += performance.now() - at;
  };
  document.addEventListener('load', (e) => e.target.tagName === 'IMG' && note('img loaded'), true);
  const beat = new MessageChannel();
  let last = 0;
  beat.port1.onmessage = () => {
    const now = performance.now();
    if (window.__trace && last && now - last > 20) window.__trace.push([Math.round(last - window.__traceStart), 'stall ' + Math.round(now - last) + ' ms']);
    last = now;
    if (window.__trace) setTimeout(() => beat.port2.postMessage(0)); else last = 0;
  };
  window.__beat = () => { last = 0; beat.port2.postMessage(0); };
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
    const samples = join(home, "samples");
    writeSamples(samples);
    // Settings of the web engine to compare (e.g. --env WEBKIT_SKIA_ENABLE_CPU_RENDERING=1).
    const settings = {};
    for (
      let at = args.indexOf("--env");
      at >= 0;
      at = args.indexOf("--env", at + 1)
    ) {
      const [name, ...value] = args[at + 1].split("=");
      settings[name] = value.join("=");
    }
    const env = freshHome(home, settings);
    let started = Date.now();
    const made = JSON.parse(
      execFileSync(CATALOG, [samples, String(PHOTOS)], {
        env,
        encoding: "utf8",
      }).trim(),
    );
    console.log(
      `catalog: ${made.photos} photos written in ${((Date.now() - started) / 1000).toFixed(1)} s`,
    );

    driver = await Driver.start({
      program: PROGRAM,
      env,
      log: (line) => log.push(line),
    });
    await driver
      .cmd("POST", "/window/rect", { width: 1480, height: 920 })
      .catch(() => undefined);
    await driver.cmd("POST", "/timeouts", { script: 900_000 });
    await driver.waitFor(
      "the projects screen",
      "return !!document.querySelector('.project-row .open') && document.visibilityState === 'visible'",
    );
    await driver.script(`${FRAME_WAIT}
      window.__engine = [];
      window.bfx.listen('engine', (e) => window.__engine.push(e.type === 'progress' ? 'progress:' + e.running + ':' + (e.activeStage || '') : e.type));`);
    const result = { photos: made.photos, window: "1480x920" };

    // 1. Opening the project: its first grid frame, and every visible thumbnail drawn.
    const root = driver.child.pid;
    let cpuBefore = cpuTimes(root);
    result.firstPaint =
      await driver.asyncScript(`const done = arguments[arguments.length - 1];
      const start = performance.now();
      window.__trace = [];
      window.__traceStart = start;
      window.__beat();
      let celled = false;
      const cellsSeen = () => {
        if (!celled && document.querySelector('.cell')) { celled = true; window.__trace.push([Math.round(performance.now() - start), 'first cells in a frame']); }
        return false;
      };
      (function watch() { cellsSeen(); if (!celled) requestAnimationFrame(watch); })();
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
        window.__trace.push([Math.round(cards), 'cards drawn']);
        const thumbs = await window.__untilPainted(drawn, start, 60000);
        window.__trace.push([Math.round(thumbs), 'thumbnails drawn']);
        const trace = window.__trace;
        window.__trace = null;
        done({ cards, thumbs, cells: document.querySelectorAll('.cell').length,
               count: document.querySelector('[data-section=all] .count')?.textContent, trace, events: window.__events });
      }, (e) => done({ error: String(e) }));`);
    {
      const { trace, events, ...figures } = result.firstPaint;
      result.firstPaint.cpu = cpuSpent(cpuBefore, cpuTimes(root));
      console.log("first paint", figures);
      // Consecutive loads are shown as one line.
      const lines = [];
      for (const [at, what] of trace) {
        const lastLine = lines[lines.length - 1];
        if (
          what === "img loaded" &&
          lastLine &&
          lastLine.what === "img loaded"
        ) {
          lastLine.n += 1;
          lastLine.to = at;
        } else lines.push({ at, what, n: 1, to: at });
      }
      console.log(
        lines
          .map(
            (l) =>
              `  ${String(l.at).padStart(6)} ms  ${l.n > 1 ? `${l.n} thumbnails loaded (to ${l.to} ms)` : l.what}`,
          )
          .join("\n"),
      );
      console.log("  CPU ms during the opening:", result.firstPaint.cpu);
      console.log(
        "  events during the opening:",
        Object.entries(events)
          .map(([k, v]) => `${k} ${v.n} (${Math.round(v.ms)} ms)`)
          .join(", "),
      );
    }
    // Opening starts a run over the folders: let it end before the rest.
    await driver.waitFor(
      "processing idle",
      "return document.querySelector('#progress')?.dataset.running !== '1'",
      { timeout: 600_000 },
    );
    await sleep(1500);

    // The commands the opening waits for, timed from the page once the run is over.
    if (PARTS.has("commands")) {
      result.commands = await driver.asyncScript(
        `const done = arguments[arguments.length - 1];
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
        })().catch((e) => done({ error: String(e) }));`,
        made.projectId,
      );
      await driver.waitFor(
        "processing idle",
        "return document.querySelector('#progress')?.dataset.running !== '1'",
        { timeout: 600_000 },
      );
      console.log("commands", result.commands);
    }

    // 2. A key press to its mark drawn, on the focused photo, alternating pick and reject.
    if (PARTS.has("mark")) {
      await driver.click('.cell[data-index="0"]');
      const marks = [];
      for (let i = 0; i < SAMPLES; i++) {
        // The mark the photo does not have yet.
        const key =
          await driver.script(`const want = document.querySelector('.cell.focused').dataset.decision === 'reject' ? 'pick' : 'reject';
          window.__measure = window.__nextKey().then((stamp) => window.__untilPainted(
            () => document.querySelector('.cell.focused')?.dataset.decision === want, stamp));
          return want === 'pick' ? 'p' : 'x';`);
        await driver.keys(key);
        marks.push(
          await driver.asyncScript(
            "const done = arguments[arguments.length - 1]; window.__measure.then(done, (e) => done(-1));",
          ),
        );
        await sleep(250);
      }
      result.mark = stats(marks.filter((v) => v >= 0));
      result.markDelivery = stats(
        await driver.script(
          "const d = window.__delivered; window.__delivered = []; return d;",
        ),
      );
      console.log("mark", result.mark);
    }

    // 3. Scrolling ROWS rows, one row a frame, over the grid and then over the
    // yardstick. Started in the page and polled: it takes minutes on a slow
    // machine, longer than one request may.
    const SCROLL = `window.__scrollRows = (scroller, row, rows) => {
        const stamps = [];
        let n = 0;
        window.__scroll = null;
        const step = (t) => {
          stamps.push(t);
          if (n++ === rows) {
            const gaps = stamps.slice(1).map((s, i) => s - stamps[i]);
            window.__scroll = { row, rows, gaps, scrolled: scroller.scrollTop };
            return;
          }
          scroller.scrollTop += row;
          requestAnimationFrame(step);
        };
        scroller.scrollTop = 0;
        requestAnimationFrame(step);
      };`;
    // `--perf DIR`: the web process sampled while it scrolls (perf record), to read with perf report.
    const profile = (what) => {
      const dir = option("--perf", null);
      if (!dir) return async () => undefined;
      const web = processTree(root).find((pid) =>
        readFileSync(`/proc/${pid}/comm`, "utf8").startsWith("WebKitWebProc"),
      );
      const perf = spawn(
        "perf",
        [
          "record",
          "-F",
          "499",
          "-p",
          String(web),
          "-o",
          join(resolve(dir), `${what}.data`),
        ],
        { stdio: "ignore" },
      );
      return async () => {
        perf.kill("SIGINT");
        await new Promise((done) => perf.on("exit", done));
      };
    };
    const scrolled = async (what) => {
      const stop = profile(what);
      const got = await driver.waitFor(
        `${ROWS} rows scrolled (${what})`,
        "return window.__scroll",
        { timeout: 1_800_000 },
      );
      await stop();
      const gaps = got.gaps;
      const figures = {
        rowHeight: got.row,
        rows: got.rows,
        seconds: Math.round(gaps.reduce((x, y) => x + y, 0)) / 1000,
        frames: stats(gaps),
        over16: gaps.filter((g) => g > 16.7).length,
        over33: gaps.filter((g) => g > 33.4).length,
      };
      console.log(`scroll (${what})`, figures);
      return figures;
    };
    // The grid's geometry, from what is drawn: columns, row pitch, tile.
    const geometry = `const cells = [...document.querySelectorAll('.cell')].sort((a, b) => a.dataset.index - b.dataset.index);
      const tops = cells.map((c) => c.getBoundingClientRect().top);
      const columns = Math.max(1, tops.filter((t) => t === tops[0]).length);
      const grid = document.querySelector('#grid');
      const rect = grid.getBoundingClientRect();
      const thumb = cells[0].querySelector('.thumb').getBoundingClientRect();
      const geometry = { columns, row: cells[columns] ? Math.round(tops[columns] - tops[0]) : 200,
        tile: Math.round(thumb.width), left: rect.left, top: rect.top, width: rect.width, height: rect.height,
        srcs: [...new Set(cells.map((c) => c.querySelector('img')?.src).filter(Boolean))] };`;
    if (PARTS.has("scroll")) {
      // A style sheet to try against the grid (e.g. --css '.shimmer{animation:none}').
      if (option("--css", null))
        await driver.script(
          "const s = document.createElement('style'); s.textContent = arguments[0]; document.head.appendChild(s);",
          option("--css", null),
        );
      await driver.script(`${SCROLL} ${geometry}
        window.__scrollRows(grid, geometry.row, ${ROWS});`);
      cpuBefore = cpuTimes(root);
      result.scroll = await scrolled("grid");
      result.scroll.cpu = cpuSpent(cpuBefore, cpuTimes(root));
      console.log("  CPU ms while scrolling the grid:", result.scroll.cpu);
      await driver.script("document.querySelector('#grid').scrollTop = 0");
      await sleep(1000);
    }

    // The yardstick: a static page over the grid, as large, with the grid's
    // columns, row pitch and cells (a thumbnail of the same pictures and a
    // caption), every row built once before scrolling starts.
    // `--yardstick distinct` (the default) gives every cell its own photo's
    // thumbnail, as the grid shows them, all loaded before scrolling starts;
    // `--yardstick same` repeats the pictures of the grid's first screen.
    if (PARTS.has("yardstick")) {
      const kind = option("--yardstick", "distinct");
      const srcs =
        kind === "same"
          ? null
          : await driver.asyncScript(
              `const done = arguments[arguments.length - 1];
        const [projectId, uuid, count] = [arguments[0], arguments[1], arguments[2]];
        (async () => {
          const ids = await window.bfx.invoke('query_photo_ids', { projectId, query: { section: 'all', sort: 'captureTime', descending: false, filter: {} } });
          const urls = [];
          for (let at = 0; at < Math.min(count, ids.length); at += 2000) {
            const cards = await window.bfx.invoke('get_photo_cards', { ids: ids.slice(at, Math.min(count, at + 2000)) });
            for (const c of cards) urls.push('bfx://localhost/thumb/' + uuid + '/' + c.id + '?v=' + c.thumbRev);
          }
          done(urls);
        })().catch((e) => done({ error: String(e) }));`,
              made.projectId,
              made.uuid,
              (ROWS + 12) * 12,
            );
      await driver.script(
        `${SCROLL} ${geometry}
        if (arguments[0]) geometry.srcs = arguments[0];
        const page = document.createElement('div');
        page.id = 'yardstick';
        page.style.cssText = 'position:fixed;overflow-y:auto;z-index:100;background:#1e1e1e;left:' + geometry.left + 'px;top:' + geometry.top
          + 'px;width:' + geometry.width + 'px;height:' + geometry.height + 'px';
        const rows = ${ROWS} + Math.ceil(geometry.height / geometry.row) + 1;
        const space = document.createElement('div');
        // --tall: as tall as the grid's whole list, to see what the length alone costs.
        const tall = ${args.includes("--tall")} ? document.querySelector('.grid-space').offsetHeight : 0;
        space.style.cssText = 'position:relative;height:' + Math.max(tall, rows * geometry.row + 10) + 'px';
        let html = '';
        for (let r = 0, k = 0; r < rows; r++) {
          for (let c = 0; c < geometry.columns; c++, k++) {
            html += '<div style="position:absolute;left:0;top:0;width:' + geometry.tile + 'px;transform:translate(' + (10 + c * (geometry.tile + 10)) + 'px,'
              + (10 + r * geometry.row) + 'px)"><div style="display:flex;align-items:center;justify-content:center;background:#151515;border-radius:7px;overflow:hidden;height:'
              + geometry.tile + 'px"><img style="max-width:100%;max-height:100%;display:block" src="' + geometry.srcs[k % geometry.srcs.length]
              + '"></div><div style="height:34px;display:flex;align-items:center;font-size:11.5px;color:#bdb7b1">DSC_' + (1000 + k) + '.jpg</div></div>';
          }
        }
        space.innerHTML = html;
        page.appendChild(space);
        document.body.appendChild(page);
        window.__yardstick = { columns: geometry.columns, row: geometry.row, cells: rows * geometry.columns, pictures: Math.min(geometry.srcs.length, rows * geometry.columns) };`,
        srcs,
      );
      // Every picture loaded (not yet decoded: the engine decodes what it paints);
      // what loading them cost is kept apart, the grid loads its pictures as it scrolls.
      cpuBefore = cpuTimes(root);
      await driver.waitFor(
        "the yardstick's pictures",
        "return [...document.querySelectorAll('#yardstick img')].every((i) => i.complete)",
        { timeout: 600_000 },
      );
      const loading = cpuSpent(cpuBefore, cpuTimes(root));
      await sleep(2000);
      await driver.script(
        "window.__scrollRows(document.querySelector('#yardstick'), window.__yardstick.row, arguments[0])",
        ROWS,
      );
      cpuBefore = cpuTimes(root);
      result.yardstick = {
        ...(await scrolled("yardstick")),
        ...(await driver.script("return window.__yardstick")),
      };
      result.yardstick.cpu = cpuSpent(cpuBefore, cpuTimes(root));
      result.yardstick.loadingCpu = loading;
      console.log(
        "  CPU ms while scrolling the yardstick:",
        result.yardstick.cpu,
      );
      await driver.script("document.querySelector('#yardstick').remove()");
      await sleep(1000);
    }

    // 3b. The key sheet ("?") drawn from the key press, and the preferences'
    // AI and models panel drawn with the models' states (its status read
    // from the back end) from the click on the gear.
    if (PARTS.has("sheets")) {
      const helps = [];
      const panels = [];
      for (let i = 0; i < SAMPLES; i++) {
        await driver.script(`window.__measure = window.__nextKey().then((stamp) =>
          window.__untilPainted(() => !!document.querySelector('#help-sheet tbody tr'), stamp));`);
        await driver.keys("?");
        helps.push(
          await driver.asyncScript(
            "const done = arguments[arguments.length - 1]; window.__measure.then(done, (e) => done(-1));",
          ),
        );
        await driver.keys(Keys.Escape);
        await driver.waitFor(
          "the sheet closed",
          "return !document.querySelector('#help-sheet')",
        );
        await driver.script(`const start = performance.now();
          document.querySelector('#settings-button').click();
          window.__measure = window.__untilPainted(() => document.querySelectorAll('#ai-models tr[data-state]').length === 6, start);`);
        panels.push(
          await driver.asyncScript(
            "const done = arguments[arguments.length - 1]; window.__measure.then(done, (e) => done(-1));",
          ),
        );
        await driver.keys(Keys.Escape);
        await driver.waitFor(
          "the preferences closed",
          "return !document.querySelector('#preferences')",
        );
        await sleep(300);
      }
      result.helpSheet = stats(helps.filter((v) => v >= 0));
      result.modelsPanel = stats(panels.filter((v) => v >= 0));
      console.log(
        "key sheet",
        result.helpSheet,
        "models panel",
        result.modelsPanel,
      );
    }

    // 4. The loupe's next photo drawn, its neighbour preloaded (a pause after each step).
    if (PARTS.has("loupe")) {
      await driver.click('.cell[data-index="0"]');
      await driver.keys(Keys.Enter);
      await driver.waitFor(
        "the loupe",
        "return document.querySelector('#loupe .stage img.shown')",
      );
      await sleep(1000);
      const nexts = [];
      for (let i = 0; i < SAMPLES; i++) {
        await driver.script(`const next = String(Number(document.querySelector('#loupe').dataset.index) + 1);
          window.__measure = window.__nextKey().then((stamp) => window.__untilPainted(() => {
            const l = document.querySelector('#loupe');
            return l && l.dataset.index === next && !!l.querySelector('.stage img.shown');
          }, stamp));`);
        await driver.keys(Keys.Right);
        nexts.push(
          await driver.asyncScript(
            "const done = arguments[arguments.length - 1]; window.__measure.then(done, (e) => done(-1));",
          ),
        );
        await sleep(700);
      }
      result.loupeNext = stats(nexts.filter((v) => v >= 0));
      result.loupeDelivery = stats(
        await driver.script(
          "const d = window.__delivered; window.__delivered = []; return d;",
        ),
      );
      console.log("loupe next", result.loupeNext);
    }
    // 5. Similar shots: the grid's stacks folded and one opened from the keyboard,
    // the compare view of four photos drawn, and an auto-cull's plan shown.
    if (PARTS.has("groups")) {
      // Bursts: four photos in a row out of every ten made a group (5,000 at
      // 50,000 photos), and a regroup, which keeps them, tells the window.
      const grouped = await driver.asyncScript(
        `const done = arguments[arguments.length - 1];
        const projectId = Number(arguments[0]);
        (async () => {
          const ids = await window.bfx.invoke('query_photo_ids', { projectId, query: { section: 'all', sort: 'captureTime', descending: false, filter: {} } });
          let groups = 0;
          for (let at = 0; at + 4 <= ids.length; at += 10) {
            await window.bfx.invoke('create_group', { projectId, photoIds: ids.slice(at, at + 4) });
            groups++;
          }
          await window.bfx.invoke('regroup_project', { projectId });
          return groups;
        })().then(done, (e) => done(String(e)));`,
        made.projectId,
      );
      console.log("groups made:", grouped);
      await driver.waitFor(
        "the groups in the sections",
        "return +(document.querySelector('[data-section=groups] .count')?.textContent.replace(/\\D/g, '') ?? 0) > 0",
        { timeout: 600_000 },
      );
      await sleep(1500);
      // What the stacks wait for when the library opens (median of 5).
      result.listGroups = await driver.asyncScript(
        `const done = arguments[arguments.length - 1];
        (async () => {
          const runs = [];
          for (let i = 0; i < 5; i++) {
            const t = performance.now();
            await window.bfx.invoke('list_groups', { projectId: Number(arguments[0]), filter: 'all' });
            runs.push(performance.now() - t);
          }
          return Math.round(runs.sort((a, b) => a - b)[2]);
        })().then(done, (e) => done(-1));`,
        made.projectId,
      );
      await driver.script(
        "document.querySelector('#loupe') && document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'}))",
      );
      await driver.waitFor(
        "the grid",
        "return !document.querySelector('#loupe') && !!document.querySelector('.cell')",
      );
      await driver.click('.cell[data-index="0"] .name');
      const keyed = async (keys, until) => {
        await driver.script(
          `window.__measure = window.__nextKey().then((stamp) => window.__untilPainted(() => (${until})(), stamp));`,
        );
        await driver.keys(keys);
        return driver.asyncScript(
          "const done = arguments[arguments.length - 1]; window.__measure.then(done, (e) => done(-1));",
        );
      };
      const cellsNow = () =>
        driver.script("return document.querySelectorAll('.cell').length");
      const folds = [];
      const expands = [];
      for (let i = 0; i < Math.min(SAMPLES, 8); i++) {
        folds.push(
          await keyed(
            [Keys.Shift, "S"],
            "() => !!document.querySelector('.cell .stack-badge')",
          ),
        );
        await sleep(400);
        // The first stack in view opened, then folded again.
        await driver.click(".cell .stack-badge");
        await sleep(400);
        await driver.click(".cell .stack-badge");
        await sleep(400);
        const top = await driver.script(
          "return document.querySelector('.cell .stack-badge').closest('.cell').dataset.index",
        );
        await driver.click(`.cell[data-index="${top}"] .name`);
        const before = await cellsNow();
        expands.push(
          await keyed(
            "s",
            `() => document.querySelectorAll('.cell').length !== ${before} || !document.querySelector('.cell[data-index="${top}"] .stack-badge:not(.open)')`,
          ),
        );
        await sleep(400);
        await keyed(
          [Keys.Shift, "S"],
          "() => !document.querySelector('.cell .stack-badge')",
        );
        await sleep(400);
      }
      result.stacksFold = stats(folds.filter((v) => v >= 0));
      result.stackExpand = stats(expands.filter((v) => v >= 0));
      console.log(
        "stacks folded",
        result.stacksFold,
        "stack opened",
        result.stackExpand,
      );

      const compares = [];
      for (let i = 0; i < Math.min(SAMPLES, 8); i++) {
        // The same four photos each time: their previews cached after the first.
        await driver.click('.cell[data-index="0"] .name');
        await driver.keys(
          [Keys.Shift, Keys.Right],
          [Keys.Shift, Keys.Right],
          [Keys.Shift, Keys.Right],
        );
        compares.push(
          await keyed(
            "c",
            `() => { const imgs = [...document.querySelectorAll('#compare .compare-pane img')];
          return imgs.length === 4 && imgs.every((i) => i.complete && i.naturalWidth > 0); }`,
          ),
        );
        await sleep(300);
        await driver.keys(Keys.Escape);
        await driver.waitFor(
          "the grid",
          "return !document.querySelector('#compare')",
        );
        await sleep(300);
      }
      result.compareFirst = compares[0];
      result.compareCached = stats(compares.slice(1).filter((v) => v >= 0));
      console.log(
        "compare of 4: first",
        compares[0],
        "cached",
        result.compareCached,
      );

      await driver.keys([Keys.Shift, "A"]);
      await driver.waitFor(
        "the auto-cull rules",
        "return !!document.querySelector('#autocull-plan-button')",
      );
      const plans = [];
      for (let i = 0; i < 3; i++) {
        plans.push(
          await driver.asyncScript(`const done = arguments[arguments.length - 1];
          const start = performance.now();
          document.querySelector('#autocull-plan-button').click();
          window.__untilPainted(() => !!document.querySelector('#autocull-plan'), start, 120000).then(done, (e) => done(-1));`),
        );
        // A change of scope asks for a new plan.
        await driver.script(
          "document.querySelector('#autocull .segmented button').click()",
        );
        await driver.waitFor(
          "the rules again",
          "return !!document.querySelector('#autocull-plan-button')",
        );
      }
      result.autoCullPlan = stats(plans.filter((v) => v >= 0));
      console.log("auto-cull plan shown", result.autoCullPlan);
      await driver.keys(Keys.Escape);
    }
    result.engineEvents = await driver.script("return window.__engine.length");

    const webCpu = (cpu) =>
      Object.entries(cpu.processes)
        .filter(([k]) => k.startsWith("WebKitWebProc"))
        .reduce((n, [, v]) => n + v, 0);
    const programCpu = (cpu) =>
      Object.entries(cpu.processes)
        .filter(([k]) => k.startsWith("brimcott"))
        .reduce((n, [, v]) => n + v, 0);
    const scrollLine = (what, f) =>
      `scrolling ${f.rows.toLocaleString("en-US")} rows (${what}): ${f.seconds} s, frame median ${f.frames.median} ms, p95 ${f.frames.p95} ms, max ${f.frames.max} ms; ${f.over16} frames over 16.7 ms, ${f.over33} over 33 ms; CPU a row: web process ${Math.round(webCpu(f.cpu) / f.rows)} ms, program ${Math.round(programCpu(f.cpu) / f.rows)} ms`;
    const summary = [
      `first grid paint after opening: ${Math.round(result.firstPaint.cards)} ms (visible thumbnails drawn: ${Math.round(result.firstPaint.thumbs)} ms; CPU: web process ${webCpu(result.firstPaint.cpu)} ms, program ${programCpu(result.firstPaint.cpu)} ms)`,
      result.commands &&
        `the commands the opening waits for, as the page sees them (median of 5): ${Object.entries(
          result.commands,
        )
          .map(([k, v]) => `${k} ${v} ms`)
          .join(", ")}`,
      result.mark &&
        `key press to mark drawn: median ${result.mark.median} ms, p95 ${result.mark.p95} ms, max ${result.mark.max} ms (${result.mark.n} presses; of which the key reaching the page: median ${result.markDelivery.median} ms)`,
      result.scroll && scrollLine("grid", result.scroll),
      result.yardstick &&
        scrollLine(
          `yardstick, ${result.yardstick.cells} static cells, ${result.yardstick.pictures} pictures`,
          result.yardstick,
        ),
      result.yardstick &&
        `loading the yardstick's pictures before it scrolled: CPU a row's worth (${result.yardstick.columns} pictures): web process ${Math.round((webCpu(result.yardstick.loadingCpu) * result.yardstick.columns) / result.yardstick.pictures)} ms, program ${Math.round((programCpu(result.yardstick.loadingCpu) * result.yardstick.columns) / result.yardstick.pictures)} ms`,
      result.helpSheet &&
        `key sheet ("?") drawn: median ${result.helpSheet.median} ms, p95 ${result.helpSheet.p95} ms; AI and models panel drawn with the models' states: median ${result.modelsPanel.median} ms, p95 ${result.modelsPanel.p95} ms`,
      result.loupeNext &&
        `loupe next (neighbour preloaded): median ${result.loupeNext.median} ms, p95 ${result.loupeNext.p95} ms, max ${result.loupeNext.max} ms (${result.loupeNext.n} steps; key reaching the page: median ${result.loupeDelivery.median} ms)`,
      result.listGroups !== undefined &&
        `list_groups of 5,000 groups: ${result.listGroups} ms`,
      result.stacksFold &&
        `stacks folded (key to frame): median ${result.stacksFold.median} ms, max ${result.stacksFold.max} ms; a stack opened: median ${result.stackExpand.median} ms, max ${result.stackExpand.max} ms`,
      result.compareCached &&
        `compare view of 4 drawn: first ${Math.round(result.compareFirst)} ms, previews cached: median ${result.compareCached.median} ms, max ${result.compareCached.max} ms`,
      result.autoCullPlan &&
        `auto-cull plan shown: median ${result.autoCullPlan.median} ms, max ${result.autoCullPlan.max} ms`,
      `engine events seen by the page: ${result.engineEvents}`,
    ].filter(Boolean);
    console.log(
      `\n${made.photos.toLocaleString("en-US")} photos, window ${result.window}\n${summary.join("\n")}`,
    );
    if (JSON_OUT) writeFileSync(JSON_OUT, JSON.stringify(result, null, 2));
  } catch (error) {
    console.error(
      `window bench failed: ${error.stack ?? error}\n${log.slice(-20).join("")}`,
    );
    process.exitCode = 1;
  } finally {
    await driver?.quit();
    if (KEEP) console.log(`kept ${home}`);
    // The program may still be writing as it ends.
    else
      rmSync(home, {
        recursive: true,
        force: true,
        maxRetries: 10,
        retryDelay: 500,
      });
  }
}

await main();
