// The develop panel's live picture measured in the real window: one 24 MP
// photo in the loupe, the exposure slider moved continuously for 3 s (a new
// value every frame, as a hand dragging it gives), first with only the tone
// sliders set, then with every slider set (texture, clarity, dehaze,
// vignette, grain and the rest). Measured in the page: the new live pictures
// drawn per second while the slider moves, and the time from the last move
// to the frame that shows the last value (a draft may come first) and to the
// frame that shows it at full size, with the slider held where it stopped
// and with it let go (a change event, which also saves); nothing is asserted.
//
//   xvfb-run -a -s "-screen 0 1600x1000x24" node bench/web/develop_bench.mjs \
//     --program build/test/app/brimcott_framesift [--runs 3] [--seconds 3] [--json out.json]
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { landscapeJpeg } from "../../web/e2e/fixtures.mjs";
import { Driver, Keys, freshHome } from "../../web/e2e/webdriver.mjs";
import { option, stats } from "./common.mjs";

const PROGRAM = resolve(
  option("--program", "build/test/app/brimcott_framesift"),
);
const RUNS = Number(option("--runs", "3"));
const SECONDS = Number(option("--seconds", "3"));
const JSON_OUT = option("--json", null);

// Moves the slider for `seconds`, a value a frame, and reports what the canvas drew.
const MOVE = `
const done = arguments[arguments.length - 1];
const [seconds, tint, release] = [arguments[0], arguments[1], arguments[2]];
// A tint of the run's own, so no picture of an earlier run is in the page's cache.
const tintEl = document.querySelector('#dev-tint');
tintEl.value = String(tint);
tintEl.dispatchEvent(new Event('input', {bubbles: true}));
const el = document.querySelector('#dev-exposure');
const canvas = document.querySelector('#develop-canvas');
const drawnNow = () => Number(canvas.dataset.drawn || 0);
const first = drawnNow();
// The size of the picture shown at rest; drafts while moving are smaller.
const fullEdge = (canvas.dataset.url || '').split('&w=')[1];
const start = performance.now();
let value = 0, step = 0;
const frames = [];
let lastFrame = performance.now();
const tick = () => {
  const t = performance.now() - start;
  frames.push(performance.now() - lastFrame);
  lastFrame = performance.now();
  if (t < seconds * 1000) {
    // One sweep over eight stops, every frame a new value none drawn before.
    step += 1;
    value = Math.round((-4 + (8 * t) / (seconds * 1000)) * 20) / 20;
    el.value = String(value);
    el.dispatchEvent(new Event('input', {bubbles: true}));
    requestAnimationFrame(tick);
    return;
  }
  const moved = performance.now();
  // Let go (the photographer releases the slider), or held still where it stopped.
  if (release) el.dispatchEvent(new Event('change', {bubbles: true}));
  const during = drawnNow() - first;
  const wanted = String(Math.round(Number(el.value) * 10000) / 10000);
  let lastMs = null;
  const waitLast = () => {
    const url = canvas.dataset.url || '';
    const exposure = ((url.split('v=')[1] || '').split('&')[0].split(','))[2];
    if (exposure === wanted && lastMs === null) lastMs = performance.now() - moved;
    if (exposure === wanted && url.endsWith('&w=' + fullEdge)) {
      done({ perSecond: during / seconds, lastMs, fullMs: performance.now() - moved, moves: step, frameMs: frames.sort((a, b) => a - b)[Math.floor(frames.length / 2)], edge: fullEdge,
             drawMs: Number(canvas.dataset.ms) });
      return;
    }
    if (performance.now() - moved > 10000)
      return done({ error: 'the last value was never drawn: ' + url + ' ' + (canvas.dataset.error || '') });
    requestAnimationFrame(waitLast);
  };
  requestAnimationFrame(waitLast);
};
requestAnimationFrame(tick);`;

// Single live pictures one after another, each of a value not drawn before,
// at the full and the draft size: what one request costs with nothing else
// asked for.
const SINGLE = `
const done = arguments[arguments.length - 1];
const [edge, tint] = [arguments[0], arguments[1]];
const url = document.querySelector('#develop-canvas').dataset.url;
(async () => {
  const times = [];
  for (let k = 0; k < 5; k++) {
    const next = url.replace(/v=(-?[0-9.]+),(-?[0-9.]+),/, 'v=$1,' + (tint + k * 0.25) + ',').replace(/w=[0-9]+/, 'w=' + edge);
    const start = performance.now();
    const img = new Image();
    img.src = next;
    try { await img.decode(); } catch (e) { return done({ error: String(e) }); }
    times.push(performance.now() - start);
  }
  done(times);
})();`;

// Every slider away from neutral, without saving (input events only).
const ALL_ON = `
const set = (key, v) => { const el = document.querySelector('#dev-' + key); el.value = String(v); el.dispatchEvent(new Event('input', {bubbles: true})); };
for (const [k, v] of Object.entries({temperature: 20, contrast: 25, highlights: -30, shadows: 30, whites: 10,
  blacks: -10, texture: 30, clarity: 25, dehaze: 20, vibrance: 20, saturation: 10, vignetteAmount: -30,
  vignetteMidpoint: 40, vignetteRoundness: 10, vignetteFeather: 60, vignetteHighlights: 20, grainAmount: 30,
  grainSize: 40, grainRoughness: 60})) set(k, v);
return true;`;

const home = mkdtempSync(join(tmpdir(), "bfx-bench-develop-"));
const folder = join(home, "Pictures", "Big");
mkdirSync(folder, { recursive: true });
writeFileSync(join(folder, "BIG_0001.jpg"), landscapeJpeg(3, 6000, 4000, 90));
const driver = await Driver.start({ program: PROGRAM, env: freshHome(home) });
const results = {};
try {
  await driver
    .cmd("POST", "/window/rect", { width: 1480, height: 920 })
    .catch(() => undefined);
  await driver.waitFor(
    "the projects screen",
    "return !!document.querySelector('.projects-screen') && document.visibilityState === 'visible'",
  );
  await driver.type("#folder-path", folder);
  await driver.waitFor(
    "the button",
    "return !document.querySelector('#create-from-folder').disabled",
  );
  await driver.click("#create-from-folder");
  await driver.waitFor(
    "processing to its end",
    `const i = document.querySelector('.cell .thumb img');
     return document.querySelector('#progress')?.dataset.running === '0' && i && i.complete && i.naturalWidth > 0`,
    { timeout: 300_000 },
  );
  await driver.click('.cell[data-index="0"]');
  await driver.keys(Keys.Enter);
  await driver.waitFor(
    "the loupe",
    "return !!document.querySelector('#loupe')",
  );
  await driver.keys("d");
  await driver.waitFor(
    "the live picture",
    "return document.querySelector('#develop-canvas')?.classList.contains('shown') && !document.querySelector('#dev-exposure').disabled",
    { timeout: 60_000 },
  );
  for (const mode of ["tone", "all"]) {
    if (mode === "all") await driver.script(ALL_ON);
    const perSecond = [];
    const lastMs = [];
    const drawMs = [];
    const fullMs = [];
    let edge = "";
    const releasedMs = [];
    for (let run = 0; run < RUNS; run++) {
      const r = await driver.asyncScript(
        MOVE,
        SECONDS,
        (mode === "all" ? -50 : 50) + run,
        false,
      );
      const let_go = await driver.asyncScript(
        MOVE,
        SECONDS,
        (mode === "all" ? -60 : 60) + run,
        true,
      );
      if (let_go.error) throw new Error(let_go.error);
      releasedMs.push(let_go.fullMs);
      if (r.error) throw new Error(r.error);
      perSecond.push(r.perSecond);
      lastMs.push(r.lastMs);
      drawMs.push(r.drawMs);
      console.log(
        `# ${mode} run ${run}: median frame ${r.frameMs} ms, ${r.moves} moves`,
      );
      fullMs.push(r.fullMs);
      edge = r.edge;
    }
    const full = await driver.asyncScript(
      SINGLE,
      Number(edge),
      mode === "all" ? 70 : 80,
    );
    const draft = await driver.asyncScript(
      SINGLE,
      Math.round(Number(edge) / 2),
      mode === "all" ? 75 : 85,
    );
    if (full.error || draft.error) throw new Error(full.error ?? draft.error);
    results[mode] = {
      picturesPerSecond: stats(perSecond),
      lastValueMs: stats(lastMs),
      lastFullMs: stats(fullMs),
      letGoFullMs: stats(releasedMs),
      lastPictureMs: stats(drawMs),
      singleFullMs: stats(full),
      singleDraftMs: stats(draft),
      edge: Number(edge),
    };
    console.log(`${mode}: ${JSON.stringify(results[mode])}`);
  }
} finally {
  await driver.quit();
  rmSync(home, { recursive: true, force: true });
}
if (JSON_OUT) writeFileSync(JSON_OUT, JSON.stringify(results, null, 2));
