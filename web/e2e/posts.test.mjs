// End to end in the real program: the photographer makes a post of the
// selected photos from the keyboard, sees its page drawn, drops an image on
// the editor and chooses a background through the file dialog (both served
// through "bfx"), keeps the page as a saved design and puts it on the page
// of a second post, reads the photo facts and the withheld warning over a
// post whose page shows photos, sees the cut-out switches say that this
// system cannot remove backgrounds and a place with a look drawn through the
// adjusted pictures, plans the posting order by key and by drag, and does it
// in Indonesian too. Screenshots stay in E2E_OUT.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { answerFileDialog } from "./fixtures-dialogs.mjs";
import { landscapeJpeg, makePhotos, rgbaPng } from "./fixtures.mjs";
import { Keys, startProgram } from "./webdriver.mjs";

const OUT = process.env.E2E_OUT ?? join(tmpdir(), "bfx-e2e");
const PHOTOS = 4;

// An RGBA PNG: a red disc on a transparent ground.
function discPng(width, height) {
  return rgbaPng(width, height, (x, y) =>
    (x - width / 2) ** 2 + (y - height / 2) ** 2 < (height / 2.5) ** 2 ? [208, 64, 32, 255] : [0, 0, 0, 0],
  );
}

let home;
let driver;
let logo;
let backdrop;

async function shot(name) {
  mkdirSync(OUT, { recursive: true });
  writeFileSync(join(OUT, `posts-${name}.png`), await driver.drawnScreenshot());
}

const call = (command, args = {}) =>
  driver.asyncScript(
    `const done = arguments[arguments.length - 1];
     window.bfx.invoke(arguments[0], arguments[1]).then(done, e => done({failed: String(e.message ?? e)}));`,
    command,
    args,
  );

const catalog = () => join(home, ".local/share/app.brimcott.framesift/catalog.db");

// The posts as the list shows them: [name, feed order] in list order.
const listed = () =>
  driver.script(
    "return [...document.querySelectorAll('#post-list .post-row')].map(r => [r.querySelector('.post-name').textContent, r.dataset.feedOrder])",
  );

// A loaded picture whose address is of the given "bfx" kind.
const loaded = (selector, kind) =>
  `const i = document.querySelector(${JSON.stringify(selector)});
   return !!i && i.complete && i.naturalWidth > 0 && i.src.startsWith('bfx://localhost/${kind}/')`;

before(async () => {
  home = mkdtempSync(join(tmpdir(), "bfx-e2e-posts-"));
  const folder = join(home, "Pictures", "Beach Day");
  makePhotos(folder, PHOTOS);
  // A logo with transparency (PNG) and a background (JPEG) outside the project.
  mkdirSync(join(home, "Design"), { recursive: true });
  logo = join(home, "Design", "logo.png");
  writeFileSync(logo, discPng(120, 60));
  backdrop = join(home, "Design", "paper.jpg");
  writeFileSync(backdrop, landscapeJpeg(9, 400, 400));
  driver = await startProgram(home, { shot });
  await driver.createProjectFrom(folder);
  await driver.waitFor(
    "the photos, processed",
    `return document.querySelectorAll('.cell').length === ${PHOTOS} && document.querySelector('#progress')?.dataset.running === '0'`,
  );
});

after(async () => {
  await driver?.quit();
  if (home) rmSync(home, { recursive: true, force: true });
});

test("a post made from the selection, with a dropped image and a chosen background", async () => {
  await driver.click('.cell[data-index="0"]');
  await driver.keys([Keys.Control, "a"]);
  await driver.waitFor("all selected", `return document.querySelectorAll('.cell.selected').length === ${PHOTOS}`);
  await driver.keys([Keys.Shift, "W"]);
  await driver.waitFor("the posts view, empty", "return !!document.querySelector('#posts-view .posts-empty')");
  await driver.keys("n");
  await driver.waitFor("the new post dialog", "return document.activeElement?.id === 'post-name'");
  assert.match(await driver.script("return document.querySelector('.post-source').textContent"), /4 photos/);
  await driver.script("document.querySelector('#post-name').select()");
  await driver.type("#post-name", "Beach square");
  await driver.script(
    "const s = document.querySelector('#post-format'); s.value = 'ig-square'; s.dispatchEvent(new Event('change', {bubbles: true}))",
  );
  await shot("01-new-post");
  await driver.click("#post-create");
  await driver.waitFor(
    "the editor with its square page and the tray",
    `const p = document.querySelector('#post-page');
     return !!p && Math.abs(p.clientWidth - p.clientHeight) <= 1 && document.querySelectorAll('#post-tray .tray-photo').length === ${PHOTOS}
       && document.querySelector('#post-format-line').textContent === 'Instagram square · 1080 × 1080 · Carousel'`,
  );
  await driver.waitFor("the tray's thumbnails", loaded("#post-tray .tray-photo img", "thumb"));

  // An image dropped on the editor (as the window shell hands it over)
  // becomes an image layer of the page, served from the post's folder; a
  // file that is no image is named with the reason.
  const notes = join(home, "Design", "notes.txt");
  writeFileSync(notes, "not a picture");
  await driver.script("window.__bfxEvent('folders-dropped', arguments[0])", {
    paths: [],
    ignored: 2,
    files: [logo, notes],
  });
  await driver.waitFor("the dropped image on the page", loaded("#post-page .image-layer img", "post"));
  await driver.waitFor(
    "the refusal of the text file",
    "return [...document.querySelectorAll('.toast')].some(t => t.textContent.includes('notes.txt: not an image file'))",
  );
  assert.equal(
    await driver.script(
      "return [...document.querySelectorAll('.toast')].some(t => /not a folder/.test(t.textContent))",
    ),
    false,
    "the drop is the editor's, not the library's",
  );

  // The background through the file dialog, kept as the JPEG it is.
  await driver.keys("b");
  await answerFileDialog("Choose a background image", backdrop);
  await driver.waitFor(
    "the background from the post's folder",
    "return /bfx:\\/\\/localhost\\/post\\/[0-9a-f-]{36}\\/[0-9a-f]{24}\\.jpg/.test(document.querySelector('#post-page').style.backgroundImage)",
  );
  const [post] = await call("list_posts", { projectId: 1 });
  const doc = await call("get_post", { postId: post.id });
  assert.equal(doc.pages[0].background.kind, "image");
  assert.match(doc.pages[0].layers.at(-1).path, /\/posts\/[0-9a-f-]{36}\/[0-9a-f]{24}\.png$/);
  await shot("02-editor");
});

test("a page kept as a design is put on the page of another post", async () => {
  await driver.keys("s");
  await driver.waitFor("the name question", "return !!document.querySelector('.scrim input')");
  await driver.script("document.querySelector('.scrim input').select()");
  await driver.type(".scrim input", "Beach card");
  await driver.keys(Keys.Enter);
  await driver.waitFor(
    "the design saved",
    "return [...document.querySelectorAll('.toast')].some(t => t.textContent.includes('The design is saved.'))",
    { timeout: 10_000 },
  );
  await driver.keys("l");
  await driver.waitFor(
    "the design listed",
    "return [...document.querySelectorAll('#post-designs .design-name')].map(n => n.textContent).join() === 'Beach card'",
  );
  const [design] = await call("list_post_designs");
  assert.equal(design.page.background.kind, "image");
  assert.match(design.page.background.path, /\/post-designs\/[0-9a-f-]{36}\/[0-9a-f]{24}\.jpg$/);
  await shot("03-designs");

  await driver.keys(Keys.Escape);
  await driver.waitFor(
    "the list with the post",
    "return document.querySelectorAll('#post-list .post-row').length === 1",
  );
  await driver.keys("n");
  await driver.waitFor("the new post dialog", "return document.activeElement?.id === 'post-name'");
  await driver.script("document.querySelector('#post-name').select()");
  await driver.type("#post-name", "Second");
  await driver.script(
    "const s = document.querySelector('#post-format'); s.value = 'ig-square'; s.dispatchEvent(new Event('change', {bubbles: true}))",
  );
  await driver.keys(Keys.Enter);
  await driver.waitFor("the second editor", "return document.querySelector('#post-title')?.textContent === 'Second'");
  await driver.keys("l");
  await driver.waitFor("the designs", "return !!document.querySelector('#post-designs .design-use')");
  await driver.click("#post-designs .design-use");
  await driver.waitFor("the design's image on this page", loaded("#post-page .image-layer img", "post"));
  const second = (await call("list_posts", { projectId: 1 })).find((s) => s.name === "Second");
  const page = (await call("get_post", { postId: second.id })).pages[0];
  assert.ok(page.layers.at(-1).path.includes(`/posts/${second.uuid}/`), "the image was copied into this post");
  assert.ok(page.background.path.includes(`/posts/${second.uuid}/`));
  await shot("04-design-used");
  await driver.keys(Keys.Escape);
  await driver.waitFor("the list", "return document.querySelectorAll('#post-list .post-row').length === 2");
});

test("photo facts and the withheld warning over a page that shows photos", async () => {
  // A page whose photo places show two of the photos, as a layout makes it.
  const photos = (await call("get_post", { postId: 1 })).photoIds;
  const place = (i, id) => ({
    id: `place-${i}`,
    kind: "photo",
    rect: { x: 0.05 + 0.5 * i, y: 0.1, w: 0.4, h: 0.8 },
    shot: i,
    radiusMm: 0,
    photo: { id },
  });
  const blank = await call("create_post", {
    projectId: 1,
    name: "Pair",
    format: { id: "ig-square", width: 1080, height: 1080 },
    kind: { kind: "pages" },
    photoIds: photos.slice(0, 2),
    pages: [],
  });
  const page = { ...blank.pages[0], layers: [place(0, photos[0]), place(1, photos[1])] };
  const made = await call("save_post", { post: { ...blank, pages: [page] } });
  assert.equal(made.failed, undefined, JSON.stringify(made));
  execFileSync("sqlite3", [catalog()], {
    input: `PRAGMA busy_timeout = 5000; INSERT INTO withheld_photos (photo_id, since) VALUES (${photos[1]}, 1);`,
  });
  await driver.keys(Keys.Escape);
  await driver.click("#open-posts");
  await driver.waitFor("three posts", "return document.querySelectorAll('#post-list .post-row').length === 3");
  await driver.click(`#post-list .post-row[data-id="${made.id}"]`);
  await driver.keys(Keys.Enter);
  await driver.waitFor(
    "the two photos drawn in the export's colours",
    `return [...document.querySelectorAll('#post-page .photo-place img')]
       .filter(i => i.complete && i.naturalWidth > 0 && i.src.startsWith('bfx://localhost/adjusted/') && i.src.endsWith('&as=export')).length === 2`,
  );
  await driver.waitFor(
    "the warning and the withheld place",
    `return document.querySelector('#post-withheld')?.textContent === '1 photo of this post is withheld from sharing'
       && document.querySelector('#post-page .photo-place.withheld')?.dataset.photo === '${photos[1]}'`,
  );
  await driver.keys("f");
  await driver.waitFor(
    "the facts over both places",
    "return document.querySelectorAll('#post-page .post-facts').length === 2 && !!document.querySelector('#post-page .fact-badges')",
  );
  await shot("05-facts");
  await driver.keys(Keys.Escape);
  await driver.waitFor("the list", "return document.querySelectorAll('#post-list .post-row').length === 3");
});

test("the cut-out switches on this system and a photo place drawn with its look", async () => {
  // The first place of the pair gets a look, as the editor stores it.
  const pair = (await call("list_posts", { projectId: 1 })).find((s) => s.name === "Pair");
  const doc = await call("get_post", { postId: pair.id });
  const [first, second] = doc.pages[0].layers.map((l) => l.photo.id);
  const layers = doc.pages[0].layers.map((l, i) => (i === 0 ? { ...l, adjust: { brightness: 40 } } : l));
  const saved = await call("save_post", { post: { ...doc, pages: [{ ...doc.pages[0], layers }] } });
  assert.equal(saved.failed, undefined, JSON.stringify(saved));
  await driver.click(`#post-list .post-row[data-id="${pair.id}"]`);
  await driver.keys(Keys.Enter);
  await driver.waitFor(
    "both places drawn",
    `const shown = [...document.querySelectorAll('#post-page .photo-place img')];
     return shown.length === 2 && shown.every(i => i.complete && i.naturalWidth > 0)`,
  );
  const [looked, plain] = await driver.script(
    "return [...document.querySelectorAll('#post-page .photo-place img')].map(i => i.src)",
  );
  // Both in the export's colours: the look at the place's size, the plain photo at the preview's.
  assert.match(
    looked,
    new RegExp(`^bfx://localhost/adjusted/[0-9a-f-]{36}/${first}\\?q=40,0,0,0&w=[0-9]+&r=[0-9]+&as=export$`),
  );
  assert.match(plain, new RegExp(`^bfx://localhost/adjusted/[0-9a-f-]{36}/${second}\\?w=2048&r=[0-9]+&as=export$`));

  // This program has no engine: the note says so, both photos say why and
  // no switch can be turned on.
  const note = "Removing backgrounds is not available on this system.";
  await driver.keys("c");
  await driver.waitFor(
    "the note and both photos unavailable",
    `const rows = [...document.querySelectorAll('#post-cutouts .cutout-row')];
     return document.querySelector('#post-cutout-note')?.textContent === ${JSON.stringify(note)}
       && rows.map(r => r.dataset.photo).join() === '${first},${second}'
       && rows.every(r => r.dataset.state === 'unavailable' && r.querySelector('.cutout-state').textContent === ${JSON.stringify(note)}
         && r.querySelector('.cutout-switch').disabled && !r.querySelector('.cutout-switch').checked)`,
  );
  assert.equal(
    await driver.script("return document.querySelector('#post-cutouts-toggle').getAttribute('aria-pressed')"),
    "true",
  );
  await shot("06-cutouts");
  await driver.keys("c");
  await driver.waitFor("the switches hidden", "return !document.querySelector('#post-cutouts')");
  await driver.keys(Keys.Escape);
  await driver.waitFor("the list", "return document.querySelectorAll('#post-list .post-row').length === 3");
});

test("the posting plan by key and by drag", async () => {
  await driver.click("#post-list .post-row:last-child");
  await driver.keys("[");
  await driver.waitFor(
    "one planned post",
    "return document.querySelectorAll('#post-list .post-row.planned').length === 1",
  );
  const first = (await listed())[0];
  await driver.click("#post-list .post-row:last-child");
  await driver.keys("[");
  await driver.waitFor("two planned", "return document.querySelectorAll('#post-list .post-row.planned').length === 2");
  let rows = await listed();
  assert.deepEqual(
    rows.map((r) => r[1]),
    ["0", "1", ""],
  );
  assert.equal(rows[0][0], first[0]);
  // The second planned post dragged onto the first goes before it.
  await driver.script(
    `const rows = document.querySelectorAll('#post-list .post-row');
     const data = new DataTransfer();
     rows[1].dispatchEvent(new DragEvent('dragstart', {bubbles: true, dataTransfer: data}));
     rows[0].dispatchEvent(new DragEvent('dragover', {bubbles: true, cancelable: true, dataTransfer: data}));
     rows[0].dispatchEvent(new DragEvent('drop', {bubbles: true, cancelable: true, dataTransfer: data}));`,
  );
  await driver.waitFor(
    "the plan reordered",
    `const names = [...document.querySelectorAll('#post-list .post-row .post-name')].map(n => n.textContent);
     return names[1] === ${JSON.stringify(first[0])}`,
  );
  rows = await listed();
  const stored = await call("list_posts", { projectId: 1 });
  assert.deepEqual(
    stored.map((s) => [s.name, s.feedOrder]),
    rows.map(([name, order]) => [name, order === "" ? null : Number(order)]),
  );
  await shot("07-plan");
});

test("the posts and the editor in Indonesian", async () => {
  await driver.keys(Keys.Escape);
  await driver.waitFor("the grid", "return !document.querySelector('#posts-view')");
  await driver.switchLanguage("id");
  await driver.click("#open-posts");
  await driver.waitFor(
    "the list in Indonesian",
    "return document.querySelector('#posts-view h2')?.textContent === 'Post' && /dalam rencana/.test(document.querySelector('#post-list').textContent) && /belum direncanakan/.test(document.querySelector('#post-list').textContent)",
  );
  await shot("08-list-id");
  await driver.keys(Keys.Enter);
  await driver.waitFor(
    "the editor in Indonesian",
    "return document.querySelector('#post-page-number')?.textContent === 'Halaman 1 dari 1' && document.querySelector('#post-pick-background').textContent === 'Pilih latar…'",
  );
  await driver.keys("l");
  await driver.waitFor(
    "the designs in Indonesian",
    "return document.querySelector('#post-designs h3')?.textContent === 'Desain tersimpan'",
  );
  await driver.keys("c");
  await driver.waitFor(
    "the cut-out note in Indonesian",
    "return document.querySelector('#post-cutout-note')?.textContent === 'Menghapus latar tidak tersedia di sistem ini.' && document.querySelector('#post-cutouts h3').textContent === 'Potong subjek'",
  );
  await shot("09-editor-id");
  await driver.keys(Keys.Escape);
  await driver.keys(Keys.Escape);
  await driver.switchLanguage("en");
});
