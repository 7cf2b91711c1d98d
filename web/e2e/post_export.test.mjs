// End to end in the real program: a post's way out. The post editor shows
// the shown page as the back end renders it, with its empty photo place
// marked and counted, and renders it again after a change; the export
// dialog writes the ticked pages as JPEGs of the chosen quality with the
// capture details into a subfolder of the folder chosen through the folder
// dialog, once the withheld photo on those pages is confirmed, follows the
// job to its outcome and shows the folder; a stop while a long post is
// written keeps what was written; the page goes to the share popover, whose
// "Show in Files" shows the written page; and the dialog reads in
// Indonesian. A session bus of the test's own has no file manager, so a
// folder shown goes to the desktop's opener, a script here that notes it.
// Screenshots stay in E2E_OUT.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { answerChooser } from "./fixtures-dialogs.mjs";
import { makePhotos } from "./fixtures.mjs";
import { jpegFacts } from "./post_files.mjs";
import { recordFolderOpens, sessionBus } from "./desktop.mjs";
import { closePostEditor, openPostEditor } from "./post_steps.mjs";
import { Keys, startProgram } from "./webdriver.mjs";

const OUT = process.env.E2E_OUT ?? join(tmpdir(), "bfx-e2e");
const PHOTOS = 4;

let home;
let work;
let bus;
let driver;
let photos;

async function shot(name) {
  mkdirSync(OUT, { recursive: true });
  writeFileSync(join(OUT, `post-export-${name}.png`), await driver.drawnScreenshot());
}

const call = async (command, args = {}) => {
  const answer = await driver.invoke(command, args);
  assert.equal(answer.error, undefined, `${command}: ${answer.error}`);
  return answer.ok;
};
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const until = async (what, check, timeout = 30_000) => {
  for (const end = Date.now() + timeout; Date.now() < end; await pause(200)) if (check()) return;
  throw new Error(`timed out waiting for ${what}`);
};
const catalog = () => join(home, ".local/share/app.brimcott.framesift/catalog.db");
const opened = () => (existsSync(join(work, "opened.txt")) ? readFileSync(join(work, "opened.txt"), "utf8") : "");

const place = (id, rect, photo) => ({
  id,
  kind: "photo",
  rect,
  shot: 0,
  radiusMm: 0,
  ...(photo === null ? {} : { photo: { id: photo } }),
});

// A post of the given pages (photo ids per page; null is an empty place).
async function makePost(name, pages) {
  const blank = await call("create_post", {
    projectId: 1,
    name,
    format: { id: "ig-square", width: 1080, height: 1080 },
    kind: { kind: "pages" },
    photoIds: photos,
    pages: [],
  });
  const made = pages.map((ids, p) => ({
    ...blank.pages[0],
    id: `page-${p}`,
    layers: ids.map((id, i) =>
      place(`place-${p}-${i}`, { x: 0.05 + (0.9 / ids.length) * i, y: 0.1, w: 0.9 / ids.length - 0.05, h: 0.8 }, id),
    ),
  }));
  return call("save_post", { post: { ...blank, pages: made } });
}

async function openEditor(id) {
  await driver.click("#open-posts");
  await openPostEditor(driver, id);
}

const closeEditor = () => closePostEditor(driver);

before(async () => {
  home = mkdtempSync(join(tmpdir(), "bfx-e2e-post-export-"));
  work = join(home, "work");
  mkdirSync(work);
  mkdirSync(join(home, "Exports"));
  makePhotos(join(home, "Pictures", "Spring"), PHOTOS);
  let address;
  ({ bus, address } = await sessionBus());
  recordFolderOpens(home, join(work, "open-folder"), join(work, "opened.txt"));

  driver = await startProgram(home, { env: { DBUS_SESSION_BUS_ADDRESS: address }, shot });
  await driver.createProjectFrom(join(home, "Pictures", "Spring"));
  await driver.waitFor(
    "the photos, processed",
    `return document.querySelectorAll('.cell').length === ${PHOTOS} && document.querySelector('#progress')?.dataset.running === '0'`,
  );
  photos = await call("query_photo_ids", {
    projectId: 1,
    query: { section: "all", sort: "fileName", descending: false, filter: {} },
  });
});

after(async () => {
  await driver?.quit();
  bus?.kill();
  if (home) rmSync(home, { recursive: true, force: true });
});

test("the editor's live preview marks and counts the empty place, and follows a change", async () => {
  const post = await makePost("Spring sale", [[photos[0], null], [photos[1]]]);
  await openEditor(post.id);
  await driver.waitFor(
    "the rendered page with one empty place",
    `const p = document.querySelector('#post-preview');
     const i = document.querySelector('#post-preview-image');
     return p?.dataset.state === 'ready' && p.dataset.empty === '1' && !!i && i.complete && i.naturalWidth > 0
       && i.naturalWidth === Number(i.dataset.width) && i.src.startsWith('data:image/jpeg;base64,')
       && document.querySelectorAll('#post-preview .post-preview-empty').length === 1
       && document.querySelector('#post-preview .post-preview-empty').dataset.layer === 'place-0-1'
       && /^1 empty photo place · [0-9]+ × [0-9]+$/.test(document.querySelector('#post-preview-line').textContent)`,
  );
  const [width, height] = await driver.script(
    "const i = document.querySelector('#post-preview-image'); return [i.naturalWidth, i.naturalHeight]",
  );
  assert.ok(Math.max(width, height) <= 1080 && Math.abs(width - height) <= 1, `${width} × ${height}`);
  await shot("01-preview");

  // The next page has every place filled.
  await driver.keys(Keys.Right);
  await driver.waitFor(
    "the second page rendered, nothing empty",
    `const p = document.querySelector('#post-preview');
     return p?.dataset.state === 'ready' && p.dataset.empty === '0' && !document.querySelector('.post-preview-empty')
       && document.querySelector('#post-preview-line').textContent.startsWith('Every photo place is filled')`,
  );
  await driver.keys(Keys.Left);
  await driver.waitFor("the first page again", "return document.querySelector('#post-preview')?.dataset.empty === '1'");
  // The editor's new keys are in the "?" sheet.
  await driver.keys("?");
  await driver.waitFor("the help sheet", "return !!document.querySelector('#help-sheet')");
  assert.deepEqual(
    await driver.script(
      `return ['P', 'E', 'Shift+S'].map(k => [...document.querySelectorAll('#help-sheet [data-screen="post"] tr')]
         .find(r => [...r.querySelectorAll('kbd')].some(b => b.textContent === k))?.lastElementChild.textContent)`,
    ),
    ["Show the page preview, or hide it", "Export the post…", "Share the page…"],
  );
  await driver.keys(Keys.Escape);
  await driver.waitFor("the sheet closed", "return !document.querySelector('#help-sheet')");
  // P hides the preview and shows it again.
  await driver.keys("p");
  await driver.waitFor("the preview hidden", "return !document.querySelector('#post-preview')");
  await driver.keys("p");
  await driver.waitFor(
    "the preview shown",
    "return document.querySelector('#post-preview')?.dataset.state === 'ready'",
  );
  await closeEditor();
});

test("the export writes the ticked page once its withheld photo is confirmed, and shows the folder", async () => {
  const [post] = (await call("list_posts", { projectId: 1 })).filter((s) => s.name === "Spring sale");
  execFileSync("sqlite3", [catalog()], {
    input: `PRAGMA busy_timeout = 5000; INSERT INTO withheld_photos (photo_id, since) VALUES (${photos[0]}, 1);`,
  });
  await openEditor(post.id);
  await driver.keys("e");
  await driver.waitFor(
    "the dialog with both pages ticked and the withheld photo said",
    `return document.querySelectorAll('#post-export-pages .post-export-page input:checked').length === 2
       && document.querySelector('#post-export-withheld')?.dataset.photos === '1'
       && document.querySelector('#post-export-start').disabled`,
  );
  // Only the second page: it shows no withheld photo, so no confirmation is asked.
  await driver.click('#post-export-pages .post-export-page[data-page="0"] input');
  await driver.waitFor("no confirmation for page 2", "return !document.querySelector('#post-export-withheld')");
  // Both pages again: the confirmation comes back and opens the start.
  await driver.click('#post-export-pages .post-export-page[data-page="0"] input');
  await driver.click('#post-export-pages .post-export-page[data-page="1"] input');
  await driver.waitFor("the confirmation", "return !!document.querySelector('#post-export-allow')");
  await driver.click("#post-export-allow");
  await driver.script(
    `const q = document.querySelector('#post-export-quality');
     q.value = '75'; q.dispatchEvent(new Event('input', {bubbles: true}));`,
  );
  await driver.click("#post-export-metadata");
  await driver.type("#post-export-subfolder", "Spring");
  await driver.keys([Keys.Control, "d"]);
  await answerChooser("Export to folder", join(home, "Exports"));
  await driver.waitFor(
    "the folder chosen and the start open",
    `return document.querySelector('#post-export-destination')?.textContent === ${JSON.stringify(join(home, "Exports"))}
       && !document.querySelector('#post-export-start').disabled && document.querySelector('#post-export-quality-value').textContent === '75'`,
  );
  await shot("02-dialog");
  await driver.keys(Keys.Enter);
  await driver.waitFor(
    "the outcome",
    `const o = document.querySelector('#post-export-outcome');
     return !!o && o.dataset.files === '1' && o.dataset.cancelled === '0'`,
    { timeout: 60_000 },
  );
  const folder = join(home, "Exports", "Spring");
  assert.deepEqual(
    readdirSync(folder)
      .filter((f) => !f.startsWith("."))
      .sort(),
    ["Spring sale 01.jpg"],
  );
  const facts = jpegFacts(join(folder, "Spring sale 01.jpg"));
  assert.equal(facts.dpi, 300);
  assert.equal(facts.exif, true, "the capture details were asked for");
  assert.equal(facts.icc, true);
  assert.equal(facts.width, facts.height);
  assert.equal(await driver.script("return document.querySelector('#post-export-folder').textContent"), folder);
  assert.match(
    await driver.script("return document.querySelector('#post-export-outcome [data-kind=\"written\"]').textContent"),
    /^1 file written \(/,
  );
  // The first page's empty place is said in the outcome.
  assert.equal(
    await driver.script(
      "return document.querySelector('#post-export-outcome [data-kind=\"empty\"]')?.textContent ?? ''",
    ),
    "1 photo place was left empty",
  );
  await shot("03-outcome");
  await driver.keys([Keys.Control, "r"]);
  await until("the folder shown", () => opened().includes("/Exports"));
  await driver.waitFor("Done focused", "return document.activeElement?.id === 'post-export-close'");
  await driver.keys(Keys.Enter);
  await driver.waitFor("the dialog closed", "return !document.querySelector('#post-export-dialog')");
  await closeEditor();
});

test("a stop while a long post is written keeps what was written", async () => {
  const long = await makePost(
    "Long",
    Array.from({ length: 20 }, (_, i) => photos.map((_, k) => photos[(i + k) % PHOTOS])),
  );
  execFileSync("sqlite3", [catalog()], { input: "PRAGMA busy_timeout = 5000; DELETE FROM withheld_photos;" });
  await driver.click("#open-posts");
  await driver.waitFor("the posts", `return !!document.querySelector('#post-list .post-row[data-id="${long.id}"]')`);
  await driver.click(`#post-list .post-row[data-id="${long.id}"]`);
  // E from the list exports the current post.
  await driver.keys("e");
  await driver.waitFor(
    "the dialog of the long post",
    "return document.querySelectorAll('#post-export-pages .post-export-page input:checked').length === 20",
  );
  // PNG files take longer to write, which leaves time for the stop.
  await driver.script(
    "const s = document.querySelector('#post-export-format'); s.value = 'png'; s.dispatchEvent(new Event('change', {bubbles: true}))",
  );
  await driver.waitFor("no quality for PNG", "return !document.querySelector('#post-export-quality')");
  await driver.type("#post-export-subfolder", "Long");
  // A folder of its own: a chooser opened on a folder with folders in it answers with the first of them.
  mkdirSync(join(home, "Stopped"));
  await driver.keys([Keys.Control, "d"]);
  await answerChooser("Export to folder", join(home, "Stopped"));
  await driver.waitFor(
    "the folder chosen",
    `return document.querySelector('#post-export-destination')?.textContent === ${JSON.stringify(join(home, "Stopped"))}`,
  );
  await driver.keys(Keys.Enter);
  await driver.waitFor("the progress", "return !!document.querySelector('#post-export-progress')");
  await driver.keys(Keys.Escape);
  await driver.waitFor(
    "the stopped outcome",
    "return document.querySelector('#post-export-outcome')?.dataset.cancelled === '1'",
    { timeout: 60_000 },
  );
  const written = Number(await driver.script("return document.querySelector('#post-export-outcome').dataset.files"));
  assert.ok(written < 20, `${written} of 20 written before the stop`);
  const folder = join(home, "Stopped", "Long");
  // What was written stays; nothing half-written is left beside it.
  assert.equal(readdirSync(folder).filter((f) => f.endsWith(".png")).length, written);
  assert.deepEqual(
    readdirSync(folder).filter((f) => f.startsWith(".") && f !== ".brimcott-export"),
    [],
  );
  assert.match(
    await driver.script("return document.querySelector('#post-export-outcome [data-kind=\"cancelled\"]').textContent"),
    /stopped/,
  );
  await shot("04-stopped");
  await driver.keys(Keys.Escape);
  await driver.waitFor("the dialog closed", "return !document.querySelector('#post-export-dialog')");
  await driver.keys(Keys.Escape);
  await driver.waitFor("the grid", "return !document.querySelector('#posts-view')");
});

test("the shown page goes to the share popover, which shows the written page", async () => {
  const [post] = (await call("list_posts", { projectId: 1 })).filter((s) => s.name === "Spring sale");
  const doc = await call("get_post", { postId: post.id });
  await openEditor(post.id);
  await driver.keys(Keys.Right);
  await driver.waitFor("page 2", "return document.querySelector('#post-page-number').textContent === 'Page 2 of 2'");
  const before = opened();
  await driver.keys([Keys.Shift, "S"]);
  const shares = join(home, ".cache", "app.brimcott.framesift", "posts-share", doc.uuid);
  await until("the shared page written", () => {
    if (!existsSync(shares)) return false;
    return readdirSync(shares).some((d) => readdirSync(join(shares, d)).some((f) => f.endsWith(".jpg")));
  });
  await driver.waitFor("the share answered", "return document.querySelector('#post-share').dataset.sharing === '0'");
  const [share] = readdirSync(shares);
  assert.deepEqual(
    readdirSync(join(shares, share)).filter((f) => f.endsWith(".jpg")),
    ["Spring sale 02.jpg"],
  );
  // The popover opens on its first entry; the next one, "Show in Files", shows the written page.
  await pause(800);
  for (const key of ["Down", "Return"]) {
    execFileSync("xdotool", ["key", key]);
    await pause(150);
  }
  await until("the shared page shown", () => opened().slice(before.length).includes(`posts-share/${doc.uuid}/`));
  await closeEditor();
});

test("the export dialog in Indonesian", async () => {
  await driver.switchLanguage("id");
  const [post] = (await call("list_posts", { projectId: 1 })).filter((s) => s.name === "Spring sale");
  await openEditor(post.id);
  await driver.waitFor(
    "the preview in Indonesian",
    "return /^1 tempat foto kosong · /.test(document.querySelector('#post-preview-line')?.textContent ?? '')",
  );
  await driver.keys("e");
  await driver.waitFor(
    "the dialog in Indonesian",
    `return document.querySelector('#post-export-dialog h2')?.textContent === 'Ekspor “Spring sale”'
       && document.querySelector('#post-export-pages .post-export-page span')?.textContent === 'Halaman 1'
       && document.querySelector('#post-export-start').textContent === 'Ekspor'`,
  );
  await shot("05-dialog-id");
  await driver.keys(Keys.Escape);
  await driver.waitFor("the dialog closed", "return !document.querySelector('#post-export-dialog')");
  await closeEditor();
  await driver.switchLanguage("en");
});
