// End to end in the real program: the post editor's pages and layouts. In
// English and in Indonesian the photographer makes a 5-page Instagram
// portrait carousel of 12 selected photos through File › New Design from
// Selection…, lays two pages out with grids and one with a preset kept as a
// saved design that goes on another page, adds a title text, drags and
// sizes it on the page, moves a page by key, undoes and redoes those, and
// exports the post as 5 files of 1080 × 1350; then makes a 3 × 2 puzzle
// and a 4-slide panorama exported as their tiles and slides, and a post at
// the photos' own sizes whose pages keep them. Screenshots of each step stay in E2E_OUT.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { answerChooser } from "./fixtures-dialogs.mjs";
import { landscapeJpeg, makePhotos } from "./fixtures.mjs";
import { jpegSizes } from "./post_files.mjs";
import { Keys, startProgram } from "./webdriver.mjs";

const OUT = process.env.E2E_OUT ?? join(tmpdir(), "bfx-e2e");
const PHOTOS = 12;

let home;
let driver;

async function shot(name) {
  mkdirSync(OUT, { recursive: true });
  writeFileSync(join(OUT, `posts-editor-${name}.png`), await driver.drawnScreenshot());
}

const texts = {
  en: {
    heading: "Summer party",
    published: "Published as 5 pages of 1080 × 1350",
    limit: "a design has 1–20 pages",
    title: "Title",
    design: "Party",
  },
  id: {
    heading: "Pesta musim panas",
    published: "Dipublikasikan sebagai 5 halaman 1080 × 1350",
    limit: "design berisi 1–20 halaman",
    title: "Judul",
    design: "Pesta",
  },
};

// The photo ids each page of the shown post holds, "text" for a text.
const pagesShown = async (postId) => {
  const doc = await driver.ok("get_post", { postId });
  return doc.pages.map((p) => p.layers.map((l) => (l.kind === "photo" ? (l.photo?.id ?? null) : l.kind)));
};
const shownPost = () => driver.script("return Number(document.querySelector('#post-editor')?.dataset.post ?? 0)");
const stripIds = () =>
  driver.script("return [...document.querySelectorAll('#page-strip .page-thumb')].map(b => b.dataset.page)");

// The grid's photos from `first` on, `n` of them, selected by click and
// Shift+→, then the new-post dialog from the File menu. The grid may still
// be listed again once after the processing ends, which drops a selection
// made just before: then it is made again.
async function newPostOf(n, first = 0) {
  const selected = `return document.querySelectorAll('.cell.selected').length === ${n}`;
  for (let attempt = 0; attempt < 3 && !(await driver.script(selected)); attempt++) {
    await driver.click(`.cell[data-index="${first}"] .name`);
    await driver.waitFor(
      "the first photo chosen",
      `return !!document.querySelector('.cell[data-index="${first}"].selected.focused')`,
    );
    for (let i = 1; i < n; i++) await driver.keys([Keys.Shift, Keys.Right]);
    await driver.settle();
  }
  await driver.waitFor(`${n} selected`, selected);
  await driver.script("window.__bfxEvent('menu', 'createPost')");
  await driver.waitFor("the new post dialog", "return document.activeElement?.id === 'post-name'");
}

async function create(name) {
  await driver.fill("#post-name", name);
  await driver.click("#post-create");
  await driver.waitFor(
    "the editor",
    "return !!document.querySelector('#post-editor #post-page') && !!document.querySelector('#page-strip')",
  );
  await driver.waitFor("saved", "return document.querySelector('#post-editor')?.dataset.saving === '0'");
  return shownPost();
}

// Applies a grid of the layouts panel to the shown page.
async function grid(cols, rows) {
  await driver.fill("#layout-cols", String(cols));
  await driver.fill("#layout-rows", String(rows));
  await driver.click("#layout-grid-apply");
}

async function showPage(i) {
  await driver.click(`#page-strip .page-thumb[data-index="${i}"]`);
  await driver.waitFor(
    `page ${i + 1}`,
    `return document.querySelector('#page-strip .page-thumb.shown')?.dataset.index === '${i}'`,
  );
}

// Exports the editor's post into an empty folder of its own (a chooser
// opened on a folder with folders in it would answer with the first of
// them); the files' sizes.
async function exportTo(name, files) {
  const into = join(home, `out-${name}`);
  mkdirSync(into);
  await driver.keys("e");
  await driver.waitFor("the export dialog", "return !!document.querySelector('#post-export-subfolder')");
  await driver.click("#post-export-choose");
  await answerChooser("Ekspor ke folder|Export to folder", into);
  await driver.waitFor("the start open", "return !document.querySelector('#post-export-start').disabled");
  await driver.click("#post-export-start");
  await driver.waitFor(
    "the outcome",
    `const o = document.querySelector('#post-export-outcome'); return !!o && o.dataset.files === '${files}'`,
    { timeout: 60_000 },
  );
  const folder = await driver.script("return document.querySelector('#post-export-folder').textContent");
  await driver.click("#post-export-close");
  await driver.waitFor("the dialog closed", "return !document.querySelector('#post-export-dialog')");
  assert.equal(folder, into);
  return jpegSizes(folder);
}

async function backToGrid() {
  await driver.keys(Keys.Escape);
  await driver.waitFor(
    "the list",
    "return !!document.querySelector('#posts-view') && !document.querySelector('#post-editor')",
  );
  await driver.keys(Keys.Escape);
  await driver.waitFor("the grid", "return !document.querySelector('#posts-view')");
}

before(async () => {
  home = mkdtempSync(join(tmpdir(), "bfx-e2e-posts-editor-"));
  const folder = join(home, "Pictures", "Party");
  makePhotos(folder, PHOTOS);
  // One photo upright, last by name, for the post at the photos' own sizes.
  writeFileSync(join(folder, "ZZ_upright.jpg"), landscapeJpeg(3, 480, 720));
  driver = await startProgram(home, { shot });
  await driver.createProjectFrom(folder);
  await driver.waitFor(
    "the photos, processed",
    `return document.querySelectorAll('.cell').length === ${PHOTOS + 1} && document.querySelector('#progress')?.dataset.running === '0'`,
  );
});

after(async () => {
  await driver?.quit();
  if (home) rmSync(home, { recursive: true, force: true });
});

for (const lang of ["en", "id"]) {
  test(`a 5-page carousel of 12 photos with grids, a saved design, a title, a moved page, undo and redo (${lang})`, async () => {
    const say = texts[lang];
    if (lang === "id") await driver.switchLanguage("id");
    await newPostOf(12);
    // More pages than Instagram takes are refused in the store's words.
    await driver.fill("#post-pages", "21");
    await driver.click("#post-create");
    await driver.waitFor(
      "the limit said",
      `return document.querySelector('#post-problem')?.textContent === ${JSON.stringify(say.limit)}`,
    );
    await driver.fill("#post-pages", "5");
    await driver.waitFor(
      "the published line",
      `return document.querySelector('#post-published')?.textContent === ${JSON.stringify(say.published)}`,
    );
    await shot(`${lang}-01-new`);
    const id = await create(`Carousel ${lang}`);
    await driver.waitFor(
      "five pages in the strip and 12 photos in the tray",
      `return document.querySelectorAll('#page-strip .page-thumb').length === 5 && document.querySelectorAll('#post-tray .tray-photo').length === 12`,
    );
    const tray = (await driver.ok("get_post", { postId: id })).photoIds;
    if (lang === "en") {
      // The editor's keys are in the "?" sheet.
      await driver.keys("?");
      await driver.waitFor("the help sheet", "return !!document.querySelector('#help-sheet')");
      assert.deepEqual(
        await driver.script(
          `return ['Ctrl+Z', 'Ctrl+Shift+Z', 'N', 'D', 'Ctrl+Delete', 'Ctrl+Shift+←', 'G', 'A'].map(k => [...document.querySelectorAll('#help-sheet [data-screen="post"] tr')]
             .find(r => [...r.querySelectorAll('kbd')].some(b => b.textContent === k))?.lastElementChild.textContent)`,
        ),
        [
          "Undo",
          "Redo",
          "Add a page",
          "Duplicate the page",
          "Delete the page",
          "Move the page earlier or later",
          "Show the layouts, or hide them",
          "Add a text",
        ],
      );
      await driver.keys(Keys.Escape);
      await driver.waitFor("the sheet closed", "return !document.querySelector('#help-sheet')");
    }

    // Grids on pages 1 and 2 fill their places in tray order.
    await driver.keys("g");
    await driver.waitFor("the layouts", "return !!document.querySelector('#post-layouts')");
    await grid(2, 2);
    await driver.waitFor(
      "four places on page 1",
      "return document.querySelectorAll('#post-page .photo-place[data-photo]:not([data-photo=\"\"])').length === 4",
    );
    await showPage(1);
    await grid(1, 2);
    await driver.waitFor(
      "two places on page 2",
      "return document.querySelectorAll('#post-page .photo-place').length === 2",
    );
    await shot(`${lang}-02-grids`);
    // A preset on page 3, kept as a design that goes on page 4.
    await showPage(2);
    await driver.click('#post-layouts .layout-preset[data-preset="one-and-two"]');
    await driver.waitFor(
      "three places on page 3",
      "return document.querySelectorAll('#post-page .photo-place').length === 3",
    );
    await driver.waitFor("saved", "return document.querySelector('#post-editor')?.dataset.saving === '0'");
    await driver.click("#post-save-design");
    await driver.waitFor("the name asked", "return !!document.querySelector('.scrim input')");
    await driver.fill(".scrim input", say.design);
    await driver.keys(Keys.Enter);
    await driver.waitFor(
      "the design listed",
      `return [...document.querySelectorAll('#post-layouts .layout-design')].some(b => b.textContent === ${JSON.stringify(say.design)})`,
    );
    await showPage(3);
    await driver.script(
      `[...document.querySelectorAll('#post-layouts .layout-design')].find(b => b.textContent === ${JSON.stringify(say.design)}).click()`,
    );
    await driver.waitFor(
      "the design on page 4",
      "return document.querySelectorAll('#post-page .photo-place').length === 3",
    );
    await shot(`${lang}-03-design`);
    // A title on page 5, written over and given another family in the layer inspector.
    await showPage(4);
    await driver.click("#layouts-close");
    await driver.keys("a");
    await driver.waitFor(
      "the title in the inspector",
      `return document.querySelector('#post-page-edit .layer-drawn .text-glyphs')?.textContent.replace(/\u00a0/g, ' ') === ${JSON.stringify(say.title)}
         && !!document.querySelector('#post-layers .layer-inspector[data-kind="text"] textarea[data-field="text"]')`,
    );
    await driver.fill('#post-layers textarea[data-field="text"]', say.heading);
    await driver.keys(Keys.Tab);
    await driver.choose('#post-layers select[data-field="font"]', "lora");
    await driver.waitFor(
      "the title written",
      `return document.querySelector('#post-page-edit .layer-drawn .text-glyphs')?.textContent.replace(/\u00a0/g, ' ') === ${JSON.stringify(say.heading)}`,
    );
    await driver.waitFor("saved", "return document.querySelector('#post-editor')?.dataset.saving === '0'");
    const titled = (await driver.ok("get_post", { postId: id })).pages[4].layers[0];
    assert.deepEqual([titled.kind, titled.text, titled.font], ["text", say.heading, "lora"]);
    await shot(`${lang}-04-title`);
    // On the page itself the title is dragged down and left, then sized from
    // its lower right handle; each is one step undone and done again.
    const width = await driver.script("return document.querySelector('#post-page').getBoundingClientRect().width");
    const height = await driver.script("return document.querySelector('#post-page').getBoundingClientRect().height");
    const rectNow = async () => (await driver.ok("get_post", { postId: id })).pages[4].layers[0].rect;
    // The stored box, to the store's single precision.
    const rectIs = (want) =>
      driver.waitFor(
        "the title's box saved",
        `const want = ${JSON.stringify(want)};
         return document.querySelector('#post-editor')?.dataset.saving === '0'
           && window.bfx.invoke('get_post', {postId: ${id}}).then(d => ['x', 'y', 'w', 'h'].every(k => Math.abs(d.pages[4].layers[0].rect[k] - want[k]) < 1e-6))`,
      );
    await driver.drag(`#post-page-edit .layer-hit[data-layer="${titled.id}"]`, { by: [-30, 200] });
    await driver.waitFor("saved", "return document.querySelector('#post-editor')?.dataset.saving === '0'");
    const dragged = await rectNow();
    // Within the snapping's reach of the pointer's way, the size kept.
    assert.ok(Math.abs((dragged.x - titled.rect.x) * width + 30) <= 7, JSON.stringify(dragged));
    assert.ok(Math.abs((dragged.y - titled.rect.y) * height - 200) <= 7, JSON.stringify(dragged));
    assert.deepEqual([dragged.w, dragged.h], [titled.rect.w, titled.rect.h]);
    await driver.drag("#post-page-edit .resize-handle.handle-se", { by: [-40, 30] });
    await driver.waitFor("saved", "return document.querySelector('#post-editor')?.dataset.saving === '0'");
    const sized = await rectNow();
    // The opposite corner stays where it was.
    assert.ok(Math.abs(sized.x - dragged.x) < 1e-4 && Math.abs(sized.y - dragged.y) < 1e-4, JSON.stringify(sized));
    assert.ok(sized.w < dragged.w && sized.h > dragged.h, JSON.stringify(sized));
    await shot(`${lang}-04b-title-on-the-page`);
    await driver.keys([Keys.Control, "z"]);
    await rectIs(dragged);
    await driver.keys([Keys.Control, "z"]);
    await rectIs(titled.rect);
    await driver.keys([Keys.Control, Keys.Shift, "z"]);
    await rectIs(dragged);
    await driver.keys([Keys.Control, Keys.Shift, "z"]);
    await rectIs(sized);
    // Shift+→ on the page moves the title by ten of the page's pixels, and the page stays shown.
    await driver.keys([Keys.Shift, Keys.Right]);
    await rectIs({ ...sized, x: sized.x + 10 / 1080 });
    assert.equal(
      await driver.script("return document.querySelector('#page-strip .page-thumb.shown')?.dataset.index"),
      "4",
    );
    await driver.keys([Keys.Control, "z"]);
    await rectIs(sized);
    await driver.click("#post-layers-close");
    assert.deepEqual(await pagesShown(id), [
      tray.slice(0, 4),
      tray.slice(4, 6),
      tray.slice(6, 9),
      tray.slice(9, 12),
      ["text"],
    ]);
    const stored = await driver.ok("get_post", { postId: id });
    assert.deepEqual(
      stored.layouts.map((l) => l?.key ?? null),
      ['grid:{"cols":2,"rows":2}', 'grid:{"cols":1,"rows":2}', "preset:one-and-two", stored.layouts[3]?.key, null],
    );
    assert.match(stored.layouts[3].key, /^design:mine:[0-9a-f-]{36}$/);

    // Page 5 moved before page 4 by key, undone and done again.
    const order = await stripIds();
    await driver.keys([Keys.Control, Keys.Shift, Keys.Left]);
    const moved = [...order.slice(0, 3), order[4], order[3]];
    await driver.waitFor(
      "the page moved",
      `return JSON.stringify([...document.querySelectorAll('#page-strip .page-thumb')].map(b => b.dataset.page)) === ${JSON.stringify(JSON.stringify(moved))}`,
    );
    await driver.waitFor(
      "the shown page followed",
      "return document.querySelector('#page-strip .page-thumb.shown')?.dataset.index === '3'",
    );
    await shot(`${lang}-05-moved`);
    await driver.keys([Keys.Control, "z"]);
    await driver.waitFor(
      "undone",
      `return JSON.stringify([...document.querySelectorAll('#page-strip .page-thumb')].map(b => b.dataset.page)) === ${JSON.stringify(JSON.stringify(order))}`,
    );
    await driver.waitFor("saved", "return document.querySelector('#post-editor')?.dataset.saving === '0'");
    assert.deepEqual(
      (await driver.ok("get_post", { postId: id })).pages.map((p) => p.id),
      order,
    );
    await driver.keys([Keys.Control, Keys.Shift, "z"]);
    await driver.waitFor(
      "done again",
      `return JSON.stringify([...document.querySelectorAll('#page-strip .page-thumb')].map(b => b.dataset.page)) === ${JSON.stringify(JSON.stringify(moved))}`,
    );
    await driver.waitFor("saved", "return document.querySelector('#post-editor')?.dataset.saving === '0'");
    const after = await driver.ok("get_post", { postId: id });
    assert.deepEqual(
      after.pages.map((p) => p.id),
      moved,
    );
    assert.equal(after.layouts[4]?.key, stored.layouts[3].key, "the layout went with its page");
    await driver.waitFor(
      "every thumbnail drawn",
      "return [...document.querySelectorAll('#page-strip .page-thumb')].every(b => b.dataset.drawn === '1')",
    );
    await shot(`${lang}-06-redone`);

    assert.deepEqual(await exportTo(`carousel-${lang}`, 5), Array(5).fill("1080 × 1350"));
    await shot(`${lang}-07-exported`);
    await backToGrid();
  });
}

test("a 3 × 2 puzzle and a 4-slide panorama go out as their tiles and slides (id)", async () => {
  await newPostOf(6);
  await driver.choose("#post-format", "ig-square");
  await driver.choose("#post-kind", "puzzle");
  await driver.fill("#post-cols", "3");
  await driver.fill("#post-rows", "2");
  await driver.waitFor(
    "the tiles said",
    "return document.querySelector('#post-published')?.textContent === 'Dipublikasikan sebagai 6 ubin 1080 × 1080'",
  );
  await shot("id-08-puzzle-new");
  await create("Puzzle");
  await driver.keys("g");
  await grid(3, 2);
  await driver.waitFor(
    "six places",
    "return document.querySelectorAll('#post-page .photo-place[data-photo]:not([data-photo=\"\"])').length === 6",
  );
  await driver.click("#layouts-close");
  await shot("id-09-puzzle");
  assert.deepEqual(await exportTo("puzzle", 6), Array(6).fill("1080 × 1080"));
  await backToGrid();

  await newPostOf(4);
  await driver.choose("#post-kind", "panorama");
  await driver.fill("#post-slides", "4");
  await driver.waitFor(
    "the slides said",
    "return document.querySelector('#post-published')?.textContent === 'Dipublikasikan sebagai 4 slide 1080 × 1350'",
  );
  await create("Panorama");
  await driver.keys("g");
  await grid(4, 1);
  await driver.waitFor(
    "four places",
    "return document.querySelectorAll('#post-page .photo-place[data-photo]:not([data-photo=\"\"])').length === 4",
  );
  await driver.click("#layouts-close");
  await shot("id-10-panorama");
  assert.deepEqual(await exportTo("panorama", 4), Array(4).fill("1080 × 1350"));
  await backToGrid();
});

test("a post at the photos' own sizes keeps each photo's size on its page (en)", async () => {
  await driver.switchLanguage("en");
  // The last landscape photo and the upright one.
  await newPostOf(2, PHOTOS - 1);
  await driver.choose("#post-format", "original");
  await driver.waitFor(
    "no kind for it",
    "return !document.querySelector('#post-kind') && !!document.querySelector('#post-original-note')",
  );
  await driver.waitFor(
    "the published line",
    "return document.querySelector('#post-published')?.textContent === 'Published as 2 pages at their photos\\' sizes'",
  );
  await shot("en-11-original-new");
  const id = await create("Own sizes");
  const doc = await driver.ok("get_post", { postId: id });
  const px = (mm) => Math.round((mm / 25.4) * 300);
  assert.deepEqual(
    doc.pages.map((p) => `${px(p.canvas.widthMm)} × ${px(p.canvas.heightMm)}`),
    ["960 × 640", "480 × 720"],
  );
  await driver.waitFor(
    "the upright page drawn upright",
    "return document.querySelectorAll('#page-strip .page-thumb').length === 2",
  );
  await showPage(1);
  await driver.waitFor(
    "the page upright",
    "const p = document.querySelector('#post-page'); return !!p && p.clientHeight > p.clientWidth",
  );
  await shot("en-12-original");
  assert.deepEqual(await exportTo("original", 2), ["960 × 640", "480 × 720"]);

  // The upright page dragged before the other in the strip.
  const [first, second] = await stripIds();
  const drag = (type, index) =>
    driver.script(
      `const b = document.querySelector('#page-strip .page-thumb[data-index="${index}"]');
       window.__pageDrag ??= new DataTransfer();
       b.dispatchEvent(new DragEvent(${JSON.stringify(type)}, {bubbles: true, cancelable: true, dataTransfer: window.__pageDrag}));`,
    );
  await drag("dragstart", 1);
  await driver.waitFor("the page lifted", "return !!document.querySelector('#page-strip .page-thumb.dragged')");
  await drag("dragover", 0);
  await drag("drop", 0);
  await driver.waitFor(
    "the pages swapped",
    `return JSON.stringify([...document.querySelectorAll('#page-strip .page-thumb')].map(b => b.dataset.page)) === ${JSON.stringify(JSON.stringify([second, first]))}`,
  );
  // One layout on every page at once: each page keeps its photo.
  await driver.keys("g");
  await driver.click("#layout-every-page");
  await driver.click('#post-layouts .layout-preset[data-preset="single"]');
  await driver.waitFor(
    "saved",
    "return document.querySelector('#post-editor')?.dataset.saving === '0' && !!document.querySelector('#post-layouts .layout-preset.current')",
  );
  const laid = await driver.ok("get_post", { postId: id });
  assert.deepEqual(
    laid.pages.map((p) => [p.id, p.layers.map((l) => l.photo?.id)]),
    [
      [second, doc.pages[1].layers.map((l) => l.photo?.id)],
      [first, doc.pages[0].layers.map((l) => l.photo?.id)],
    ],
  );
  assert.deepEqual(
    laid.layouts.map((l) => l?.key),
    ["preset:single", "preset:single"],
  );
  await shot("en-13-every-page");
  await driver.click("#layouts-close");
  await driver.keys([Keys.Control, "z"]);
  await driver.keys([Keys.Control, "z"]);
  await driver.waitFor(
    "both undone",
    `return JSON.stringify([...document.querySelectorAll('#page-strip .page-thumb')].map(b => b.dataset.page)) === ${JSON.stringify(JSON.stringify([first, second]))}
       && document.querySelector('#post-editor')?.dataset.saving === '0'`,
  );
  assert.deepEqual((await driver.ok("get_post", { postId: id })).layouts, [null, null]);
  await backToGrid();
});
