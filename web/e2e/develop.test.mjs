// End to end in the real program: developing photos in the loupe's panel.
// Exposure and a LUT's strength move and the live picture changes (measured
// in the screenshots' pixels), a crop and straighten are applied, settings
// are copied to three photos and undone, a .cube LUT and a Lightroom XMP
// preset are imported through the file dialog (xdotool answers it) and
// applied, and the panel and the looks are seen in Indonesian. Every step
// leaves a screenshot in E2E_OUT/develop.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { answerFileDialog } from "./fixtures-dialogs.mjs";
import { makePhotos } from "./fixtures.mjs";
import { decodePng } from "./pixels.mjs";
import { Keys, startProgram } from "./webdriver.mjs";

const OUT = join(process.env.E2E_OUT ?? join(tmpdir(), "bfx-e2e"), "develop");
const PHOTOS = 5;

let home;
let driver;
let ids;

async function shot(name) {
  mkdirSync(OUT, { recursive: true });
  // Past the dialogs' fade-in, so the picture shows them as the photographer sees them.
  await new Promise((resolve) => setTimeout(resolve, 250));
  const png = await driver.screenshot();
  writeFileSync(join(OUT, `${name}.png`), png);
  return png;
}

const call = async (command, args = {}) => {
  const r = await driver.invoke(command, args);
  if ("error" in r) throw new Error(`${command}: ${r.error}`);
  return r.ok;
};

// The mean red, green and blue of the live picture's area in a screenshot.
async function meanOfPicture(png) {
  const r = await driver.script(
    "const b = document.querySelector('#develop-canvas').getBoundingClientRect(); return [b.left, b.top, b.width, b.height, window.devicePixelRatio]",
  );
  const [left, top, w, h, dpr] = r.map(Number);
  const img = decodePng(png);
  const sum = [0, 0, 0];
  let n = 0;
  for (let y = Math.ceil(top * dpr) + 4; y < Math.floor((top + h) * dpr) - 4; y += 2) {
    for (let x = Math.ceil(left * dpr) + 4; x < Math.floor((left + w) * dpr) - 4; x += 2) {
      const at = (y * img.width + x) * img.channels;
      for (let k = 0; k < 3; k++) sum[k] += img.pixels[at + k];
      n++;
    }
  }
  assert.ok(n > 1000, "the picture is on screen");
  return sum.map((s) => s / n);
}

// A slider moved as a hand would: many values, then let go (unless held).
async function moveSlider(css, values, { letGo = true } = {}) {
  await driver.asyncScript(
    `const done = arguments[arguments.length - 1];
     const el = document.querySelector(arguments[0]);
     const [values, letGo] = [arguments[1], arguments[2]];
     (async () => {
       for (const v of values) {
         el.value = String(v);
         el.dispatchEvent(new Event('input', {bubbles: true}));
         await new Promise(r => setTimeout(r, 16));
       }
       if (letGo) el.dispatchEvent(new Event('change', {bubbles: true}));
       done(true);
     })();`,
    css,
    values,
    letGo,
  );
}

const letGo = (css) =>
  driver.script(`document.querySelector(arguments[0]).dispatchEvent(new Event('change', {bubbles: true}))`, css);

// The live picture drawn for the last value set: its address carries it.
const drawnWith = (fragment) =>
  driver.waitFor(
    `the live picture with ${fragment}`,
    `const c = document.querySelector('#develop-canvas'); return c && c.classList.contains('shown') && (c.dataset.url || '').includes(${JSON.stringify(fragment)})`,
    { timeout: 30_000 },
  );

const cellId = (i) => driver.script(`return +document.querySelector('.cell[data-index="${i}"]').dataset.id`);

// A LUT that swaps red and blue: a look no photo can miss.
function swapCube() {
  const lines = ['TITLE "Swap Red Blue"', "LUT_3D_SIZE 2"];
  for (let b = 0; b < 2; b++) for (let g = 0; g < 2; g++) for (let r = 0; r < 2; r++) lines.push(`${b} ${g} ${r}`);
  return lines.join("\n") + "\n";
}

const XMP = `<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
<rdf:Description xmlns:crs="http://ns.adobe.com/camera-raw-settings/1.0/" crs:PresetType="Normal"
 crs:Name="Bright Summer" crs:Exposure2012="+0.80" crs:Contrast2012="+20" crs:Sharpness="40"/>
</rdf:RDF></x:xmpmeta>
`;

before(async () => {
  home = mkdtempSync(join(tmpdir(), "bfx-e2e-develop-"));
  makePhotos(join(home, "Pictures", "Harbour"), PHOTOS);
  mkdirSync(join(home, "Looks"), { recursive: true });
  writeFileSync(join(home, "Looks", "Swap Red Blue.cube"), swapCube());
  writeFileSync(join(home, "Looks", "Bright Summer.xmp"), XMP);
  driver = await startProgram(home);
});

after(async () => {
  await driver?.quit();
  if (home) rmSync(home, { recursive: true, force: true });
});

test("exposure moved in the panel changes the live picture and is saved when let go", async () => {
  await driver.type("#folder-path", join(home, "Pictures", "Harbour"));
  await driver.waitFor("the button enabled", "return !document.querySelector('#create-from-folder').disabled");
  await driver.click("#create-from-folder");
  await driver.waitFor(
    "processing to its end",
    `const imgs = [...document.querySelectorAll('.cell .thumb img')];
     return document.querySelector('#progress')?.dataset.running === '0' && imgs.length === ${PHOTOS}
       && imgs.every(i => i.complete && i.naturalWidth > 0)`,
  );
  ids = [];
  for (let i = 0; i < PHOTOS; i++) ids.push(await cellId(i));
  await driver.click('.cell[data-index="0"]');
  await driver.keys(Keys.Enter);
  await driver.waitFor("the loupe", "return !!document.querySelector('#loupe')");
  await driver.keys("d");
  await driver.waitFor(
    "the develop panel",
    "return !!document.querySelector('#develop-panel #dev-exposure:not([disabled])')",
  );
  await drawnWith("v=0,0,0,");
  const before = await meanOfPicture(await shot("01-panel-before"));

  await moveSlider("#dev-exposure", [0.2, 0.4, 0.6, 0.8, 1, 1.2, 1.5], { letGo: false });
  await drawnWith("v=0,0,1.5,");
  const brighter = await meanOfPicture(await shot("02-panel-after"));
  const lum = (m) => m[0] * 0.3 + m[1] * 0.59 + m[2] * 0.11;
  assert.ok(lum(brighter) > lum(before) + 20, `brighter: ${lum(before)} -> ${lum(brighter)}`);
  // Held, the slider only draws: nothing is written (each write would render
  // the edited thumbnails again and hold up the live pictures).
  assert.deepEqual(await call("get_develops", { photoIds: [ids[0]] }), [null], "nothing saved while it moves");
  await letGo("#dev-exposure");
  let saved;
  for (let i = 0; i < 50 && saved?.exposure !== 1.5; i++) {
    [saved] = await call("get_develops", { photoIds: [ids[0]] });
    if (saved?.exposure !== 1.5) await new Promise((r) => setTimeout(r, 100));
  }
  assert.equal(saved?.exposure, 1.5, "saved once let go");
  // A double-click puts the slider back to neutral; undo in the panel brings the edit back.
  const exposureNow = async (want) => {
    for (let i = 0; i < 50; i++) {
      const [d] = await call("get_develops", { photoIds: [ids[0]] });
      if ((d?.exposure ?? 0) === want) return true;
      await new Promise((r) => setTimeout(r, 100));
    }
    return false;
  };
  await driver.script(
    "document.querySelector('#dev-exposure').closest('label').dispatchEvent(new MouseEvent('dblclick', {bubbles: true}))",
  );
  assert.ok(await exposureNow(0), "reset by the double-click");
  await driver.keys([Keys.Control, "z"]);
  assert.ok(await exposureNow(1.5), "the reset undone");
  await driver.waitFor("the slider back", "return document.querySelector('#dev-exposure').value === '1.5'");
});

test("a crop of 1:1, straightened, is drawn on the picture and saved with Enter", async () => {
  await driver.keys("r");
  await driver.waitFor(
    "the crop box",
    "return !!document.querySelector('#crop-box') && !!document.querySelector('#crop-bar')",
  );
  await driver.script(
    "const s = document.querySelector('#crop-aspect'); s.value = '1:1'; s.dispatchEvent(new Event('change', {bubbles: true}));",
  );
  await driver.keys("]", "]", "]", "]");
  await driver.waitFor("the angle", "return document.querySelector('#crop-bar .dev-value').textContent === '2.0°'");
  await shot("03-crop");
  await driver.keys(Keys.Enter);
  await driver.waitFor("the crop ended", "return !document.querySelector('#crop-box')");
  let crop;
  for (let i = 0; i < 50 && !crop; i++) {
    crop = (await call("get_develops", { photoIds: [ids[0]] }))[0]?.crop;
    if (!crop) await new Promise((r) => setTimeout(r, 100));
  }
  assert.equal(crop.aspect, "1:1");
  assert.equal(crop.angle, 2);
  // Square in pixels: 960 × 640 photos.
  assert.ok(Math.abs((crop.w * 960) / (crop.h * 640) - 1) < 0.01, JSON.stringify(crop));
  await drawnWith("&c=");
  await shot("04-cropped");
});

test("settings copied to three photos replace their thumbnails, and undo puts them back", async () => {
  await driver.keys([Keys.Control, Keys.Shift, "c"]);
  await driver.waitFor(
    "copied",
    "return [...document.querySelectorAll('.toast')].some(t => t.textContent.includes('copied'))",
  );
  await driver.keys(Keys.Escape);
  await driver.waitFor("the grid", "return !document.querySelector('#loupe')");
  const thumbs = () =>
    driver.script(
      `return [1, 2, 3].map(i => document.querySelector('.cell[data-index="' + i + '"] .thumb img')?.getAttribute('src'))`,
    );
  const old = await thumbs();
  await driver.click('.cell[data-index="1"]');
  await driver.keys([Keys.Shift, Keys.Right], [Keys.Shift, Keys.Right]);
  await driver.waitFor("three chosen", "return document.querySelectorAll('.cell.selected').length === 3");
  await driver.keys([Keys.Control, Keys.Shift, "v"]);
  await driver.waitFor(
    "new thumbnails",
    `const now = [1, 2, 3].map(i => document.querySelector('.cell[data-index="' + i + '"] .thumb img')?.getAttribute('src'));
     const old = arguments[0];
     return now.every((src, i) => src && src !== old[i]);`,
    { args: [old], timeout: 30_000 },
  );
  const pasted = await call("get_develops", { photoIds: ids.slice(1, 4) });
  assert.deepEqual(
    pasted.map((d) => [d?.exposure, d?.crop]),
    [
      [1.5, null],
      [1.5, null],
      [1.5, null],
    ],
    "each keeps its own crop (none)",
  );
  await shot("05-pasted");
  await driver.keys([Keys.Control, "z"]);
  let undone;
  for (let i = 0; i < 50; i++) {
    undone = await call("get_develops", { photoIds: ids.slice(1, 4) });
    if (undone.every((d) => d === null || d.exposure === 0)) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.ok(
    undone.every((d) => d === null || d.exposure === 0),
    JSON.stringify(undone),
  );
  // The first photo keeps its edit: undo took the paste only.
  assert.equal((await call("get_develops", { photoIds: [ids[0]] }))[0].exposure, 1.5);
});

test("a .cube LUT imported through the file dialog is applied to the chosen photos", async () => {
  await driver.keys([Keys.Shift, "l"]);
  await driver.waitFor("the looks", "return !!document.querySelector('#looks #lut-import')");
  await driver.click("#lut-import");
  await answerFileDialog("Import LUTs", join(home, "Looks", "Swap Red Blue.cube"));
  await driver.waitFor(
    "the LUT listed",
    "return !!document.querySelector('#lut-list .looks-row[data-name=\"Swap Red Blue\"]')",
  );
  await driver.waitFor(
    "its swatch",
    "const i = document.querySelector('#lut-list .swatch'); return i && i.complete && i.naturalWidth > 0",
  );
  await shot("06-lut-library");
  // The buttons come back once the import has ended.
  await driver.waitFor("the apply button", "return !!document.querySelector('#lut-list .lut-apply:not([disabled])')");
  await driver.click("#lut-list .lut-apply");
  await driver.waitFor(
    "applied",
    "return (document.querySelector('#looks-report')?.textContent || '').includes('applied')",
  );
  const lutted = await call("get_develops", { photoIds: ids.slice(1, 4) });
  assert.ok(
    lutted.every((d) => d?.lut?.amount === 100),
    JSON.stringify(lutted.map((d) => d?.lut)),
  );
  await driver.click("#looks-close");
  await driver.waitFor("closed", "return !document.querySelector('#looks')");
});

// LUT files dropped on the window (as the window shell hands them over) are
// imported wherever they land: over the LUTs dialog it lists them and says
// what was refused; over the grid a note says it, and nothing is taken for a folder.
test("LUT files dropped on the window are imported, a broken one named", async () => {
  writeFileSync(join(home, "Looks", "Teal Night.cube"), swapCube().replace("Swap Red Blue", "Teal Night"));
  writeFileSync(join(home, "Looks", "Broken.cube"), "LUT_3D_SIZE 2\n0 0 0\n");
  writeFileSync(join(home, "Looks", "Warm Dusk.cube"), swapCube().replace("Swap Red Blue", "Warm Dusk"));
  const drop = (files) =>
    driver.script("window.__bfxEvent('folders-dropped', arguments[0])", { paths: [], ignored: files.length, files });
  await driver.keys([Keys.Shift, "l"]);
  await driver.waitFor("the looks", "return !!document.querySelector('#looks #lut-import')");
  await drop([join(home, "Looks", "Teal Night.cube"), join(home, "Looks", "Broken.cube")]);
  await driver.waitFor(
    "the dropped LUT listed and the refusal said",
    `const report = document.querySelector('#looks-report')?.textContent || '';
     return !!document.querySelector('#lut-list .looks-row[data-name="Teal Night"]')
       && report.includes('Imported: Teal Night') && report.includes('Not imported: Broken.cube')`,
  );
  await shot("06b-lut-dropped");
  await driver.click("#looks-close");
  await driver.waitFor("closed", "return !document.querySelector('#looks')");
  await drop([join(home, "Looks", "Warm Dusk.cube")]);
  await driver.waitFor(
    "the note of the import",
    "return [...document.querySelectorAll('.toast')].some(t => t.textContent.includes('Imported: Warm Dusk'))",
  );
  assert.equal(
    await driver.script(
      "return [...document.querySelectorAll('.toast')].some(t => /not a folder/.test(t.textContent))",
    ),
    false,
    "the LUTs are not taken for folders",
  );
  const names = (await call("list_luts")).map((l) => l.name);
  assert.ok(names.includes("Teal Night") && names.includes("Warm Dusk") && !names.includes("Broken"), String(names));
});

test("the LUT's strength moves the live picture between the photo and the look", async () => {
  // The second photo carries the LUT at full strength.
  await driver.click('.cell[data-index="1"]');
  await driver.keys(Keys.Enter);
  await driver.waitFor("the loupe", "return !!document.querySelector('#loupe')");
  await driver.keys("d");
  await driver.waitFor("the LUT in the panel", "return !!document.querySelector('#dev-lutAmount:not([disabled])')");
  await drawnWith(",100&w=");
  const full = await meanOfPicture(await shot("07-lut-full"));
  await moveSlider("#dev-lutAmount", [90, 70, 50, 30, 10, 0]);
  await drawnWith(",0&w=");
  const none = await meanOfPicture(await shot("08-lut-none"));
  // Red and blue trade places with the look: the balance turns over.
  assert.ok(Math.abs(full[0] - full[2] - (none[2] - none[0])) < 12, `swap: ${full} vs ${none}`);
  assert.ok(Math.abs(full[0] - none[0]) > 5 || Math.abs(full[2] - none[2]) > 5, `changed: ${full} vs ${none}`);
});

test("a Lightroom preset imported from XMP applies, and what it could not apply is said", async () => {
  await driver.keys([Keys.Shift, "l"]);
  await driver.waitFor("the looks", "return !!document.querySelector('#looks-presets')");
  // The dialog grows when its list arrives and stays centred, so its tabs move:
  // a click aimed before then can land on the backdrop, which closes it.
  await driver.waitFor("the LUTs listed", "return !!document.querySelector('#lut-list .looks-row')");
  await driver.settle();
  await driver.click("#looks-presets");
  await driver.waitFor("the presets tab", "return !!document.querySelector('#preset-import:not([disabled])')");
  await driver.click("#preset-import");
  await answerFileDialog("Import Lightroom presets", join(home, "Looks", "Bright Summer.xmp"));
  await driver.waitFor(
    "the preset listed",
    "return !!document.querySelector('#preset-list .looks-row[data-name=\"Bright Summer\"]')",
  );
  const said = await driver.script("return document.querySelector('#looks-report').textContent");
  assert.match(said, /Not applied: sharpening/);
  await driver.waitFor(
    "the apply button",
    "return !!document.querySelector('#preset-list .looks-row[data-name=\"Bright Summer\"] .preset-apply:not([disabled])')",
  );
  await driver.click('#preset-list .looks-row[data-name="Bright Summer"] .preset-apply');
  await driver.waitFor(
    "applied",
    "return (document.querySelector('#looks-report')?.textContent || '').includes('applied')",
  );
  const [d] = await call("get_develops", { photoIds: [ids[1]] });
  assert.deepEqual([d.exposure, d.contrast], [0.8, 20]);
  await shot("09-preset");
});

test("the develop panel and the looks in Indonesian", async () => {
  await driver.click("#looks-close");
  await driver.waitFor("closed", "return !document.querySelector('#looks')");
  await driver.keys(Keys.Escape);
  await driver.waitFor("the grid", "return !document.querySelector('#loupe')");
  await driver.switchLanguage("id");
  await driver.keys(Keys.Enter);
  await driver.waitFor("the loupe", "return !!document.querySelector('#loupe')");
  await driver.keys("d");
  await driver.waitFor(
    "the panel in Indonesian",
    "return document.querySelector('#develop-tab')?.textContent === 'Edit'",
  );
  await driver.waitFor("the picture", "return document.querySelector('#develop-canvas')?.classList.contains('shown')");
  const names = await driver.script(
    "return [...document.querySelectorAll('#develop-panel .dev-group h4')].map(h => h.textContent).join('|')",
  );
  assert.match(names, /Nada/);
  await shot("10-panel-id");
  await driver.keys([Keys.Shift, "l"]);
  await driver.waitFor(
    "the looks in Indonesian",
    "return document.querySelector('#looks h2')?.textContent === 'LUT dan preset'",
  );
  await driver.waitFor(
    "its swatch",
    "const i = document.querySelector('#lut-list .swatch'); return i && i.complete && i.naturalWidth > 0",
  );
  await shot("11-lut-library-id");
  writeFileSync(join(home, "Looks", "Hijau.cube"), swapCube().replace("Swap Red Blue", "Hijau"));
  await driver.script("window.__bfxEvent('folders-dropped', arguments[0])", {
    paths: [],
    ignored: 1,
    files: [join(home, "Looks", "Hijau.cube")],
  });
  await driver.waitFor(
    "the dropped LUT said in Indonesian",
    "return (document.querySelector('#looks-report')?.textContent || '').includes('Diimpor: Hijau')",
  );
  await shot("12-lut-dropped-id");
});
