// End to end in the real program: the booth template designer. In a fresh
// home the operator imports a font, makes a new 4 × 6 template (the designer
// opens on it at once), adds three photo places, a curved "{event}" text in
// the imported font, a logo and a frame picture (PNGs the test writes, picked
// through the file dialogs), moves, sizes, turns and restyles them from the
// keyboard and the mouse, undoes and redoes, saves, reopens and finds the
// saved record field by field as left; the composite at 300 dpi puts every
// place, logo and frame where the canvas showed it, within a pixel, and the
// curved text's letters where the canvas drew them. Then in
// Indonesian: the designer's words, layers copied into another template
// under new ids, and leaving with unsaved changes asks first. Every step
// leaves a screenshot in E2E_OUT.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { answerFileDialog } from "./fixtures-dialogs.mjs";
import { rgbaPng } from "./fixtures.mjs";
import { Keys, startProgram } from "./webdriver.mjs";

const OUT = join(process.env.E2E_OUT ?? join(tmpdir(), "bfx-e2e"), "designer");
const SERIF = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
// A script with only an italic face: the compositor draws it for an upright wish too.
const SCRIPT = "/usr/share/fonts/opentype/urw-base35/Z003-MediumItalic.otf";
// A 4 × 6 print at 300 dpi: the composite the booth prints.
const PRINT = { w: 1200, h: 1800 };
const LOGO_RGB = [200, 30, 40];
const FRAME_RGB = [20, 60, 160];

let home;
let driver;
let templateId;
let lang = "en";
const log = [];

async function shot(name) {
  mkdirSync(OUT, { recursive: true });
  writeFileSync(join(OUT, `${lang}-${name}.png`), await driver.drawnScreenshot());
}

before(async () => {
  home = mkdtempSync(join(tmpdir(), "bfx-e2e-designer-"));
  mkdirSync(join(home, "Pictures"));
  // A 2:1 logo fills its 2:1 place whole; the frame's border is 5 % of its width.
  writeFileSync(
    join(home, "Pictures", "logo.png"),
    rgbaPng(200, 100, () => [...LOGO_RGB, 255]),
  );
  // A 2:1 picture to crop in a square box.
  writeFileSync(
    join(home, "Pictures", "wide.png"),
    rgbaPng(400, 200, (x) => (x < 200 ? [200, 120, 40, 255] : [40, 120, 200, 255])),
  );
  writeFileSync(
    join(home, "Pictures", "frame.png"),
    rgbaPng(400, 600, (x, y) => (x < 20 || y < 20 || x >= 380 || y >= 580 ? [...FRAME_RGB, 255] : [0, 0, 0, 0])),
  );
  driver = await startProgram(home, { log: (line) => log.push(line), shot, size: { width: 1560, height: 960 } });
});

after(async () => {
  await driver?.quit();
  if (home) rmSync(home, { recursive: true, force: true });
});

async function openPanel() {
  await driver.script("document.activeElement?.blur()");
  await driver.keys([Keys.Control, Keys.Shift, "t"]);
  await driver.waitFor("the booth panel", "return !!document.querySelector('#booth-panel')");
  await listReady();
}

// The list takes the keys once its templates are read; a form opened before would lose them.
function listReady() {
  return driver.waitFor(
    "the template list with the keys",
    "return document.activeElement?.id === 'booth-template-list' && document.querySelectorAll('#booth-template-list [role=option]').length > 0",
  );
}

// The designer's layers as drawn on its (first) canvas: id, kind and the box
// each covers in pixels of the 300 dpi print.
const drawnBody = `() => {
  const svg = document.querySelector('#designer-canvas svg.layer-canvas');
  if (!svg) return null;
  // The canvas draws a margin around the page (its view box starts before 0).
  const r = svg.getBoundingClientRect(), vb = svg.viewBox.baseVal;
  const k = r.width / vb.width;
  const c = { left: r.left - vb.x * k, top: r.top - vb.y * k, width: (vb.width + 2 * vb.x) * k, height: (vb.height + 2 * vb.y) * k };
  const sx = ${PRINT.w} / c.width, sy = ${PRINT.h} / c.height;
  return [...svg.querySelectorAll('[data-layer]')].map(g => {
    const r = (g.querySelector('.layer-content') ?? g).getBoundingClientRect();
    return { id: g.dataset.layer, kind: [...g.classList].find(k => k.startsWith('kind-'))?.slice(5),
      x0: (r.left - c.left) * sx, y0: (r.top - c.top) * sy, x1: (r.right - c.left) * sx, y1: (r.bottom - c.top) * sy };
  });
}`;
const drawn = () => driver.script(`return (${drawnBody})()`);
const layerIds = async () => (await drawn()).map((l) => l.id);
const selectedIds = () =>
  driver.script(
    "return [...document.querySelectorAll('.layer-rows li[aria-selected=true]')].map(li => li.dataset.layer)",
  );
const status = () => driver.script("return document.querySelector('#designer-status')?.textContent ?? ''");

async function addLayer(kind, dialog, path) {
  const before = (await layerIds()).length;
  await driver.click(".layer-add-button");
  await driver.waitFor("the kinds", `return !!document.querySelector('.layer-add-menu [data-kind="${kind}"]')`);
  await driver.click(`.layer-add-menu [data-kind="${kind}"]`);
  if (dialog) await answerFileDialog(dialog, path);
  await driver.waitFor(`the ${kind} drawn`, `return (${drawnBody})()?.length === ${before + 1}`);
  const [id] = await selectedIds();
  return id;
}

async function select(id) {
  await driver.click(`.layer-rows li[data-layer="${id}"]`);
  await driver.waitFor(
    `${id} chosen`,
    `return document.querySelector('.layer-rows li[data-layer="${id}"]')?.getAttribute('aria-selected') === 'true'`,
  );
}

// The canvas takes the keys; a chosen layer moves by 1 mm an arrow, 10 mm with Shift.
async function nudge(id, keys) {
  await select(id);
  await driver.script("document.querySelector('#designer-canvas svg.layer-canvas').focus()");
  await driver.keys(...keys);
}

// Where each layer ends, in mm of the 101.6 × 152.4 mm page: [x, y, w, h].
const LAYOUT = {
  photo1: [10, 10, 38, 30],
  photo2: [53, 10, 38, 30],
  photo3: [10, 48, 81.6, 37.8],
  script: [10, 89, 81.6, 12],
  text: [10, 104, 81.6, 14],
  logo: [35.8, 124, 30, 15],
};

async function placeAt(id, [x, y, w, h]) {
  await select(id);
  await setField("rect.x", x);
  await setField("rect.y", y);
  await setField("rect.w", w);
  await setField("rect.h", h);
}

// The inspector's number fields whose value does not fit the field's box:
// their text measured in the field's own font against its inner width.
const unfitFields = () =>
  driver.script(`
    const c = document.createElement('canvas').getContext('2d');
    return [...document.querySelectorAll('#designer-inspector .inspector-field.number input')].filter(i => {
      const s = getComputedStyle(i);
      c.font = s.fontStyle + ' ' + s.fontWeight + ' ' + s.fontSize + ' ' + s.fontFamily;
      const inner = i.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight);
      return c.measureText(i.value).width > inner;
    }).map(i => i.dataset.field + ' "' + i.value + '" in ' + i.clientWidth + ' px');`);

// A field of the inspector, typed over and committed with Enter (a text's
// lines are left with Tab: Enter there starts a line).
async function setField(field, value, commit = Keys.Enter) {
  const css = `#designer-inspector [data-field="${field}"]:not([data-part])`;
  await driver.waitFor(`the field ${field}`, `return !!document.querySelector(${JSON.stringify(css)})`);
  await driver.fill(css, String(value));
  await driver.keys(commit);
}

// The pointer pressed at a point of the screen, moved by (dx, dy) in steps and let go.
async function dragBy(x, y, dx, dy) {
  await driver.cmd("POST", "/actions", {
    actions: [
      {
        type: "pointer",
        id: "mouse",
        parameters: { pointerType: "mouse" },
        actions: [
          { type: "pointerMove", origin: "viewport", x: Math.round(x), y: Math.round(y) },
          { type: "pointerDown", button: 0 },
          { type: "pointerMove", origin: "pointer", x: Math.round(dx / 2), y: Math.round(dy / 2), duration: 80 },
          { type: "pointerMove", origin: "pointer", x: Math.round(dx / 2), y: Math.round(dy / 2), duration: 80 },
          { type: "pointerUp", button: 0 },
        ],
      },
    ],
  });
  await driver.cmd("DELETE", "/actions");
}

const centreOf = (css) =>
  driver.script(
    "const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]",
    css,
  );

// Escape leaves the designer; on the canvas the first one lets go of the chosen layers.
async function leaveDesigner() {
  for (let i = 0; i < 3; i++) {
    if (!(await driver.script("return !!document.querySelector('#designer')"))) return;
    if (await driver.script("return document.querySelectorAll('.scrim').length > 1")) break;
    await driver.keys(Keys.Escape);
    await driver.settle();
  }
  await driver.waitFor("the library", "return !document.querySelector('#designer')");
}

const storedTemplate = async (id) => (await driver.ok("booth_templates")).find((e) => e.template.id === id)?.template;

// The boxes of the pixels unlike the background in brightness inside each
// window of the composite, measured in the page from the JPEG the program
// answered.
async function inkBoxes(dataUrl, windows, background, tolerance) {
  return driver.asyncScript(
    `const [url, windows, bg, tol, done] = arguments;
     const img = new Image();
     img.onload = () => {
       const c = document.createElement('canvas'); c.width = img.naturalWidth; c.height = img.naturalHeight;
       const g = c.getContext('2d'); g.drawImage(img, 0, 0);
       const px = g.getImageData(0, 0, c.width, c.height).data;
       done(windows.map(([x0, y0, x1, y1]) => {
         let b = null;
         for (let y = Math.max(0, y0); y < Math.min(c.height, y1); y++) for (let x = Math.max(0, x0); x < Math.min(c.width, x1); x++) {
           const i = (y * c.width + x) * 4;
           // By brightness: the JPEG keeps it at every pixel, its colour only at every second.
           const luma = (r, g, b) => 0.299 * r + 0.587 * g + 0.114 * b;
           if (Math.abs(luma(px[i], px[i + 1], px[i + 2]) - luma(bg[0], bg[1], bg[2])) <= tol) continue;
           if (!b) b = { x0: x, y0: y, x1: x + 1, y1: y + 1 };
           else { b.x0 = Math.min(b.x0, x); b.y0 = Math.min(b.y0, y); b.x1 = Math.max(b.x1, x + 1); b.y1 = Math.max(b.y1, y + 1); }
         }
         return b;
       }));
     };
     img.onerror = () => done('the composite did not decode');
     img.src = url;`,
    dataUrl,
    windows,
    background,
    tolerance,
  );
}

// The ink of a text as the canvas draws it, at the print's scale: each of
// its pieces painted in a canvas of the print's size with the font, size
// and place the designer's drawing gives it (its transform on the screen
// carried over to the print), and the box of the pixels covered at least
// `coverage`. Read once the face is in, so that the drawing is the face's.
async function canvasInk(id, coverage) {
  return driver.asyncScript(
    `const [id, coverage, done] = arguments;
     const layer = document.querySelector('#designer-canvas svg.layer-canvas [data-layer="' + id + '"]');
     const glyphs = layer.querySelector('.text-glyphs');
     const font = getComputedStyle(glyphs);
     const face = (px) => font.fontStyle + ' ' + font.fontWeight + ' ' + px + 'px ' + font.fontFamily;
     document.fonts.load(face(100), 'Gala{event}').then(() => document.fonts.ready).then(() =>
       requestAnimationFrame(() => requestAnimationFrame(() => {
         const svg = layer.ownerSVGElement, r = svg.getBoundingClientRect(), vb = svg.viewBox.baseVal;
         const k = r.width / vb.width;
         const left = r.left - vb.x * k, top = r.top - vb.y * k;
         const sx = ${PRINT.w} / ((vb.width + 2 * vb.x) * k), sy = ${PRINT.h} / ((vb.height + 2 * vb.y) * k);
         const c = document.createElement('canvas'); c.width = ${PRINT.w}; c.height = ${PRINT.h};
         const g = c.getContext('2d');
         const em = Number(glyphs.getAttribute('font-size'));
         for (const t of layer.querySelectorAll('.text-glyphs text')) {
           const m = t.getScreenCTM();
           const a = m.a * sx, b = m.b * sy, cc = m.c * sx, d = m.d * sy;
           const e = (m.e - left) * sx, f = (m.f - top) * sy;
           // The turn goes into the transform, the size into the font at a
           // thousand pixels the em, scaled down: the page rounds advances to
           // whole pixels of the font's size, the print never.
           const scale = Math.hypot(a, b), big = 1000 / (em * scale);
           g.setTransform(a / scale / big, b / scale / big, cc / scale / big, d / scale / big, e, f);
           g.font = face(em * scale * big);
           g.fillText(t.textContent, t.x.baseVal[0].value * scale * big, 0);
         }
         const px = g.getImageData(0, 0, c.width, c.height).data;
         let box = null;
         for (let y = 0; y < c.height; y++) for (let x = 0; x < c.width; x++) {
           if (px[(y * c.width + x) * 4 + 3] < coverage * 255) continue;
           if (!box) box = { x0: x, y0: y, x1: x + 1, y1: y + 1 };
           else { box.x0 = Math.min(box.x0, x); box.y0 = Math.min(box.y0, y); box.x1 = Math.max(box.x1, x + 1); box.y1 = Math.max(box.y1, y + 1); }
         }
         done(box);
       })));`,
    id,
    coverage,
  );
}

// Words of each language the session meets.
const WORDS = {
  en: {
    name: "Wedding",
    logo: "Choose a PNG logo",
    frame: "Choose a frame",
    undone: "Undone",
    redone: "Redone",
    shrinks: "Shrinks to fit the box",
    photo3: ["81.6", "37.8"],
    wRange: "0.1–1016 mm",
    typing: "-1016.5",
    fit: "Fit",
    sample: "Event name",
  },
  id: {
    name: "Pernikahan",
    logo: "Pilih logo PNG",
    frame: "Pilih bingkai",
    undone: "Diurungkan",
    redone: "Diulang",
    shrinks: "Mengecil agar muat di kotak",
    photo3: ["81,6", "37,8"],
    wRange: "0,1–1016 mm",
    typing: "-1016,5",
    fit: "Pas",
    sample: "Nama acara",
  },
};

let family, script;

// A font imported from the fonts tab: the id of its family, found by its name.
async function importFont(path, name) {
  // The file chooser's completion can mangle a typed path on a busy machine: a refusal is tried once more.
  for (let attempt = 0; attempt < 2; attempt++) {
    await driver.click("#fonts-import");
    await answerFileDialog("Import fonts", path);
    const id = await driver.waitFor(
      `the imported family ${name}`,
      `const f = [...document.querySelectorAll('.fonts-family')].find(f => f.textContent.includes(${JSON.stringify(name)}));
       return f ? f.dataset.id : (document.querySelector('#fonts-failed') && ${attempt} === 0 ? 'again' : null)`,
    );
    if (id !== "again") return id;
    await driver.waitFor("the dialog closed", "return true");
  }
  throw new Error(`${name} was not imported`);
}

// The whole session in the language chosen: made, styled, undone and redone,
// saved, reopened, checked against the stored record and the composite.
async function designSession() {
  const words = WORDS[lang];
  await openPanel();
  if (!family) {
    await driver.click("#booth-tab-fonts");
    family = await importFont(SERIF, "DejaVu Serif");
    script = await importFont(SCRIPT, "Z003");
    await driver.click("#booth-tab-templates");
    await listReady();
  }
  await driver.click("#booth-template-create");
  await driver.waitFor("the new template form", "return document.activeElement?.id === 'booth-template-new-name'");
  await driver.keys(...words.name);
  await driver.click("#booth-template-new-create");
  await driver.waitFor(
    "the designer",
    `return document.querySelector('#designer-name')?.textContent === ${JSON.stringify(words.name)}`,
  );
  templateId = (await driver.ok("booth_templates")).find((e) => e.template.name === words.name).template.id;
  await shot("01-new");

  // A new template comes with the paper's starting layers: they go first, from the list.
  while (await driver.script("return document.querySelectorAll('.layer-rows li.layer-row').length")) {
    await driver.click(".layer-rows li.layer-row");
    await driver.click(".layer-delete");
  }
  await driver.waitFor("an empty page", "return !!document.querySelector('.layer-rows .layer-empty')");

  // Three photo places: the first moved from the keyboard (10 mm with Shift,
  // 1 mm without), each then placed and sized in millimetres in the inspector
  // so that none overlaps another in the composite checked below.
  const places = [];
  for (let i = 0; i < 3; i++) places.push(await addLayer("photo"));
  const was = (await drawn()).find((l) => l.id === places[0]);
  await nudge(places[0], [[Keys.Shift, Keys.ArrowUp], "\uE012"]); // the left arrow
  const moved = (await drawn()).find((l) => l.id === places[0]);
  const mm = PRINT.w / 101.6;
  assert.ok(
    Math.abs(was.y0 - moved.y0 - 10 * mm) < 1 && Math.abs(was.x0 - moved.x0 - mm) < 1,
    "moved by 10 mm and 1 mm",
  );
  await placeAt(places[0], LAYOUT.photo1);
  await placeAt(places[1], LAYOUT.photo2);
  await placeAt(places[2], LAYOUT.photo3);
  // Every value fits its field, written as the language writes numbers, and
  // so does a long one while it is typed.
  const field = (name) => `#designer-inspector [data-field="${name}"]:not([data-part])`;
  const fieldValue = (name) => driver.script("return document.querySelector(arguments[0]).value", field(name));
  assert.deepEqual([await fieldValue("rect.w"), await fieldValue("rect.h")], words.photo3);
  assert.equal(await driver.script("return document.querySelector(arguments[0]).title", field("rect.w")), words.wRange);
  assert.deepEqual(await unfitFields(), []);
  await driver.fill(field("rect.x"), words.typing);
  assert.deepEqual(await unfitFields(), [], "a value being typed fits");
  await driver.keys(Keys.Escape);
  await driver.waitFor(
    "the draft dropped",
    `return document.querySelector(${JSON.stringify(field("rect.x"))}).value === "10"`,
  );
  await shot("02-places");

  const text = await addLayer("text");
  // A new text is in DM Sans, which the page draws from the compositor's own file.
  await driver.waitFor(
    "the text's face loaded",
    `return [...document.fonts].some(f => f.family.replace(/"/g, '') === 'DM Sans' && f.status === 'loaded')`,
  );
  await setField("text", "{event}", Keys.Tab);
  await setField("curve", 40);
  // Shrinking is no choice of the record: the size says the compositor always does it.
  assert.equal(
    await driver.script(`return document.querySelector('#designer-inspector [data-hint="sizeMm"]')?.textContent`),
    words.shrinks,
  );
  await driver.choose(`#designer-inspector [data-field="font"]`, family);
  await placeAt(text, LAYOUT.text);
  // Names in the italic-only script, wished upright (a new text's default).
  const named = await addLayer("text");
  await setField("text", "Sinta & Rama", Keys.Tab);
  await driver.choose(`#designer-inspector [data-field="font"]`, script);
  await setField("color", "#1F2A44");
  await placeAt(named, LAYOUT.script);
  const logo = await addLayer("logo", words.logo, join(home, "Pictures", "logo.png"));
  await placeAt(logo, LAYOUT.logo);
  const frame = await addLayer("frame", words.frame, join(home, "Pictures", "frame.png"));
  await shot("03-layers");
  assert.deepEqual(
    (await drawn()).map((l) => l.kind),
    ["photo", "photo", "photo", "text", "text", "logo", "frame"],
  );

  // Move by the mouse, size from a handle, turn, restyle.
  // One screen pixel in print pixels.
  const perScreen = await driver.script(
    `const svg = document.querySelector('#designer-canvas svg.layer-canvas'), vb = svg.viewBox.baseVal;
     return ${PRINT.w} / (svg.getBoundingClientRect().width * (vb.width + 2 * vb.x) / vb.width)`,
  );
  const boxOf = async (id) => (await drawn()).find((l) => l.id === id);
  await select(places[1]);
  const start = await boxOf(places[1]);
  const [mx, my] = await centreOf(`#designer-canvas svg.layer-canvas [data-layer="${places[1]}"]`);
  await dragBy(mx, my - 5, 0, 40);
  const dragged = await boxOf(places[1]);
  // Snapping to the page's lines may pull it by a few pixels either way.
  assert.ok(Math.abs(dragged.y0 - start.y0 - 40 * perScreen) <= 10 * perScreen, "dragged down 40 px");
  assert.ok(Math.abs(dragged.x0 - start.x0) <= 10 * perScreen, "and not sideways");
  const [hx, hy] = await centreOf('#designer-canvas [data-handle="se"]');
  await dragBy(hx, hy, -30, -20);
  const sized = await boxOf(places[1]);
  assert.ok(sized.x1 - sized.x0 < dragged.x1 - dragged.x0 - 20 * perScreen, "narrower from the handle");
  await placeAt(places[1], LAYOUT.photo2);
  await setField("rotation", 8);
  await select(text);
  await setField("color", "#7A1F3D");
  await shot("04-styled");

  // Undo takes the colour back, redo puts it again.
  const before = await storedTemplate(templateId);
  assert.notDeepEqual(
    before.layers.map((l) => l.kind),
    ["photo", "photo", "photo", "text", "text", "logo", "frame"],
    "nothing is written before Save",
  );
  await driver.script("document.querySelector('#designer-canvas svg.layer-canvas').focus()");
  await driver.keys([Keys.Control, "z"]);
  await driver.waitFor(
    "the colour undone",
    `return document.querySelector('#designer-status').textContent.startsWith(${JSON.stringify(words.undone)})`,
  );
  await driver.keys([Keys.Control, Keys.Shift, "z"]);
  await driver.waitFor(
    "the colour redone",
    `return document.querySelector('#designer-status').textContent.startsWith(${JSON.stringify(words.redone)})`,
  );
  await shot("05-redone");

  await driver.keys([Keys.Control, "s"]);
  await driver.waitFor("saved", "return document.querySelector('#designer').dataset.dirty === 'false'");
  const shown = await drawn();
  await leaveDesigner();
  await driver.waitFor(
    "the library on the template",
    `return document.querySelector('#booth-template-list [aria-selected=true]')?.dataset.id === ${JSON.stringify(templateId)}`,
  );
  await driver.click("#booth-template-design");
  await driver.waitFor(
    "the designer again",
    `return document.querySelector('#designer-name')?.textContent === ${JSON.stringify(words.name)}`,
  );
  await shot("06-reopened");
  const again = await drawn();
  assert.deepEqual(
    again.map((l) => l.id),
    shown.map((l) => l.id),
  );
  // A text's box is its glyphs', which follow the face as it loads: the places, logo and frame are compared.
  for (const [i, l] of again.entries()) {
    if (l.kind === "text") continue;
    for (const k of ["x0", "y0", "x1", "y1"]) assert.ok(Math.abs(l[k] - shown[i][k]) < 0.5, `${l.id} ${k}`);
  }

  // The saved record, field by field.
  const saved = await storedTemplate(templateId);
  const byId = new Map(saved.layers.map((l) => [l.id, l]));
  assert.deepEqual(
    saved.layers.map((l) => l.kind),
    ["photo", "photo", "photo", "text", "text", "logo", "frame"],
  );
  assert.deepEqual(
    places.map((id) => byId.get(id).shot),
    [1, 2, 3],
  );
  assert.equal(byId.get(places[1]).rotation, 8);
  const t = byId.get(text);
  assert.equal(t.text, "{event}");
  assert.equal(t.curve, 40);
  assert.equal(t.font, family);
  assert.equal(t.color.toUpperCase(), "#7A1F3D");
  assert.deepEqual([byId.get(named).font, byId.get(named).italic], [script, false]);
  assert.match(byId.get(logo).image, /\.png$/);
  assert.match(byId.get(frame).path, /\.png$/);
  assert.deepEqual(saved.canvas, { widthMm: 101.6, heightMm: 152.4, dpi: 300 });

  // The composite at 300 dpi against the canvas scaled to it.
  // The canvas draws "{event}" as the preview's sample name, the token on hover.
  assert.deepEqual(
    await driver.script(
      `const t = document.querySelector('#designer-canvas svg.layer-canvas [data-layer="${text}"]');
       return [[...t.querySelectorAll('.text-glyphs text')].map(r => r.textContent).join(''), t.querySelector('title')?.textContent]`,
    ),
    [words.sample.replace(/ /g, ""), "{event}"],
  );
  const composite = await driver.ok("render_booth_template", {
    templateId,
    name: words.sample,
    date: "2026-03-05",
    maxEdge: PRINT.h,
  });
  assert.deepEqual([composite.width, composite.height], [PRINT.w, PRINT.h]);
  const check = again.filter((l) => l.kind === "photo" || l.kind === "logo");
  const windows = check.map((l) => [
    Math.floor(l.x0) - 12,
    Math.floor(l.y0) - 12,
    Math.ceil(l.x1) + 12,
    Math.ceil(l.y1) + 12,
  ]);
  const boxes = await inkBoxes(composite.dataUrl, windows, [0xf4, 0xef, 0xe6], 30);
  for (const [i, l] of check.entries()) {
    const b = boxes[i];
    assert.ok(b, `${l.id} painted`);
    for (const k of ["x0", "y0", "x1", "y1"]) {
      assert.ok(Math.abs(b[k] - l[k]) <= 1, `${l.id} ${k}: composite ${b[k]}, canvas ${l[k].toFixed(1)}`);
    }
  }
  // The frame's border: 5 % of the width on every side.
  const border = PRINT.w * 0.05;
  const [inner] = await inkBoxes(composite.dataUrl, [[0, 0, PRINT.w, PRINT.h]], FRAME_RGB, 30);
  assert.ok(Math.abs(inner.x0 - border) <= 1 && Math.abs(PRINT.w - inner.x1 - border) <= 1, JSON.stringify(inner));

  // The texts' letters: the composite's ink (no other layer is near a text
  // box) against the canvas's letters painted at print size, the same
  // coverage counting as ink in both, within the pixel. The ink lies in the
  // box the canvas shows for the text. The names are in the italic-only
  // script, wished upright: the canvas draws the italic face the print has.
  const textBG = [0xf4, 0xef, 0xe6];
  const luma = ([r, g, b]) => 0.299 * r + 0.587 * g + 0.114 * b;
  const inkTolerance = 30;
  for (const [id, rgb] of [
    [text, [0x7a, 0x1f, 0x3d]],
    [named, [0x1f, 0x2a, 0x44]],
  ]) {
    const shownText = (await drawn()).find((l) => l.id === id);
    const drawnInk = await canvasInk(id, inkTolerance / Math.abs(luma(textBG) - luma(rgb)));
    const [textInk] = await inkBoxes(
      composite.dataUrl,
      [
        [
          Math.floor(shownText.x0) - 12,
          Math.floor(shownText.y0) - 12,
          Math.ceil(shownText.x1) + 12,
          Math.ceil(shownText.y1) + 12,
        ],
      ],
      textBG,
      inkTolerance,
    );
    assert.ok(textInk && drawnInk, `${id} painted on both`);
    for (const k of ["x0", "y0", "x1", "y1"]) {
      assert.ok(Math.abs(textInk[k] - drawnInk[k]) <= 1, `${id} ${k}: composite ${textInk[k]}, canvas ${drawnInk[k]}`);
    }
    // A script's italic letters reach past their advances at the ends.
    const overhang = id === named ? 6 : 1;
    assert.ok(
      textInk.x0 >= shownText.x0 - overhang &&
        textInk.x1 <= shownText.x1 + overhang &&
        textInk.y0 >= shownText.y0 - 1 &&
        textInk.y1 <= shownText.y1 + 1,
      `${id}'s ink ${JSON.stringify(textInk)} in its box ${JSON.stringify(shownText)}`,
    );
  }
  await shot("07-composite");

  // Zoom steps up to 400 % from the keyboard and with Ctrl and the wheel,
  // every label of the zoom on one line.
  // Screen pixels to the millimetre of the page.
  const svgWidth = () =>
    driver.script(
      "const svg = document.querySelector('#designer-canvas svg.layer-canvas'); return svg.getBoundingClientRect().width / svg.viewBox.baseVal.width",
    );
  const zoomShown = (label) =>
    driver.waitFor(
      `the zoom at ${label}`,
      `return document.querySelector('#designer-zoom').textContent === ${JSON.stringify(label)}`,
    );
  await driver.click("#designer-zoom-100");
  const at100 = await svgWidth();
  await driver.script("document.querySelector('#designer-canvas svg.layer-canvas').focus()");
  for (let i = 0; i < 5; i++) await driver.keys([Keys.Control, "="]);
  await zoomShown("400\u00a0%");
  assert.ok(Math.abs((await svgWidth()) / at100 - 4) < 0.02, "drawn four times as large");
  await driver.keys([Keys.Control, "="]);
  await zoomShown("400\u00a0%");
  await driver.keys([Keys.Control, "-"]);
  await zoomShown("300\u00a0%");
  await driver.script(
    "document.querySelector('#designer-canvas').dispatchEvent(new WheelEvent('wheel', { deltaY: 120, ctrlKey: true, bubbles: true, cancelable: true }))",
  );
  await zoomShown("200\u00a0%");
  const lines = await driver.script(
    "return [...document.querySelectorAll('.designer-bar .tabs > *')].map(b => [b.id, b.getClientRects().length, Math.round(b.getBoundingClientRect().height)])",
  );
  const fitHeight = lines.find(([id]) => id === "designer-zoom-fit")[2];
  for (const [id, , height] of lines.filter(([id]) => id !== "designer-zoom")) {
    assert.ok(height <= fitHeight, `${id} on one line: ${height} px against ${fitHeight}`);
  }
  await shot("07b-zoomed");
  await driver.keys([Keys.Control, "0"]);
  await zoomShown(words.fit);

  // The compositor's preview shown large, in the canvas's place: a 5 mm
  // text of the print is readable there.
  await driver.click("#designer-preview-large");
  const big = await driver.waitFor(
    "the large preview",
    "const i = document.querySelector('#designer-big-preview #template-preview-img'); return i && i.complete && i.naturalWidth ? Math.round(i.getBoundingClientRect().height) : null",
  );
  assert.ok(big >= 700, `the preview drawn ${big} px high`);
  await shot("07c-large-preview");
  await driver.click("#designer-preview-large");
  await driver.waitFor(
    "the canvas again",
    "return !!document.querySelector('#designer-canvas svg.layer-canvas') && !!document.querySelector('#designer-preview')",
  );

  // The test print paints the working copy whole, at print size.
  await driver.click("#designer-test-print");
  await driver.waitFor("the test print form", "return !!document.querySelector('#designer-test-print-dialog')");
  await driver.click("#designer-print-render");
  const printed = await driver.waitFor(
    "the test print",
    "const i = document.querySelector('#designer-print-img'); return i && i.complete && i.naturalWidth ? [i.naturalWidth, i.naturalHeight] : null",
  );
  assert.deepEqual(printed, [PRINT.w, PRINT.h]);
  await shot("08-test-print");
  await driver.keys(Keys.Escape);
  await driver.waitFor("the test print closed", "return !document.querySelector('#designer-test-print-dialog')");
  await leaveDesigner();
  await driver.keys(Keys.Escape);
  await driver.waitFor("the panel closed", "return !document.querySelector('#booth-panel')");
}

test("a new 4 × 6 template is designed, undone and redone, saved and reopened as left", designSession);

test("in Indonesian the same session reads in Indonesian", async () => {
  lang = "id";
  await driver.switchLanguage("id");
  await designSession();
  assert.equal(await driver.script("return document.documentElement.lang"), "id");
});

test("in Indonesian: layers pasted into another template, and leaving unsaved asks", async () => {
  await openPanel();
  await driver.waitFor("the list", `return !!document.querySelector('#booth-template-list [data-id="${templateId}"]')`);
  await driver.click(`#booth-template-list [data-id="${templateId}"]`);
  await driver.click("#booth-template-design");
  await driver.waitFor("the designer", "return !!document.querySelector('#designer')");
  assert.equal(await driver.script("return document.querySelector('#designer-save').textContent"), "Simpan");
  await shot("01-designer");

  const saved = await storedTemplate(templateId);
  const text = saved.layers.find((l) => l.kind === "text").id;
  await select(text);
  await driver.script("document.querySelector('#designer-canvas svg.layer-canvas').focus()");
  await driver.keys([Keys.Control, "c"]);
  await leaveDesigner();

  // A second template gets the copied text under an id of its own there.
  await driver.click("#booth-template-create");
  await driver.waitFor("the form", "return document.activeElement?.id === 'booth-template-new-name'");
  await driver.keys(..."Ulang tahun");
  await driver.click("#booth-template-new-create");
  await driver.waitFor(
    "the designer on it",
    "return document.querySelector('#designer-name')?.textContent === 'Ulang tahun'",
  );
  // The new page's starting layers are there; the paste goes on top of them.
  await driver.settle();
  const starting = await layerIds();
  await driver.script("document.querySelector('#designer-canvas svg.layer-canvas').focus()");
  await driver.keys([Keys.Control, "v"]);
  await driver.waitFor("the text pasted", `return (${drawnBody})()?.length === ${starting.length + 1}`);
  const pasted = (await layerIds()).at(-1);
  assert.ok(!starting.includes(pasted), "the pasted layer has an id of its own");
  await shot("02-pasted");

  // Leaving with the paste unsaved asks first; staying keeps it.
  await driver.script("document.activeElement?.blur()");
  await driver.keys(Keys.Escape);
  const question = await driver.waitFor(
    "the question",
    "return document.querySelectorAll('.scrim').length === 2 && document.querySelector('form.dialog h2, .dialog h2')?.textContent",
  );
  assert.equal(question, "Keluar tanpa menyimpan?");
  await shot("03-leave");
  await driver.keys(Keys.Escape);
  await driver.waitFor(
    "still designing",
    "return document.querySelectorAll('.scrim').length === 1 && !!document.querySelector('#designer')",
  );
  await driver.keys([Keys.Control, "s"]);
  await driver.waitFor("saved", "return document.querySelector('#designer').dataset.dirty === 'false'");
  assert.match(await status(), /tersimpan/);
  const second = (await driver.ok("booth_templates")).find((e) => e.template.name === "Ulang tahun").template;
  assert.equal(second.layers.length, starting.length + 1);
  const copied = second.layers.at(-1);
  assert.deepEqual(
    [copied.id, copied.kind, copied.text, copied.curve, copied.font],
    [pasted, "text", "{event}", 40, family],
  );
  await shot("04-saved");
  await leaveDesigner();
  lang = "en";
  await driver.keys(Keys.Escape);
  await driver.switchLanguage("en");
});

// Words of the crop session.
const CROP = {
  en: {
    image: "Choose an image",
    refused: "an image must cover its box and be at most 100 times as large",
    start: ["-50", "0", "200", "100"],
  },
  id: {
    image: "Pilih gambar",
    refused: "gambar harus menutupi kotaknya dan paling besar 100 kali lipat",
    start: ["-50", "0", "200", "100"],
  },
};

// A picture layer is cropped from its fields: the crop starts as the
// picture filling its box in its own proportions, a crop that leaves the box
// uncovered is refused by the template's check, and the crop is saved.
for (const cropLang of ["en", "id"]) {
  test(`an image's crop is chosen in the inspector and checked (${cropLang})`, async () => {
    lang = cropLang;
    const words = CROP[cropLang];
    await driver.switchLanguage(cropLang);
    const made = await driver.ok("create_booth_template", { name: `Crop ${cropLang}`, size: "portrait4x6" });
    await openPanel();
    await driver.click(`#booth-template-list [data-id="${made.id}"]`);
    await driver.click("#booth-template-design");
    await driver.waitFor(
      "the designer",
      `return document.querySelector('#designer-name')?.textContent === ${JSON.stringify(made.name)}`,
    );
    await driver.settle();
    const image = await addLayer("image", words.image, join(home, "Pictures", "wide.png"));
    await placeAt(image, [10, 10, 40, 40]);
    await driver.choose('#designer-inspector [data-field="fit"]', "crop");
    const crop = () =>
      driver.script(
        "return ['x', 'y', 'w', 'h'].map(k => document.querySelector(`#designer-inspector [data-field=\"crop.${k}\"]`)?.value ?? null)",
      );
    await driver.waitFor(
      "the crop's fields",
      "return !!document.querySelector('#designer-inspector [data-field=\"crop.w\"]')",
    );
    assert.deepEqual(await crop(), words.start);
    // Moved right by a tenth of the box: its left edge shows, and the check says so.
    await setField("crop.x", 10);
    const refused = await driver.waitFor(
      "the crop refused",
      "return document.querySelector('#designer-inspector [data-error-for=\"crop\"]')?.textContent ?? null",
    );
    assert.equal(refused, words.refused);
    await shot("09-crop-refused");
    await setField("crop.x", -25);
    await driver.waitFor(
      "the crop accepted",
      "return !document.querySelector('#designer-inspector [data-error-for=\"crop\"]')",
    );
    await driver.script("document.querySelector('#designer-canvas svg.layer-canvas').focus()");
    await driver.keys([Keys.Control, "s"]);
    await driver.waitFor("saved", "return document.querySelector('#designer').dataset.dirty === 'false'");
    const saved = (await storedTemplate(made.id)).layers.find((l) => l.id === image);
    assert.equal(saved.kind, "image");
    assert.deepEqual(saved.crop, { x: -0.25, y: 0, w: 2, h: 1 });
    await shot("10-cropped");
    await leaveDesigner();
    await driver.keys(Keys.Escape);
    await driver.waitFor("the panel closed", "return !document.querySelector('#booth-panel')");
  });
}
