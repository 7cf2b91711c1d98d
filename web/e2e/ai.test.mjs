// End to end in the real program: what the AI found, shown in the window.
// The stand-in models (BFX_MODEL_TABLE points a WebDriver-driven program at
// their digests) find one face with closed eyes in a generated shoot; the
// test sees the badges, the face boxes and their eyes in the loupe, the
// models panel with the runtime and a model imported through the file
// dialog, taste learning from the photographer's marks, the key list, and
// all of it in Indonesian. Every step leaves a screenshot in E2E_OUT.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { installTwins, makeFaceShoot, makeTwins, modelFiles, trickleServer } from "./fixtures-ai.mjs";
import { answerFileDialog } from "./fixtures-dialogs.mjs";
import { Keys, startProgram } from "./webdriver.mjs";

const OUT = join(process.env.E2E_OUT ?? join(tmpdir(), "bfx-e2e"), "ai");
// Enough marks on both sides for taste to learn (it needs 25 of each).
const STRIPES = 52;
const PHOTOS = STRIPES + 2;

let home;
let twins;
let env; // added to the fresh home's environment, for the restart
let driver;
let host; // the models' stand-in host, for the download

async function shot(name) {
  mkdirSync(OUT, { recursive: true });
  // Past the sheets' fade-in, so the picture shows them as the photographer sees them.
  await new Promise((resolve) => setTimeout(resolve, 250));
  writeFileSync(join(OUT, `${name}.png`), await driver.screenshot());
}

const call = (command, args) => driver.invoke(command, args);

// A key press and the change it makes; pressed again (up to three times)
// when the change does not show, as a key sent while the page is busy drawing
// can be lost on the way to it. The change is checked before each press, so a
// slow but taken press is never doubled.
async function press(key, what, check) {
  for (let attempt = 0; ; attempt++) {
    await driver.keys(key);
    try {
      return await driver.waitFor(what, check, { timeout: attempt < 2 ? 2500 : 30_000 });
    } catch (error) {
      if (attempt >= 2) throw error;
      console.log(`# ${what}: the key was not taken, pressed again`);
    }
  }
}

const cellOf = (name) =>
  `[...document.querySelectorAll('.cell')].find(c => c.querySelector('.name')?.textContent === '${name}')`;

before(async () => {
  home = mkdtempSync(join(tmpdir(), "bfx-e2e-ai-"));
  twins = makeTwins(join(home, "twins"));
  const table = installTwins({
    twins,
    models: join(home, ".local", "share", "app.brimcott.framesift", "models"),
    table: join(home, "model-table.json"),
    leaveOut: ["face_quality"],
  });
  // The expression model downloads from a local server, slowly enough to
  // watch; its second answer is spoiled.
  host = await trickleServer(join(twins, modelFiles().expression), { spoiled: [2] });
  const amended = JSON.parse(readFileSync(table, "utf8"));
  amended.expression.url = host.url;
  writeFileSync(table, JSON.stringify(amended));
  makeFaceShoot(join(home, "Pictures", "Portraits"), STRIPES);
  env = { BFX_MODEL_TABLE: table };
  driver = await startProgram(home, { env });
});

after(async () => {
  await driver?.quit();
  await host?.close();
  if (home) rmSync(home, { recursive: true, force: true });
});

test("the stand-in models' findings reach the grid: closed eyes on the face, and the left-out scores said", async () => {
  await driver.type("#folder-path", join(home, "Pictures", "Portraits"));
  await driver.waitFor("the button enabled", "return !document.querySelector('#create-from-folder').disabled");
  await driver.click("#create-from-folder");
  await driver.waitFor(
    "processing to its end",
    `return document.querySelector('#progress')?.dataset.running === '0'
     && document.querySelectorAll('.cell').length > 0 && document.querySelector('[data-section=all] .count')?.textContent === '${PHOTOS}'`,
    { timeout: 60_000 },
  );
  await driver.waitFor(
    "the closed-eyes badge on the face",
    `return !!${cellOf("IMG_0001.jpg")}?.querySelector('[data-badge=eyes]')`,
  );
  const badges = await driver.script(
    `return Object.fromEntries([...document.querySelectorAll('.cell')].map(c => [c.querySelector('.name').textContent,
       [...c.querySelectorAll('[data-badge]')].map(b => b.dataset.badge).join(',')]))`,
  );
  assert.match(badges["IMG_0001.jpg"], /eyes/);
  assert.doesNotMatch(badges["IMG_0002.jpg"], /eyes/, "a red square is no face");
  // One optional model is not installed: the library says which score is left out.
  const notice = await driver.waitFor("the AI notice", "return document.querySelector('#ai-notice')?.textContent");
  assert.match(notice, /face quality is not installed; left out: face quality\./);
  await shot("01-badges");
});

test("the loupe draws the face box coloured by its eyes, toggled with B, and lists the face and the score's reasons", async () => {
  await driver.script(
    `${cellOf("IMG_0001.jpg")}.dispatchEvent(new MouseEvent('mousedown', {bubbles: true, button: 0}))`,
  );
  await press(Keys.Enter, "the loupe", "return !!document.querySelector('#loupe')");
  await driver.waitFor("the face box", "return !!document.querySelector('#face-boxes .face-box[data-eyes=closed]')");
  const box = await driver.script(`const b = document.querySelector('#face-boxes .face-box');
     return [b.style.left, b.style.top, b.style.width, b.style.height].map(parseFloat)`);
  for (const [got, want] of box.map((v, i) => [v, [47.5, 44, 10, 16][i]]))
    assert.ok(Math.abs(got - want) < 0.5, `box ${box} near 47.5, 44, 10, 16`);
  await press("b", "the boxes hidden", "return !document.querySelector('#face-boxes')");
  await press("b", "the boxes back", "return !!document.querySelector('#face-boxes')");
  await press(
    "i",
    "the face in the analysis",
    "return document.querySelector('#face-list')?.textContent.includes('Eyes closed')",
  );
  const reasons = await driver.script("return document.querySelector('#score-reasons')?.textContent ?? ''");
  assert.match(reasons, /% of the score/);
  await shot("02-loupe-faces");
  await press(Keys.Escape, "the grid again", "return !document.querySelector('#loupe')");
});

test("the models panel shows the runtime and six models, and imports the missing one through the file dialog", async () => {
  await driver.click("#settings-button");
  await driver.waitFor("the AI panel", "return document.querySelectorAll('#ai-models tr').length === 6");
  assert.equal(await driver.script("return document.querySelector('#ai-runtime').classList.contains('ok')"), true);
  const states = await driver.script(
    "return Object.fromEntries([...document.querySelectorAll('#ai-models tr')].map(r => [r.dataset.model, r.dataset.state]))",
  );
  assert.deepEqual(states, {
    face_detector: "installed",
    face_landmarks: "installed",
    image_embedding: "installed",
    face_quality: "missing",
    expression: "installed",
    face_recognition: "installed",
  });
  await shot("03-models");
  await driver.click("#ai-models tr[data-model=face_quality] [data-action=import]");
  await answerFileDialog("Locate", join(twins, modelFiles().face_quality));
  await driver.waitFor(
    "the model installed",
    "return document.querySelector('#ai-models tr[data-model=face_quality]')?.dataset.state === 'installed'",
    { timeout: 30_000 },
  );
  assert.equal(await driver.script("return !!document.querySelector('#ai-left-out')"), false);
  await shot("04-model-imported");

  // Removed, the expression model comes back by download: a progress bar
  // while the file arrives, a cancel that stops it, a second try whose file
  // fails verification (said under the model, with its code), and a third
  // that installs it.
  const row = "#ai-models tr[data-model=expression]";
  await driver.click(`${row} [data-action=remove]`);
  await driver.waitFor("the confirmation", "return !!document.querySelector('.dialog-buttons .button.danger')");
  await driver.click(".dialog-buttons .button.danger");
  await driver.waitFor("the model removed", `return document.querySelector('${row}')?.dataset.state === 'missing'`);
  await driver.click(`${row} [data-action=download]`);
  const part = await driver.waitFor(
    "the progress bar partly filled",
    `const w = parseFloat(document.querySelector('${row} .model-progress .fill')?.style.width); return w > 0 && w < 100 ? w : 0;`,
  );
  await shot("04b-model-downloading");
  await driver.click(`${row} [data-action=cancel]`);
  await driver.waitFor(
    "the download stopped",
    `return !document.querySelector('${row} .model-progress') && document.querySelector('${row}').dataset.state === 'missing'
       && !!document.querySelector('${row} [data-action=download]')`,
  );
  assert.equal(host.served.finished, 0, `cancelled at ${part} %`);
  await driver.click(`${row} [data-action=download]`);
  const refused = await driver.waitFor(
    "the verification failure said",
    `const e = document.querySelector('${row} .model-error');
     return e && !!document.querySelector('${row} [data-action=download]') ? [e.dataset.code, e.textContent] : null;`,
    { timeout: 30_000 },
  );
  assert.equal(refused[0], "model");
  assert.match(refused[1], /^model error: verification failed: downloaded .+ failed verification$/);
  await driver.click(`${row} [data-action=download]`);
  await driver.waitFor(
    "the model downloaded",
    `return document.querySelector('${row}')?.dataset.state === 'installed'`,
    {
      timeout: 30_000,
    },
  );
  assert.equal(host.served.requests, 3);
  await press(Keys.Escape, "the sheet closed", "return !document.querySelector('#preferences')");
  await driver.waitFor("the notice gone", "return !document.querySelector('#ai-notice')");
});

test("taste waits for enough marks, then learns from the photographer's picks and rejects and sorts by them", async () => {
  await driver.click("#settings-button");
  await driver.waitFor(
    "the taste panel",
    "return document.querySelector('#taste-panel')?.textContent.includes('needs 25 more picks')",
  );
  assert.equal(await driver.script("return document.querySelector('#taste-learn').disabled"), true);
  await press(Keys.Escape, "the preferences closed", "return !document.querySelector('#preferences')");
  // The marks a photographer would make from the keyboard, given at once.
  const ids = (
    await call("query_photo_ids", {
      projectId: 1,
      query: { section: "all", sort: "fileName", descending: false, filter: {} },
    })
  ).ok;
  assert.equal(ids.length, PHOTOS);
  assert.ok((await call("set_decision", { ids: ids.slice(0, 26), decision: "pick", toggle: false })).ok);
  assert.ok((await call("set_decision", { ids: ids.slice(26), decision: "reject", toggle: false })).ok);
  await driver.click("#settings-button");
  await driver.waitFor("learning possible", "return document.querySelector('#taste-learn')?.disabled === false");
  await driver.click("#taste-learn");
  await driver.waitFor(
    "taste learned",
    "return /Learned from 26 picks and 28 rejects/.test(document.querySelector('#taste-status')?.textContent)",
    { timeout: 30_000 },
  );
  await shot("05-taste");
  // The scoring preset rescores the project.
  await driver.waitFor("the preset", "return document.querySelector('#scoring-preset')?.value === 'general'");
  await driver.script(
    "const s = document.querySelector('#scoring-preset'); s.value = 'landscape'; s.dispatchEvent(new Event('change', {bubbles: true}));",
  );
  await driver.waitFor("the preset saved", "return !document.querySelector('#scoring-preset').disabled");
  assert.equal((await call("get_scoring_config", { projectId: 1 })).ok.preset, "landscape");
  await press(Keys.Escape, "the preferences closed", "return !document.querySelector('#preferences')");
  await driver.script(
    `const s = document.querySelector('#sort'); s.value = 'taste'; s.dispatchEvent(new Event('change', {bubbles: true}));`,
  );
  await driver.waitFor(
    "the taste order",
    "return document.querySelector('#sort').value === 'taste' && document.querySelectorAll('.cell').length > 0",
  );
});

test("the key list opens with ? and from the menu, finds a key, and closes with Esc", async () => {
  await press("?", "the help sheet", "return !!document.querySelector('#help-sheet')");
  const screens = await driver.script(
    "return [...document.querySelectorAll('#help-sheet [data-screen]')].map(s => s.dataset.screen)",
  );
  assert.deepEqual(screens.slice(0, 3), ["general", "grid", "loupe"]);
  await shot("06-help");
  await driver.type("#help-search", "boxes");
  await driver.waitFor("one match", "return document.querySelectorAll('#help-sheet tbody tr').length === 1");
  await press(Keys.Escape, "the sheet closed", "return !document.querySelector('#help-sheet')");
  await driver.script("window.__bfxEvent('menu', 'shortcuts')");
  await driver.waitFor("the sheet from the menu", "return document.activeElement?.id === 'help-search'");
  await press(Keys.Escape, "closed again", "return !document.querySelector('#help-sheet')");
});

test("in Indonesian the panel, the loupe's faces and the key list follow at once", async () => {
  await driver.click("#settings-button");
  await driver.waitFor("the preferences", "return !!document.querySelector('#preferences #lang-id')");
  await driver.click("#lang-id");
  await driver.waitFor(
    "the AI panel in Indonesian",
    `return document.querySelector('#ai-panel h3')?.textContent === 'AI dan model'
     && document.querySelector('#ai-models tr[data-model=face_detector] .model-state')?.textContent === 'Terpasang'
     && document.querySelector('#taste-status')?.textContent.startsWith('Dipelajari dari')`,
  );
  // The status's own texts (the models' purposes) come again in the new language.
  await driver.waitFor(
    "the purposes in Indonesian",
    "return document.querySelector('#ai-models tr[data-model=face_detector]').textContent.includes('Menemukan wajah')",
  );
  await shot("07-models-id");
  // Each model's buttons keep one line inside the list in the longer Indonesian labels.
  const buttonsPlaced = await driver.script(`const list = document.querySelector('#ai-models').getBoundingClientRect();
    return [...document.querySelectorAll('#ai-models tr')]
      .map((tr) => [...tr.querySelectorAll('[data-action]')].map((b) => b.getBoundingClientRect()))
      .every((row) => row.every((b) => Math.abs(b.top - row[0].top) < 1 && b.right <= list.right + 0.5));`);
  assert.equal(buttonsPlaced, true, "the models' buttons on one line within the list");
  await press(Keys.Escape, "the sheet closed", "return !document.querySelector('#preferences')");
  await driver.script(
    `const s = document.querySelector('#sort'); s.value = 'fileName'; s.dispatchEvent(new Event('change', {bubbles: true}));`,
  );
  await driver.waitFor(
    "the face photo first",
    `return document.querySelector('.cell[data-index="0"] .name')?.textContent === 'IMG_0001.jpg'`,
  );
  const title = await driver.script(`return ${cellOf("IMG_0001.jpg")}.querySelector('[data-badge=eyes]').title`);
  assert.equal(title, "Mata terpejam");
  await driver.script(
    `${cellOf("IMG_0001.jpg")}.dispatchEvent(new MouseEvent('mousedown', {bubbles: true, button: 0}))`,
  );
  await press(Keys.Enter, "the loupe", "return !!document.querySelector('#loupe')");
  await press(
    "i",
    "the face in Indonesian",
    "return document.querySelector('#face-list')?.textContent.includes('Mata terpejam')",
  );
  await shot("08-loupe-id");
  await press(Keys.Escape, "the grid again", "return !document.querySelector('#loupe')");
  await press(
    "?",
    "the key list in Indonesian",
    "return document.querySelector('#help-sheet h2')?.textContent === 'Pintasan papan ketik'",
  );
  await shot("09-help-id");
  await press(Keys.Escape, "the key list closed", "return !document.querySelector('#help-sheet')");
});

test("right-click offers the marks, an undo says what it undid, and PageDown moves by a page", async () => {
  await driver.script(`const c = ${cellOf("IMG_0003.jpg")}; c.scrollIntoView();
     c.dispatchEvent(new MouseEvent('mousedown', {bubbles: true, button: 0}));
     c.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, button: 2, clientX: 400, clientY: 300}));`);
  await driver.waitFor("the card menu", "return !!document.querySelector('#card-menu [data-mark=favorite]')");
  await shot("10-card-menu");
  await driver.click("#card-menu [data-mark=favorite]");
  await driver.waitFor(
    "the favourite",
    `return !document.querySelector('#card-menu') && !!${cellOf("IMG_0003.jpg")}.querySelector('.fav')`,
  );
  await press(
    [Keys.Control, "z"],
    "the undo said",
    "return [...document.querySelectorAll('.toast')].some(t => t.textContent.includes('Diurungkan: favorit pada IMG_0003.jpg'))",
  );
  // A page: the rows wholly on screen, in the focus's column.
  const before = await driver.script("return +document.querySelector('.cell.focused').dataset.index");
  const moved = await press(
    Keys.PageDown,
    "the focus a page down",
    `const i = +document.querySelector('.cell.focused')?.dataset.index; return i !== ${before} ? i : 0;`,
  );
  const columns = await driver.script(`const cells = [...document.querySelectorAll('.cell')];
     const top = cells.find(c => c.dataset.index === '0').style.transform.split(',')[1];
     return cells.filter(c => c.style.transform.split(',')[1] === top).length;`);
  assert.ok(moved > before && (moved - before) % columns === 0, `from ${before} to ${moved} with ${columns} columns`);
  await press(
    Keys.PageUp,
    "the focus back",
    `return +document.querySelector('.cell.focused')?.dataset.index === ${before}`,
  );
});

test("starting again reopens the project where the photographer left it; its rejects go to the Trash from the menu", async () => {
  // The photo under focus: the last one (End), far enough down that the grid must scroll to it.
  const left = await press(
    Keys.End,
    "the focus on the last photo",
    `const c = document.querySelector('.cell.focused'); return c?.querySelector('.name').textContent === 'IMG_0054.jpg' && c.dataset.id`,
  );
  await new Promise((resolve) => setTimeout(resolve, 800)); // past the moment the place is saved after
  await driver.quit();
  driver = await startProgram(home, { env, size: null, screen: ".library" });
  await driver.waitFor(
    "the library again, at the same photo",
    `const c = document.querySelector('.cell.focused');
     const r = c?.getBoundingClientRect();
     return document.querySelector('.crumb')?.textContent.includes('Portraits') && c?.dataset.id === '${left}'
       && r.top >= 0 && r.top < window.innerHeight;`,
  );
  await shot("11-reopened");
  // The menu's Delete Rejected Photos takes every rejected photo, once confirmed.
  await driver.script("window.__bfxEvent('menu', 'deleteRejected')");
  await driver.waitFor("the confirmation", "return !!document.querySelector('.dialog-buttons .button.danger')");
  await driver.click(".dialog-buttons .button.danger");
  await driver.waitFor(
    "the rejected photos gone",
    // The grid is still scrolled down where the photographer was: the cells drawn are the rows in view.
    `const cells = [...document.querySelectorAll('.cell')];
     return document.querySelector('[data-section=all] .count')?.textContent === '26'
       && cells.length > 0 && cells.every(c => c.dataset.decision !== 'reject')`,
  );
});
