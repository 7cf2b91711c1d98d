// End to end in the real program: WebKitWebDriver starts brimcott_framesift
// (automation mode) on a fresh home under a virtual display, and the test
// works as a photographer would: a project from a folder of JPEGs, processing
// to the end, culling from the keyboard with undo, the picks filter, the
// loupe with its panels, and the interface in Indonesian. Every step leaves a
// screenshot in E2E_OUT.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { makePhotos } from "./fixtures.mjs";
import { Keys, startProgram } from "./webdriver.mjs";

const OUT = process.env.E2E_OUT ?? join(tmpdir(), "bfx-e2e");
const PHOTOS = 12;

let home;
let folder;
let driver;
const log = [];

async function shot(name) {
  mkdirSync(OUT, { recursive: true });
  writeFileSync(join(OUT, `${name}.png`), await driver.screenshot());
}

// The cells in display order (the grid places them; the document order may differ).
const cells = () =>
  driver.script(`return [...document.querySelectorAll('.cell')].sort((a, b) => a.dataset.index - b.dataset.index)
  .map(c => ({id: +c.dataset.id, decision: c.dataset.decision, rating: +c.dataset.rating, fav: !!c.querySelector('.fav')}));`);

before(async () => {
  home = mkdtempSync(join(tmpdir(), "bfx-e2e-"));
  folder = join(home, "Pictures", "Beach Wedding");
  makePhotos(folder, PHOTOS);
  driver = await startProgram(home, { log: (line) => log.push(line) });
});

after(async () => {
  await driver?.quit();
  if (home) rmSync(home, { recursive: true, force: true });
});

test("a project made from a folder fills the grid with thumbnails as processing runs to its end", async () => {
  await driver.script(
    "window.__events = []; window.bfx.listen('engine', e => window.__events.push([e.type, e.running, e.activeStage].join(':')))",
  );
  await driver.type("#folder-path", folder);
  await driver.waitFor("the button enabled", "return !document.querySelector('#create-from-folder').disabled");
  await driver.click("#create-from-folder");
  await driver.waitFor("the library", "return !!document.querySelector('.library')");
  await driver.waitFor("the progress line", "return !!document.querySelector('#progress')");
  await driver
    .waitFor(
      "processing to end with every thumbnail drawn",
      `const imgs = [...document.querySelectorAll('.cell .thumb img')];
     const idle = document.querySelector('#progress')?.dataset.running === '0';
     return idle && imgs.length === ${PHOTOS} && imgs.every(i => i.complete && i.naturalWidth > 0);`,
    )
    .catch(async (error) => {
      await shot("01-grid-timeout");
      const state = await driver.script(`return JSON.stringify({cells: document.querySelectorAll('.cell').length,
      imgs: [...document.querySelectorAll('.cell .thumb img')].map(i => [i.complete, i.naturalWidth]),
      status: document.querySelector('.statusbar')?.textContent, events: window.__events.slice(-8)})`);
      throw new Error(`${error.message}: ${state}`);
    });
  // The list settles: the re-query after the run's end gives the same order twice.
  const order =
    "return [...document.querySelectorAll('.cell')].sort((a, b) => a.dataset.index - b.dataset.index).map(c => c.dataset.id).join(',')";
  for (let last = ""; ;) {
    await new Promise((resolve) => setTimeout(resolve, 1200));
    const now = await driver.script(order);
    if (now === last) break;
    last = now;
  }
  const names =
    await driver.script(`return [...document.querySelectorAll('.cell')].sort((a, b) => a.dataset.index - b.dataset.index)
    .map(c => c.querySelector('.name').textContent)`);
  assert.equal(names.length, PHOTOS);
  assert.deepEqual(names.slice(0, 3), ["DSC_1001.jpg", "DSC_1002.jpg", "DSC_1003.jpg"], "capture-time order");
  const counted = await driver.script("return document.querySelector('[data-section=all] .count').textContent");
  assert.equal(counted, String(PHOTOS));
  await shot("01-grid");
});

test("pick, reject and rate from the keyboard; undo twice puts back exactly the marks before", async () => {
  await driver.click('.cell[data-index="0"]');
  const first = (await cells())[0].id;
  await driver.keys("p");
  await driver.waitFor(
    "the pick",
    `return document.querySelector('.cell[data-id="${first}"]').dataset.decision === 'pick'`,
  );
  await driver.keys(Keys.Right, "x", Keys.Right, "3");
  await driver.waitFor(
    "the reject and the rating",
    `const at = (i) => document.querySelector('.cell[data-index="' + i + '"]').dataset;
     return at(1).decision === 'reject' && at(2).rating === '3';`,
  );
  // The marks are the catalog's, not only the page's.
  const stored = await driver.asyncScript(`const done = arguments[arguments.length - 1];
     const ids = [0, 1, 2].map(i => +document.querySelector('.cell[data-index="' + i + '"]').dataset.id);
     window.bfx.invoke('get_photo_cards', {ids}).then(cs => done(cs.map(c => [c.decision, c.rating])), e => done(String(e)));`);
  assert.deepEqual(stored, [
    ["pick", 0],
    ["reject", 0],
    ["unset", 3],
  ]);
  await shot("02-culled");

  await driver.keys([Keys.Control, "z"]);
  await driver.waitFor(
    "the rating undone",
    "return document.querySelector('.cell[data-index=\"2\"]').dataset.rating === '0'",
  );
  await driver.keys([Keys.Control, "z"]);
  await driver.waitFor(
    "the reject undone",
    "return document.querySelector('.cell[data-index=\"1\"]').dataset.decision === 'unset'",
  );
  const afterUndo = await driver.asyncScript(`const done = arguments[arguments.length - 1];
     const ids = [0, 1, 2].map(i => +document.querySelector('.cell[data-index="' + i + '"]').dataset.id);
     window.bfx.invoke('get_photo_cards', {ids}).then(cs => done(cs.map(c => [c.decision, c.rating])), e => done(String(e)));`);
  assert.deepEqual(afterUndo, [
    ["pick", 0],
    ["unset", 0],
    ["unset", 0],
  ]);

  // A menu choice (what the window's accelerators send) marks the focused photo too.
  await driver.script("window.__bfxEvent('menu', 'favorite')");
  await driver.waitFor("the favourite", "return document.querySelector('.cell[data-index=\"2\"] .fav') !== null");
  await driver.script("window.__bfxEvent('menu', 'undo')");
  await driver.waitFor(
    "the favourite undone",
    "return document.querySelector('.cell[data-index=\"2\"] .fav') === null",
  );
  // An undo pressed before the mark's write has answered undoes that mark,
  // not the one before it.
  await driver.script("window.__bfxEvent('menu', 'favorite'); window.__bfxEvent('menu', 'undo')");
  await driver.waitFor(
    "the quick favourite undone, the pick kept",
    `const at = (i) => document.querySelector('.cell[data-index="' + i + '"]');
     return at(2).querySelector('.fav') === null && at(0).dataset.decision === 'pick';`,
  );
  const afterQuickUndo = await driver.asyncScript(`const done = arguments[arguments.length - 1];
     const ids = [0, 2].map(i => +document.querySelector('.cell[data-index="' + i + '"]').dataset.id);
     window.bfx.invoke('get_photo_cards', {ids}).then(cs => done(cs.map(c => [c.decision, c.favorite])), e => done(String(e)));`);
  assert.deepEqual(afterQuickUndo, [
    ["pick", false],
    ["unset", false],
  ]);
});

test("the picks section lists the picked photo only", async () => {
  await driver.waitFor(
    "the picks count",
    "return document.querySelector('[data-section=picks] .count').textContent === '1'",
  );
  await driver.click("[data-section=picks]");
  await driver.waitFor(
    "one photo listed",
    "return document.querySelectorAll('.cell').length === 1 && document.querySelector('.cell').dataset.decision === 'pick'",
  );
  await shot("03-picks");
  await driver.click("[data-section=all]");
  await driver.waitFor("all photos again", `return document.querySelectorAll('.cell').length === ${PHOTOS}`);
});

test("the loupe shows the photo large, steps to the next and shows its detail and analysis", async () => {
  await driver.click('.cell[data-index="0"]');
  await driver.keys(Keys.Enter);
  await driver.waitFor("the loupe", "return document.querySelector('#loupe')?.dataset.index === '0'");
  await driver.keys(Keys.Right);
  await driver.waitFor(
    "the next photo, drawn",
    `const l = document.querySelector('#loupe');
     const img = l && l.querySelector('.stage img');
     return l.dataset.index === '1' && img && img.complete && img.naturalWidth > 0;`,
  );
  // The filmstrip marks the photo shown, follows the keys and goes where it is clicked.
  await driver.waitFor(
    "the filmstrip following",
    `const f = document.querySelectorAll('#filmstrip .strip-frame.current');
     return f.length === 1 && f[0].dataset.index === '1' && !!f[0].querySelector('img');`,
  );
  assert.equal(await driver.script("return document.querySelectorAll('#filmstrip .strip-frame').length"), PHOTOS);
  await driver.click('#filmstrip .strip-frame[data-index="3"]');
  await driver.waitFor(
    "the clicked photo",
    `return document.querySelector('#loupe').dataset.index === '3'
     && document.querySelector('#filmstrip .strip-frame.current').dataset.index === '3'`,
  );
  // One key at a time: the step back is checked after each, so a key the
  // loupe takes while still drawing the previous photo is not lost to the test.
  await driver.keys(Keys.Left);
  await driver.waitFor(
    "the strip after one step back",
    `return document.querySelector('#loupe').dataset.index === '2'
     && document.querySelector('#filmstrip .strip-frame.current').dataset.index === '2'`,
  );
  await driver.keys(Keys.Left);
  await driver.waitFor(
    "the strip after two steps back",
    `return document.querySelector('#loupe').dataset.index === '1'
     && document.querySelector('#filmstrip .strip-frame.current').dataset.index === '1'`,
  );
  await driver.waitFor(
    "the camera in the detail panel",
    "return document.querySelector('#detail-panel')?.textContent.includes('NIKON Z 6_2')",
  );
  const facts = await driver.script("return document.querySelector('#detail-panel').textContent");
  assert.match(facts, /1\/250 s/);
  assert.match(facts, /ISO 400/);
  // The facts lie in the inspector beside the picture, not over it (a
  // style sheet of another screen once placed them over the loupe).
  const inside = await driver.script(`
    const panel = document.querySelector('#detail-panel').getBoundingClientRect();
    const inspector = document.querySelector('#loupe .inspector').getBoundingClientRect();
    return panel.left >= inspector.left && panel.right <= inspector.right + 1;`);
  assert.ok(inside, "the detail panel lies inside the inspector");
  await shot("04-loupe");
  await driver.click(".tabs button:nth-child(2)");
  await driver.waitFor("the analysis panel", "return !!document.querySelector('#analysis-panel')");
  await shot("05-analysis");
  await driver.keys(Keys.Escape);
  await driver.waitFor("the grid again", "return !document.querySelector('#loupe')");
});

test("switching to Indonesian changes the whole interface at once", async () => {
  await driver.click("#settings-button");
  await driver.waitFor("the preferences", "return !!document.querySelector('#preferences #lang-id')");
  await driver.click("#lang-id");
  await driver
    .waitFor(
      "Indonesian texts",
      "return document.documentElement.lang === 'id' && document.querySelector('#preferences h2').textContent === 'Pengaturan'",
    )
    .catch(async (error) => {
      await shot("06-indonesian-timeout");
      throw error;
    });
  await driver.keys(Keys.Escape);
  await driver.waitFor("the sheet closed", "return !document.querySelector('#preferences')");
  const section = await driver.script("return document.querySelector('[data-section=all] span').textContent");
  assert.equal(section, "Semua foto");
  const stored = await driver.asyncScript(`const done = arguments[arguments.length - 1];
     window.bfx.invoke('get_preferences').then(p => done(p.language), e => done(String(e)));`);
  assert.equal(stored, "id");
  await shot("06-indonesian");
});

test("folders dropped on the window are added to the open project", async () => {
  const more = join(home, "Pictures", "Second Card");
  makePhotos(more, 3);
  // What the window shell sends while folders from the file manager are
  // dragged over the window and when they are dropped.
  await driver.script("window.__bfxEvent('folder-drag', true)");
  await driver.waitFor("the drop overlay", "return !!document.querySelector('#drop-overlay')");
  await shot("07-drop");
  await driver.script("window.__bfxEvent('folder-drag', false); window.__bfxEvent('folders-dropped', arguments[0])", {
    paths: [more],
    ignored: 1,
  });
  await driver.waitFor(
    "the dropped photos in the grid",
    `return !document.querySelector('#drop-overlay')
     && document.querySelector('[data-section=all] .count').textContent === '${PHOTOS + 3}'
     && document.querySelectorAll('.cell').length === ${PHOTOS + 3}`,
  );
  const folders = await driver.asyncScript(`const done = arguments[arguments.length - 1];
     window.bfx.invoke('list_projects').then(ps => done(ps.flatMap(p => p.folders.map(f => f.path))), e => done(String(e)));`);
  assert.deepEqual(folders.sort(), [folder, more].sort());
  await shot("08-dropped");
});
