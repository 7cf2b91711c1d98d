// End to end in the real program: a shoot from two cameras whose clocks
// differ by an hour, with faces written into the catalog as the face stage
// would store them. The photographer splits and renames a moment, syncs the
// second camera's clock by pairing two photos of one instant, names and
// merges the people the run recognised, shows one person's photos, says who
// a face in the loupe is, and reads it all in Indonesian. Every step leaves
// a screenshot in E2E_OUT.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { makeTwoCameraShoot, writeFaces } from "./fixtures-people.mjs";
import { Keys, startProgram } from "./webdriver.mjs";

const OUT = process.env.E2E_OUT ?? join(tmpdir(), "bfx-e2e");
const PHOTOS = 16;

let home;
let folder;
let driver;
const log = [];

async function shot(name) {
  mkdirSync(OUT, { recursive: true });
  writeFileSync(join(OUT, `people-${name}.png`), await driver.screenshot());
}

const cellNames = () =>
  driver.script(`return [...document.querySelectorAll('.cell')].sort((a, b) => a.dataset.index - b.dataset.index)
    .map(c => c.querySelector('.name').textContent)`);

const indexOf = async (name) => {
  const at = (await cellNames()).indexOf(name);
  assert.ok(at >= 0, `${name} in the grid`);
  return at;
};

// A click with Ctrl held, as the photographer adds a photo to the selection.
// WebKitWebDriver refuses a pointer action aimed at an element here, so the
// press is the page's own event, sent where the grid listens for it.
async function ctrlClick(css) {
  await driver.script(
    `document.querySelector(arguments[0]).dispatchEvent(new MouseEvent('mousedown', {bubbles: true, button: 0, ctrlKey: true}))`,
    css,
  );
}

// Processing to its end with every thumbnail of the list drawn.
async function idleWithThumbnails(count) {
  await driver.waitFor(
    "processing to end with every thumbnail drawn",
    `const imgs = [...document.querySelectorAll('.cell .thumb img')];
     const idle = document.querySelector('#progress')?.dataset.running === '0';
     return idle && imgs.length === ${count} && imgs.every(i => i.complete && i.naturalWidth > 0);`,
  );
}

async function start() {
  // The second run reopens the project it was closed on.
  driver = await startProgram(home, { log: (line) => log.push(line), shot, screen: ".projects-screen, .library" });
}

// Faces on four photos of one person and three of another.
const FACES = {
  1: ["DSC_2001.jpg", "DSC_2002.jpg", "DSC_2003.jpg", "DSC_2004.jpg"],
  2: ["DSC_2007.jpg", "DSC_2008.jpg", "DSC_2009.jpg"],
};

before(async () => {
  home = mkdtempSync(join(tmpdir(), "bfx-e2e-people-"));
  folder = join(home, "Pictures", "Garden Party");
  makeTwoCameraShoot(folder);

  // The first run imports the shoot; the faces go in while the program is closed.
  await start();
  await driver.createProjectFrom(folder);
  await driver.waitFor("the library", "return !!document.querySelector('.library')");
  await idleWithThumbnails(PHOTOS);
  await driver.quit();
  const faces = writeFaces(join(home, ".local/share/app.brimcott.framesift/catalog.db"), FACES);
  assert.equal(faces, 7);

  // The second run reopens the project it was closed on and recognises the
  // people at its end.
  await start();
  await driver.waitFor("the library", "return !!document.querySelector('.library')");
  await driver.script(
    "window.__events = []; window.bfx.listen('engine', e => e.type !== 'progress' && window.__events.push(e.type))",
  );
  await idleWithThumbnails(PHOTOS);
});

after(async () => {
  await driver?.quit();
  if (home) rmSync(home, { recursive: true, force: true });
});

test("a moment split at a photo starts there and keeps the name it is given", async () => {
  await driver.waitFor("the moments", "return document.querySelectorAll('#moments-bar .moment').length > 0");
  const before = await driver.script("return document.querySelectorAll('#moments-bar .moment').length");
  assert.equal(
    await driver.script("return document.querySelector('#moments-bar .moment-name').textContent"),
    "Moment 1",
  );
  const at = await indexOf("IMG_2004.jpg");
  await driver.click(`.cell[data-index="${at}"]`);
  await driver.keys([Keys.Shift, "K"]);
  await driver.waitFor(
    "one moment more, shown from the photo it was split at",
    `return document.querySelectorAll('#moments-bar .moment').length === ${before + 1}
     && !!document.querySelector('#moments-bar .moment.active')
     && document.querySelector('.cell[data-index="0"] .name')?.textContent === 'IMG_2004.jpg'`,
  );
  // The moment holds the photos from the split to the next moment: IMG_2004 to IMG_2006 here.
  const shown = await cellNames();
  assert.deepEqual(shown.slice(0, 3), ["IMG_2004.jpg", "IMG_2005.jpg", "IMG_2006.jpg"]);
  assert.ok(!shown.includes("IMG_2003.jpg"), "the photo before the split is in the moment before");

  await driver.keys([Keys.Shift, "R"]);
  await driver.waitFor(
    "the name field",
    "const i = document.querySelector('.dialog input'); return !!i && document.activeElement === i",
  );
  await driver.script("const i = document.querySelector('.dialog input'); i.select();");
  await driver.type(".dialog input", "First dance");
  await driver.keys(Keys.Enter);
  await driver.waitFor(
    "the new name on the strip",
    "return document.querySelector('#moments-bar .moment.active .moment-name')?.textContent === 'First dance'",
  );
  const moments = await driver.asyncScript(`const done = arguments[arguments.length - 1];
    window.bfx.invoke('list_projects').then(ps => window.bfx.invoke('list_moments', {projectId: ps[0].id}))
      .then(ms => done(ms.map(m => m.name)), e => done(String(e)));`);
  assert.ok(moments.includes("First dance"), JSON.stringify(moments));
  await shot("01-moment-split-renamed");

  // A rename made elsewhere (another window of the program calls the same
  // command): the strip follows its event without being asked.
  await driver.asyncScript(`const done = arguments[arguments.length - 1];
    const id = +document.querySelector('#moments-bar .moment.active').dataset.moment;
    window.bfx.invoke('rename_moment', {momentId: id, name: 'The first dance'}).then(done, e => done(String(e)));`);
  await driver.waitFor(
    "the other window's name on the strip",
    "return document.querySelector('#moments-bar .moment.active .moment-name')?.textContent === 'The first dance'",
  );

  await driver.keys("\\");
  await driver.waitFor("every photo again", `return document.querySelectorAll('.cell').length === ${PHOTOS}`);
});

test("two photos of one instant set the second camera's clock, and the times and moments follow", async () => {
  assert.equal((await cellNames())[0], "IMG_2001.jpg", "the slow camera's photos come first before the sync");
  await driver.click(`.cell[data-index="${await indexOf("IMG_2001.jpg")}"]`);
  await ctrlClick(`.cell[data-index="${await indexOf("DSC_2001.jpg")}"]`);
  await driver.waitFor("two selected", "return document.querySelectorAll('.cell.selected').length === 2");
  await driver.script("window.__events = []");
  // What the window's menu sends for Sync Camera Clocks.
  await driver.script("window.__bfxEvent('menu', 'syncClocks')");
  await driver.waitFor(
    "the clocks dialog with both cameras",
    "return document.querySelectorAll('#clocks-dialog tbody tr').length === 2",
  );
  const rows = await driver.script(
    "return [...document.querySelectorAll('#clocks-dialog tbody tr')].map(r => r.querySelector('.clock-name').textContent + ' ' + r.querySelector('td.num').textContent)",
  );
  assert.deepEqual(rows, ["NIKON Z 6_2 10", "Canon EOS R6 6"]);
  await driver.click("#clocks-pair");
  await driver.waitFor(
    "the offset the pair gives",
    `return document.querySelector('#clock-pair') &&
     document.querySelector('#clocks-dialog tr[data-body="Canon|Canon EOS R6|"] input').value === '+1:00:00'`,
  );
  await shot("02-clocks-paired");
  await driver.click("#clocks-apply");
  await driver.waitFor("the dialog closed", "return !document.querySelector('#clocks-dialog')");
  const clocks = await driver.asyncScript(`const done = arguments[arguments.length - 1];
    window.bfx.invoke('list_projects').then(ps => window.bfx.invoke('list_camera_clocks', {projectId: ps[0].id}))
      .then(c => done(c.bodies.map(b => [b.name, b.offsetMs])), e => done(String(e)));`);
  assert.deepEqual(clocks, [
    ["NIKON Z 6_2", 0],
    ["Canon EOS R6", 3_600_000],
  ]);
  // The two photos of one instant now share a time, and the grid interleaves the cameras.
  await driver.waitFor(
    "the grid in the corrected order",
    `const n = [...document.querySelectorAll('.cell')].sort((a, b) => a.dataset.index - b.dataset.index)
       .map(c => c.querySelector('.name').textContent);
     return n.length === ${PHOTOS} && n.indexOf('IMG_2001.jpg') > n.indexOf('DSC_2001.jpg') - 2
       && n.indexOf('IMG_2001.jpg') < n.indexOf('DSC_2002.jpg');`,
  );
  const times = await driver.asyncScript(`const done = arguments[arguments.length - 1];
    const ids = ['IMG_2001.jpg', 'DSC_2001.jpg'].map(n => +[...document.querySelectorAll('.cell')]
      .find(c => c.querySelector('.name').textContent === n).dataset.id);
    window.bfx.invoke('get_photo_cards', {ids}).then(cs => done(cs.map(c => c.captureTime)), e => done(String(e)));`);
  assert.equal(times[0], times[1]);
  await driver.waitFor("the moments told", "return window.__events.includes('momentsChanged')");
  await driver.waitFor("the sync can be undone", "return !!document.querySelector('#moment-undo')");
  await shot("03-clocks-applied");

  // Undone from the keyboard, then done again from the dialog's stored offsets.
  const offsets = `const done = arguments[arguments.length - 1];
    window.bfx.invoke('list_projects').then(ps => window.bfx.invoke('list_camera_clocks', {projectId: ps[0].id}))
      .then(c => done(c.bodies.map(b => b.offsetMs)), e => done(String(e)));`;
  await driver.click(`.cell[data-index="0"]`);
  await driver.keys([Keys.Shift, "U"]);
  await driver.waitFor("the undo gone", "return !document.querySelector('#moment-undo')");
  assert.deepEqual(await driver.asyncScript(offsets), [0, 0]);
  await driver.waitFor(
    "the slow camera first again",
    "return document.querySelector('.cell[data-index=\"0\"] .name')?.textContent === 'IMG_2001.jpg'",
  );
  await driver.script("window.__bfxEvent('menu', 'syncClocks')");
  await driver.waitFor("the dialog", "return document.querySelectorAll('#clocks-dialog tbody tr').length === 2");
  const field = '#clocks-dialog tr[data-body="Canon|Canon EOS R6|"] input';
  // Focused and selected first, so the typed offset replaces the shown one.
  await driver.click(field);
  await driver.script("document.querySelector(arguments[0]).select()", field);
  await driver.type(field, "+1:00:00");
  await driver.keys(Keys.Enter);
  await driver.waitFor("the dialog closed", "return !document.querySelector('#clocks-dialog')");
  assert.deepEqual(await driver.asyncScript(offsets), [0, 3_600_000]);
});

test("the people are named and merged, and one person's photos fill the grid", async () => {
  await driver.click(".cell[data-index='0']");
  await driver.keys([Keys.Shift, "P"]);
  await driver.waitFor("the people view", "return !!document.querySelector('#people-view')");
  await driver.waitFor("two people", "return document.querySelectorAll('#people-view .person').length === 2");
  const counts = await driver.script(
    "return [...document.querySelectorAll('#people-view .person-count')].map(c => c.textContent)",
  );
  assert.deepEqual(counts, ["4 photos", "3 photos"]);

  const rename = async (name) => {
    await driver.keys("r");
    // Typed once the dialog has put the focus in its field (it selects the text there).
    await driver.waitFor(
      "the name field",
      "const i = document.querySelector('.dialog input'); return !!i && document.activeElement === i",
    );
    await driver.type(".dialog input", name);
    await driver.keys(Keys.Enter);
    await driver.waitFor(
      `the name ${name}`,
      `return [...document.querySelectorAll('#people-view .person-name')].some(n => n.textContent === '${name}')`,
    );
  };
  await rename("Ana");
  await driver.keys(Keys.Right);
  await rename("Budi");
  await shot("04-people-named");

  // Both marked, then merged: the named one with more photos keeps its name.
  await driver.keys(Keys.Space, Keys.Left, Keys.Space);
  await driver.waitFor("two marked", "return document.querySelectorAll('#people-view .person.marked').length === 2");
  await driver.keys("m");
  await driver.waitFor(
    "the merge asked, its button ready",
    "return !!document.querySelector('.dialog')?.contains(document.activeElement)",
  );
  await driver.keys(Keys.Enter);
  await driver.waitFor(
    "one person left",
    `const p = [...document.querySelectorAll('#people-view .person')];
     return p.length === 1 && p[0].querySelector('.person-name').textContent === 'Ana'
       && p[0].querySelector('.person-count').textContent === '7 photos'`,
  );
  await shot("05-people-merged");

  await driver.keys(Keys.Enter);
  await driver.waitFor(
    "Ana's photos in the grid",
    `return !document.querySelector('#people-view') && document.querySelectorAll('.cell').length === 7
     && document.querySelector('#person-chip')?.textContent.includes('Ana')`,
  );
  const names = (await cellNames()).sort();
  assert.deepEqual(names, [...FACES[1], ...FACES[2]].sort());
  await shot("06-photos-of-ana");

  // A person renamed elsewhere: the chip of the grid's person follows the event.
  await driver.asyncScript(`const done = arguments[arguments.length - 1];
    window.bfx.invoke('list_projects').then(ps => window.bfx.invoke('list_people', {projectId: ps[0].id}))
      .then(people => window.bfx.invoke('rename_person', {personId: people.find(p => p.name === 'Ana').id, name: 'Ana Putri'}))
      .then(done, e => done(String(e)));`);
  await driver.waitFor(
    "the other window's name on the chip",
    "return document.querySelector('#person-chip')?.textContent.includes('Ana Putri')",
  );
  await driver.asyncScript(`const done = arguments[arguments.length - 1];
    window.bfx.invoke('list_projects').then(ps => window.bfx.invoke('list_people', {projectId: ps[0].id}))
      .then(people => window.bfx.invoke('rename_person', {personId: people.find(p => p.name === 'Ana Putri').id, name: 'Ana'}))
      .then(done, e => done(String(e)));`);
  await driver.waitFor(
    "the name back",
    "const c = document.querySelector('#person-chip')?.textContent ?? ''; return c.includes('Ana') && !c.includes('Putri')",
  );
});

test("the loupe names the faces, and a face can be given a new person", async () => {
  await driver.click(".cell[data-index='0']");
  await driver.keys(Keys.Enter);
  await driver.waitFor(
    "the name on the face",
    "return document.querySelector('#loupe #face-names .face-name')?.textContent === 'Ana'",
  );
  const shownId = () => driver.script("return document.querySelector('#loupe .strip-frame.current')?.dataset.id");
  const photo = await shownId();
  await shot("07-loupe-face-named");
  await driver.keys([Keys.Shift, "N"]);
  await driver.waitFor("who is this", "return document.activeElement?.id === 'assign-search'");
  await driver.type("#assign-search", "Citra");
  await driver.waitFor(
    "a new person offered",
    "return document.querySelector('#assign-new.current')?.textContent.includes('Citra')",
  );
  await driver.keys(Keys.Enter);
  await driver.waitFor(
    "the name asked",
    "const i = [...document.querySelectorAll('.dialog input')].pop(); return i.value === 'Citra' && document.activeElement === i",
  );
  await driver.keys(Keys.Enter);
  await driver.waitFor(
    "the new name on the face",
    "return !document.querySelector('#assign-face') && document.querySelector('#loupe .face-name')?.textContent === 'Citra'",
  );
  // The photo has left Ana's photos, which the grid shows; the loupe keeps it
  // (past the moment the list would be asked for again).
  await new Promise((resolve) => setTimeout(resolve, 1500));
  assert.equal(await shownId(), photo, "the loupe keeps its photo");
  assert.equal(await driver.script("return document.querySelector('#loupe .face-name')?.textContent"), "Citra");
  const people = await driver.asyncScript(`const done = arguments[arguments.length - 1];
    window.bfx.invoke('list_projects').then(ps => window.bfx.invoke('list_people', {projectId: ps[0].id}))
      .then(ps => done(ps.map(p => [p.name, p.photoCount])), e => done(String(e)));`);
  assert.deepEqual(people, [
    ["Ana", 6],
    ["Citra", 1],
  ]);
  await driver.keys(Keys.Escape);
  await driver.waitFor("the grid again", "return !document.querySelector('#loupe')");
  await driver.click("#person-chip button");
  await driver.waitFor("everyone's photos", `return document.querySelectorAll('.cell').length === ${PHOTOS}`);
});

test("the moments, clocks and people read in Indonesian", async () => {
  await driver.switchLanguage("id");
  await driver.waitFor(
    "the bar in Indonesian",
    `return document.querySelector('#moment-split').textContent === 'Pisah di sini'
     && document.querySelector('#open-people').textContent === 'Orang'
     && [...document.querySelectorAll('#moments-bar .moment-name')].some(n => /^Momen \\d+$/.test(n.textContent))`,
  );
  await shot("08-moments-id");
  await driver.click("#open-clocks");
  await driver.waitFor(
    "the clocks dialog in Indonesian",
    "return document.querySelector('#clocks-dialog h2')?.textContent === 'Selaraskan jam kamera' && document.querySelectorAll('#clocks-dialog tbody tr').length === 2",
  );
  await driver.click("#clocks-suggest");
  await driver.waitFor("the suggestion's verdict", "return !!document.querySelector('#clocks-dialog [data-verdict]')");
  await shot("09-clocks-id");
  await driver.keys(Keys.Escape);
  await driver.waitFor("the dialog closed", "return !document.querySelector('#clocks-dialog')");
  await driver.click("#open-people");
  await driver.waitFor(
    "the people in Indonesian",
    `return document.querySelector('#people-view h2')?.textContent === 'Orang'
     && document.querySelector('#people-view .person-count')?.textContent === '6 foto'`,
  );
  await driver.waitFor(
    "the face crops drawn",
    "return [...document.querySelectorAll('#people-view .face-crop img')].every(i => i.complete && i.naturalWidth > 0)",
  );
  await shot("10-people-id");
  await driver.keys(Keys.Escape);
  await driver.waitFor("the people view closed", "return !document.querySelector('#people-view')");
});
