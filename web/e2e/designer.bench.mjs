// A benchmark of the template designer's canvas in the real window (not a
// timed test: it prints its figures and checks only that the drag happened):
// a 20-layer template opened in the designer, one layer dragged across the
// page by pointer moves sent from the page itself, one each animation frame
// (with Alt, so no snapping holds the layer still), and the frames counted in
// which the dragged layer was drawn somewhere new.
// The figure is those frames per second. BFX_BENCH_SMOKE=1 runs one short
// drag, as the smoke run of the suite does; BFX_BENCH_SECONDS sets a run's
// length and BFX_BENCH_RUNS how many runs are made (the median is printed).
// The window's idle frame rate and its rate while repainting one word are
// printed beside it: on a loaded machine every repaint is slower.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { rgbaPng } from "./fixtures.mjs";
import { Keys, startProgram } from "./webdriver.mjs";

const OUT = join(process.env.E2E_OUT ?? join(tmpdir(), "bfx-e2e"), "designer-bench");
const SMOKE = process.env.BFX_BENCH_SMOKE === "1";
const SECONDS = Number(process.env.BFX_BENCH_SECONDS ?? (SMOKE ? 0.5 : 4));
const RUNS = Number(process.env.BFX_BENCH_RUNS ?? (SMOKE ? 1 : 3));
const TEMPLATE_ID = "custom-0d3b6f7e-51a2-4c8e-9e0f-6a1b2c3d4e5f";
const DRAGGED = "text-1";

let home;
let driver;
const log = [];

async function shot(name) {
  mkdirSync(OUT, { recursive: true });
  writeFileSync(join(OUT, `${name}.png`), await driver.screenshot());
}

// A 4×6 template of 20 layers of every kind a booth template holds: photo
// places, texts (one bent), shapes of each outline, a path, a line, a logo
// place and an image.
function benchTemplate(library) {
  const folder = join(library, TEMPLATE_ID.slice("custom-".length));
  mkdirSync(folder, { recursive: true });
  const picture = rgbaPng(64, 64, (x, y) => [x * 4, y * 4, 128, 255]);
  const pictureName = createHash("sha256").update(picture).digest("hex").slice(0, 24) + ".png";
  writeFileSync(join(folder, pictureName), picture);
  const common = { name: null, hidden: false, locked: false, opacity: 1, rotation: 0, flipX: false, flipY: false };
  const layers = [];
  for (let i = 0; i < 4; i++) {
    layers.push({
      id: `photo-${i + 1}`,
      ...common,
      kind: "photo",
      rect: { x: 0.05 + (i % 2) * 0.47, y: 0.05 + Math.floor(i / 2) * 0.3, w: 0.43, h: 0.27 },
      shot: i + 1,
      radiusMm: i * 2,
      mask: ["rect", "ellipse", "arch", "heart"][i],
      border: i === 0 ? { color: "#333333", widthMm: 0.5, dash: "dashed" } : null,
    });
  }
  for (let i = 0; i < 6; i++) {
    layers.push({
      id: `text-${i + 1}`,
      ...common,
      rotation: i === 2 ? 8 : 0,
      kind: "text",
      text: i === 0 ? "{event}" : i === 1 ? "{date}" : `Line ${i}\nsecond line`,
      rect: { x: 0.1, y: 0.66 + i * 0.05, w: 0.8, h: 0.05 },
      font: ["dm-sans", "pacifico", "montserrat", "oswald", "lora", "caveat"][i],
      weight: 500,
      italic: i === 4,
      sizeMm: 4,
      lineHeight: 1,
      color: "#1C1A17",
      align: ["center", "left", "right"][i % 3],
      valign: "middle",
      tracking: 0,
      uppercase: i === 3,
      hideWithLogo: false,
      outline: i === 5 ? { color: "#FFFFFF", widthMm: 0.3 } : null,
      shadow: i === 4 ? { color: "#000000", blurMm: 0.5, xMm: 0.3, yMm: 0.3 } : null,
      ...(i === 0 ? { curve: 25 } : {}),
    });
  }
  const shapes = ["rect", "ellipse", "triangle", "star", "heart", "rect", "line", "path"];
  shapes.forEach((shape, i) => {
    layers.push({
      id: `shape-${i + 1}`,
      ...common,
      opacity: 0.8,
      kind: "shape",
      rect: { x: 0.04 + (i % 4) * 0.24, y: 0.62 + Math.floor(i / 4) * 0.17, w: 0.18, h: shape === "line" ? 0.02 : 0.1 },
      shape,
      fill: shape === "line" ? null : "#C9B99A",
      stroke: shape === "line" || shape === "path" ? { color: "#000000", widthMm: 0.6 } : null,
      radiusMm: i === 5 ? 3 : 0,
      ...(shape === "path" ? { path: { d: "M50 0 L100 100 L0 100 Z", viewBox: { x: 0, y: 0, w: 100, h: 100 } } } : {}),
      ...(i === 5
        ? {
            gradient: {
              kind: "linear",
              angle: 90,
              stops: [
                { color: "#FF0000", at: 0 },
                { color: "#0000FF", at: 1 },
              ],
            },
          }
        : {}),
      ...(shape === "line" ? { endMarker: "filledArrow" } : {}),
    });
  });
  layers.push({ id: "logo-1", ...common, kind: "logo", rect: { x: 0.4, y: 0.45, w: 0.2, h: 0.08 }, image: null });
  layers.push({
    id: "image-1",
    ...common,
    kind: "image",
    rect: { x: 0.8, y: 0.45, w: 0.15, h: 0.1 },
    path: pictureName,
    fit: "cover",
    radiusMm: 1,
  });
  assert.equal(layers.length, 20);
  const record = {
    id: TEMPLATE_ID,
    name: "Twenty layers",
    canvas: { widthMm: 101.6, heightMm: 152.4, dpi: 300 },
    background: { kind: "color", color: "#FFFBE8" },
    layers,
    print: "single",
  };
  writeFileSync(join(folder, "template.json"), JSON.stringify(record, null, 2) + "\n");
}

async function openDesigner() {
  await driver.script("document.activeElement?.blur()");
  await driver.keys([Keys.Control, Keys.Shift, "t"]);
  await driver.waitFor(
    "the template list",
    "return document.querySelectorAll('#booth-template-list [role=option]').length > 0",
  );
  await driver.click(`#booth-template-list [data-id="${TEMPLATE_ID}"]`);
  await driver.waitFor(
    "the template chosen",
    `return document.querySelector('#booth-template-list [aria-selected=true]')?.dataset.id === '${TEMPLATE_ID}'`,
  );
  await driver.click("#booth-template-design");
  await driver.waitFor(
    "the designer's canvas with every layer",
    "return document.querySelectorAll('.layer-canvas [data-layer]').length === 20",
  );
}

// One drag of the text layer around a circle on the page for `seconds`: a
// pointer move each frame, sent from the page; the frames in which the layer
// was drawn at a new place, and the time they took.
const dragBody = `
  const [id, seconds, done] = arguments;
  const svg = document.querySelector('.layer-canvas');
  const layer = () => svg.querySelector('[data-layer="' + id + '"]');
  const box = layer().getBoundingClientRect();
  const from = { x: box.left + box.width / 2, y: box.top + box.height / 2 };
  const event = (type, x, y) => svg.dispatchEvent(new PointerEvent(type, {
    bubbles: true, cancelable: true, pointerId: 1, pointerType: 'mouse', isPrimary: true,
    button: 0, buttons: type === 'pointerup' ? 0 : 1, clientX: x, clientY: y, altKey: true }));
  event('pointerdown', from.x, from.y);
  let frames = 0, drawn = 0, first = 0, last = 0, shown = layer().getAttribute('transform');
  const step = (now) => {
    if (!first) first = now;
    frames++;
    const t = layer().getAttribute('transform');
    if (t !== shown) { drawn++; shown = t; }
    last = now;
    const turn = (now - first) / 1000;
    if (turn < seconds) {
      const a = turn * Math.PI * 2;
      event('pointermove', from.x + Math.sin(a) * 120, from.y - (1 - Math.cos(a)) * 80);
      requestAnimationFrame(step);
    } else {
      event('pointerup', from.x, from.y);
      done({ frames, drawn, ms: last - first });
    }
  };
  requestAnimationFrame(step);`;

before(async () => {
  home = mkdtempSync(join(tmpdir(), "bfx-e2e-designer-bench-"));
  benchTemplate(join(home, ".local", "share", "app.brimcott.framesift", "booth-templates"));
  driver = await startProgram(home, { log: (line) => log.push(line) });
});

after(async () => {
  await driver?.quit();
  if (home) rmSync(home, { recursive: true, force: true });
});

// The window's own pace under this machine's load, for comparison: frames a
// second while nothing changes, and while one word of the layer list is
// repainted each frame (the least a redraw costs).
const paceBody = `
  const [repaint, done] = arguments;
  const word = document.querySelector('.layer-row .layer-name');
  let n = 0, first = 0;
  const step = (now) => {
    if (!first) first = now;
    n++;
    if (repaint) word.style.color = n % 2 ? '#e0a458' : '#ebe7e2';
    if (now - first < 1500) requestAnimationFrame(step);
    else { word.style.color = ''; done((n / (now - first)) * 1000); }
  };
  requestAnimationFrame(step);`;

test("a drag on a 20-layer template redraws the canvas at the window's frame rate", async () => {
  await openDesigner();
  await shot("01-designer");
  const idle = await driver.asyncScript(paceBody, false);
  const repaint = await driver.asyncScript(paceBody, true);
  const figures = [];
  for (let run = 0; run < RUNS; run++) {
    const r = await driver.asyncScript(dragBody, DRAGGED, SECONDS);
    // Every frame after the first move draws the layer somewhere new.
    assert.ok(r.drawn > 0, `the layer was drawn as it moved (${JSON.stringify(r)})`);
    figures.push({ fps: (r.drawn / r.ms) * 1000, frameFps: (r.frames / r.ms) * 1000 });
  }
  await shot("02-after-drags");
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const fps = median(figures.map((f) => f.fps));
  const frames = median(figures.map((f) => f.frameFps));
  console.log(
    `designer drag, 20 layers: ${fps.toFixed(1)} redraws/s (window frames ${frames.toFixed(1)}/s), ` +
      `${RUNS} run(s) of ${SECONDS} s: ${figures.map((f) => f.fps.toFixed(1)).join(", ")}; ` +
      `the window idle ${idle.toFixed(1)} frames/s, repainting one word ${repaint.toFixed(1)} frames/s`,
  );
});
