// End to end in the real program: the post editor's page as the photographer
// works on it, in English and in Indonesian. The new post dialog's fields and
// the layouts panel's stay inside their rows; a 5-slide panorama and an
// Instagram landscape page keep their proportions at two window sizes and
// with the layouts panel open; the second of three places is chosen from the
// keyboard, keeps the choice while Tab passes the third, and is filled from
// the tray; the tray says which pages a photo is on, and the export dialog
// marks the page with the withheld photo and says beforehand how many places
// are empty on which pages. Screenshots stay in E2E_OUT.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { makePhotos } from "./fixtures.mjs";
import { Driver, Keys, freshHome } from "./webdriver.mjs";

const PROGRAM = process.env.BFX_PROGRAM;
const OUT = process.env.E2E_OUT ?? join(tmpdir(), "bfx-e2e");
const PHOTOS = 4;
const WIDE = { width: 1480, height: 920 };
// The smallest the main window may be.
const NARROW = { width: 1100, height: 680 };

let home;
let driver;
let photos;
const catalog = () => join(home, ".local/share/app.brimcott.framesift/catalog.db");
const sql = (input) => execFileSync("sqlite3", [catalog()], { input: `PRAGMA busy_timeout = 5000; ${input}` });

async function shot(name) {
  mkdirSync(OUT, { recursive: true });
  writeFileSync(join(OUT, `posts-page-${name}.png`), await driver.drawnScreenshot());
}

const texts = {
  en: {
    empty: "3 photo places are empty, on pages 1 and 3: they are written blank.",
    emptyOne: "1 photo place is empty, on page 1: they are written blank.",
    heldOn: "They are on page 2.",
    trayOn: ", on page 2",
    trayOnTwo: ", on pages 1 and 2",
  },
  id: {
    empty: "3 tempat foto kosong, di halaman 1 dan 3: tempat itu ditulis polos.",
    emptyOne: "1 tempat foto kosong, di halaman 1: tempat itu ditulis polos.",
    heldOn: "Foto itu ada di halaman 2.",
    trayOn: ", di halaman 2",
    trayOnTwo: ", di halaman 1 dan 2",
  },
};

const place = (id, rect, photo) => ({
  id,
  kind: "photo",
  rect,
  shot: 1,
  radiusMm: 0,
  ...(photo === null ? {} : { photo: { id: photo } }),
});

// A post of the given pages (photo ids per page, null an empty place), places side by side.
async function makePost(name, pages, format = { id: "ig-square", width: 1080, height: 1080 }) {
  const blank = await driver.ok("create_post", {
    projectId: 1,
    name,
    format,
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
  return driver.ok("save_post", { post: { ...blank, pages: made } });
}

async function openPosts() {
  await driver.click("#open-posts");
  await driver.waitFor("the posts", "return !!document.querySelector('#posts-view')");
}

async function openEditor(id) {
  await openPosts();
  await driver.waitFor("the post listed", `return !!document.querySelector('#post-list .post-row[data-id="${id}"]')`);
  await driver.click(`#post-list .post-row[data-id="${id}"]`);
  await driver.keys(Keys.Enter);
  await driver.waitFor("the editor", "return !!document.querySelector('#post-editor #post-page')");
}

async function closeEditor() {
  await driver.keys(Keys.Escape);
  await driver.waitFor(
    "the list",
    "return !!document.querySelector('#posts-view') && !document.querySelector('#post-editor')",
  );
  await driver.keys(Keys.Escape);
  await driver.waitFor("the grid", "return !document.querySelector('#posts-view')");
}

// The labelled controls inside `root` whose control reaches past its row,
// or whose row reaches past `root`, each as "label: by how much".
const spilling = (root) =>
  driver.script(
    `const root = document.querySelector(arguments[0]);
     const out = (a, b) => Math.max(b.left - a.left, a.right - b.right, b.top - a.top, a.bottom - b.bottom);
     const box = root.getBoundingClientRect();
     return [...root.querySelectorAll('label')].flatMap(label => {
       const row = label.getBoundingClientRect();
       const over = Math.max(out(row, box), ...[...label.querySelectorAll('input, select')].map(c => out(c.getBoundingClientRect(), row)));
       return over > 0.5 ? [label.textContent.trim() + ': ' + over.toFixed(1)] : [];
     });`,
    root,
  );

// The drawn page's width over its height, and whether it lies within its stage.
const drawnPage = () =>
  driver.script(
    `const page = document.querySelector('#post-page').getBoundingClientRect();
     const stage = document.querySelector('.post-stage').getBoundingClientRect();
     return { aspect: page.width / page.height, inside: page.left >= stage.left - 0.5 && page.right <= stage.right + 0.5
       && page.top >= stage.top - 0.5 && page.bottom <= stage.bottom + 0.5, width: page.width };`,
  );

async function resize(size) {
  await driver.cmd("POST", "/window/rect", size).catch(() => undefined);
  await driver.waitFor("the window sized", `return window.innerWidth <= ${size.width}`);
  await driver.settle();
}

// The page keeps the canvas' proportions at both window sizes, with and without the layouts panel.
async function keepsProportions(want, what) {
  for (const size of [WIDE, NARROW]) {
    await resize(size);
    for (const layouts of [false, true]) {
      if (layouts !== (await driver.script("return !!document.querySelector('#post-layouts')"))) await driver.keys("g");
      await driver.waitFor("the layouts panel", `return !!document.querySelector('#post-layouts') === ${layouts}`);
      await driver.settle();
      const drawn = await drawnPage();
      assert.ok(
        Math.abs(drawn.aspect / want - 1) < 0.01 && drawn.inside && drawn.width > 100,
        `${what} at ${size.width} × ${size.height}${layouts ? " with the layouts" : ""}: ${JSON.stringify(drawn)}`,
      );
    }
  }
  await resize(WIDE);
}

before(async () => {
  assert.ok(PROGRAM, "BFX_PROGRAM names the program");
  home = mkdtempSync(join(tmpdir(), "bfx-e2e-posts-page-"));
  makePhotos(join(home, "Pictures", "Page"), PHOTOS);
  driver = await Driver.start({ program: PROGRAM, env: freshHome(home) });
  driver.shootTimeouts(shot);
  await driver.cmd("POST", "/window/rect", WIDE).catch(() => undefined);
  await driver.waitFor("the window", "return !!document.querySelector('.projects-screen')");
  await driver.createProjectFrom(join(home, "Pictures", "Page"));
  await driver.waitFor(
    "the photos, processed",
    `return document.querySelectorAll('.cell').length === ${PHOTOS} && document.querySelector('#progress')?.dataset.running === '0'`,
  );
  photos = await driver.ok("query_photo_ids", {
    projectId: 1,
    query: { section: "all", sort: "fileName", descending: false, filter: {} },
  });
});

after(async () => {
  await driver?.quit();
  if (home) rmSync(home, { recursive: true, force: true });
});

for (const lang of ["en", "id"]) {
  test(`the dialog's fields stay in their rows and wide pages keep their proportions (${lang})`, async () => {
    if (lang === "id") await driver.switchLanguage("id");
    await openPosts();
    await driver.keys("n");
    await driver.waitFor("the new post dialog", "return document.activeElement?.id === 'post-name'");
    assert.deepEqual(await spilling("#post-dialog"), [], "the dialog's rows");
    await driver.choose("#post-format", "custom");
    await driver.waitFor("the custom size", "return !!document.querySelector('#post-width')");
    assert.deepEqual(await spilling("#post-dialog"), [], "the custom size's rows");
    await driver.choose("#post-format", "ig-portrait");
    await driver.choose("#post-kind", "puzzle");
    await driver.waitFor("the tiles", "return !!document.querySelector('#post-cols')");
    assert.deepEqual(await spilling("#post-dialog"), [], "the puzzle's rows");
    await shot(`${lang}-01-dialog`);
    await driver.choose("#post-kind", "panorama");
    await driver.fill("#post-slides", "5");
    await driver.fill("#post-name", `Panorama ${lang}`);
    await driver.click("#post-create");
    await driver.waitFor("the editor", "return !!document.querySelector('#post-editor #post-page')");
    // Five slides of 1080 × 1350 side by side.
    await keepsProportions(5400 / 1350, "the panorama");
    assert.deepEqual(await spilling("#post-layouts"), [], "the layouts panel's rows");
    await shot(`${lang}-02-panorama`);
    await closeEditor();

    const landscape = await makePost(`Landscape ${lang}`, [[photos[0]]], {
      id: "ig-landscape",
      width: 1080,
      height: 566,
    });
    await openEditor(landscape.id);
    const canvas = landscape.pages[0].canvas;
    await keepsProportions(canvas.widthMm / canvas.heightMm, "the landscape page");
    await shot(`${lang}-03-landscape`);
    await closeEditor();
  });

  test(`the keyboard chooses the second of three places and fills it from the tray (${lang})`, async () => {
    const post = await makePost(`Keys ${lang}`, [[null, null, null]]);
    await openEditor(post.id);
    const placeSel = (i) => `#post-page .photo-place[data-layer="place-0-${i}"]`;
    await driver.script(`document.querySelector(${JSON.stringify(placeSel(0))}).focus()`);
    await driver.keys(Keys.Tab);
    await driver.waitFor("the second place focused", `return document.activeElement?.dataset.layer === 'place-0-1'`);
    // Space chooses it and goes straight to the tray's first photo no page shows.
    await driver.keys(" ");
    await driver.waitFor(
      "the second place chosen, the tray focused",
      `return document.querySelector(${JSON.stringify(placeSel(1))}).classList.contains('chosen')
         && document.activeElement?.dataset.photo === '${photos[0]}'`,
    );
    // Tab passing over the third place keeps the choice.
    await driver.script(`document.querySelector(${JSON.stringify(placeSel(1))}).focus()`);
    await driver.keys(Keys.Tab);
    await driver.waitFor("the third place focused", `return document.activeElement?.dataset.layer === 'place-0-2'`);
    await driver.keys(Keys.Tab);
    await driver.script(`document.querySelector('#post-tray .tray-photo[data-photo="${photos[2]}"]').focus()`);
    await driver.keys(Keys.Enter);
    await driver.waitFor(
      "the second place filled",
      `return window.bfx.invoke('get_post', {postId: ${post.id}}).then(d => JSON.stringify(d.pages[0].layers.map(l => l.photo?.id ?? null)) === ${JSON.stringify(JSON.stringify([null, photos[2], null]))})`,
    );
    assert.ok(
      await driver.script(`return document.querySelector(${JSON.stringify(placeSel(1))}).classList.contains('chosen')`),
    );
    await shot(`${lang}-04-keys`);
    await closeEditor();
  });

  test(`the tray and the export dialog say which pages hold the withheld photo and the empty places (${lang})`, async () => {
    const say = texts[lang];
    const post = await makePost(`Pages ${lang}`, [
      [photos[0], null],
      [photos[1], photos[0]],
      [null, null],
    ]);
    sql(`INSERT INTO withheld_photos (photo_id, since) VALUES (${photos[1]}, 1);`);
    try {
      await openEditor(post.id);
      const label = (id) =>
        driver.script(
          `return document.querySelector('#post-tray .tray-photo[data-photo="${id}"]').getAttribute('aria-label')`,
        );
      await driver.waitFor(
        "the tray's pages",
        `return document.querySelector('#post-tray .tray-photo[data-photo="${photos[1]}"]')?.dataset.pages === '2'
           && document.querySelector('#post-tray .tray-photo.withheld')?.dataset.photo === '${photos[1]}'`,
      );
      assert.ok((await label(photos[1])).endsWith(say.trayOn), await label(photos[1]));
      assert.ok((await label(photos[0])).endsWith(say.trayOnTwo), await label(photos[0]));
      assert.equal(
        await driver.script(
          `return document.querySelector('#post-tray .tray-photo[data-photo="${photos[3]}"]').dataset.pages`,
        ),
        "",
      );
      await driver.keys("e");
      await driver.waitFor(
        "the dialog with the withheld photo said",
        "return document.querySelector('#post-export-withheld')?.dataset.photos === '1'",
      );
      const rows = () =>
        driver.script(
          "return [...document.querySelectorAll('#post-export-pages .post-export-page')].map(r => [r.dataset.withheld, r.dataset.empty])",
        );
      assert.deepEqual(await rows(), [
        ["0", "1"],
        ["1", "0"],
        ["0", "2"],
      ]);
      assert.equal(await driver.script("return document.querySelector('#post-export-empty')?.textContent"), say.empty);
      assert.equal(
        await driver.script("return document.querySelector('#post-export-withheld-pages')?.textContent"),
        say.heldOn,
      );
      await shot(`${lang}-05-export-dialog`);
      // Page 3 left out: only page 1's empty place is said.
      await driver.click('#post-export-pages .post-export-page[data-page="2"] input');
      await driver.waitFor(
        "page 1's empty place",
        `return document.querySelector('#post-export-empty')?.textContent === ${JSON.stringify(say.emptyOne)}`,
      );
      await driver.keys(Keys.Escape);
      await driver.waitFor("the dialog closed", "return !document.querySelector('#post-export-dialog')");
      await closeEditor();
    } finally {
      sql("DELETE FROM withheld_photos;");
    }
  });
}
