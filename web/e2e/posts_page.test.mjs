// End to end in the real program: the post editor's page as the photographer
// works on it, in English and in Indonesian. The new post dialog's fields and
// the layouts panel's stay inside their rows; a 5-slide panorama and an
// Instagram landscape page keep their proportions at two window sizes and
// with the layouts panel open; the page is drawn as the export frames it
// (sample points of the drawn page against the exported files: a story place
// framed on its photo's subject point, one with its own crop, a wide page),
// and its text in its own face, size and weight where the export puts it; a
// chosen place shows its own look in the inspector;
// the second of three places is chosen from the keyboard, keeps the choice
// while Tab passes the third, and is filled from the tray; the tray says which
// pages a photo is on, and the export dialog marks the page with the withheld
// photo and says beforehand how many places are empty on which pages and
// which text loses which characters.
// Screenshots stay in E2E_OUT.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { makePhotos } from "./fixtures.mjs";
import { decodeJpeg, decodePng } from "./pixels.mjs";
import { closePostEditor, openPostEditor } from "./post_steps.mjs";
import { Keys, startProgram } from "./webdriver.mjs";

const OUT = process.env.E2E_OUT ?? join(tmpdir(), "bfx-e2e");
const PHOTOS = 4;
const WIDE = { width: 1480, height: 920 };
// The smallest the main window may be.
const NARROW = { width: 1100, height: 680 };

let home;
let driver;
let photos;
let gradient; // the photo whose red grows to the right and green downwards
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
    lost: "Page 1, \u201cANNA \u2665 BEN \u{1F970}\u201d: \u{1F970}",
  },
  id: {
    empty: "3 tempat foto kosong, di halaman 1 dan 3: tempat itu ditulis polos.",
    emptyOne: "1 tempat foto kosong, di halaman 1: tempat itu ditulis polos.",
    heldOn: "Foto itu ada di halaman 2.",
    trayOn: ", di halaman 2",
    trayOnTwo: ", di halaman 1 dan 2",
    lost: "Halaman 1, \u201cANNA \u2665 BEN \u{1F970}\u201d: \u{1F970}",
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

// A black centred text of 9 mm in the family and weight.
const textLayer = (id, text, font, weight, rect) => ({
  id,
  kind: "text",
  rect,
  text,
  font,
  weight,
  italic: false,
  sizeMm: 9,
  lineHeight: 1,
  color: "#000000",
  align: "center",
  valign: "middle",
  tracking: 0,
  uppercase: false,
  hideWithLogo: false,
  outline: null,
  shadow: null,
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
  // Its keys are heard once it has the focus.
  await driver.waitFor(
    "the posts",
    "return !!document.querySelector('#posts-view') && !!document.activeElement?.closest('#posts-view')",
  );
}

async function openEditor(id) {
  await openPosts();
  await openPostEditor(driver, id);
}

const closeEditor = () => closePostEditor(driver);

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
       return over > 0.5 ? [(label.querySelector('span')?.textContent ?? label.textContent) + ': ' + over.toFixed(1)] : [];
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

// Back to the photo grid from wherever a case that failed left the window.
async function toGrid() {
  for (let i = 0; i < 4; i++) {
    const open = await driver.script(
      "return !!document.querySelector('.scrim, #post-export-dialog, #post-editor, #posts-view')",
    );
    if (!open) return;
    // A field of a panel keeps its Escape.
    await driver.script("document.activeElement?.blur?.()");
    await driver.keys(Keys.Escape);
    await driver.settle();
  }
}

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

// 1200 × 800: red from 0 at the left to 255 at the right, green from 0 at the top to 255 at the bottom.
function gradientJpeg() {
  const W = 1200;
  const H = 800;
  const pixels = Buffer.alloc(W * H * 3);
  for (let y = 0; y < H; y++) {
    for (let x = 0; x < W; x++)
      pixels.set([Math.round((x * 255) / (W - 1)), Math.round((y * 255) / (H - 1)), 90], (y * W + x) * 3);
  }
  return execFileSync("cjpeg", ["-quality", "95"], {
    input: Buffer.concat([Buffer.from(`P6\n${W} ${H}\n255\n`), pixels]),
  });
}

// A post of one full-page place per page (each with the crop given, or none) in the format.
async function framedPost(name, format, crops) {
  const blank = await driver.ok("create_post", {
    projectId: 1,
    name,
    format,
    kind: { kind: "pages" },
    photoIds: [gradient],
    pages: [],
  });
  const pages = crops.map((crop, p) => ({
    ...blank.pages[0],
    id: `page-${p}`,
    layers: [{ ...place(`place-${p}`, { x: 0, y: 0, w: 1, h: 1 }, gradient), ...(crop ? { crop } : {}) }],
  }));
  return driver.ok("save_post", { post: { ...blank, pages } });
}

// The post exported through the export command into a folder of its own: its files' pixels in order.
async function exported(post, count) {
  const out = join(home, `framed-${post.id}`);
  mkdirSync(out, { recursive: true });
  await driver.ok("start_post_export", {
    projectId: 1,
    postIds: [post.id],
    options: { format: "jpeg", quality: 95, metadata: false, subfolder: null, pages: null, allowWithheld: false },
    destination: out,
    toDrive: false,
  });
  const files = () => readdirSync(out).filter((f) => f.endsWith(".jpg") && !f.startsWith("."));
  for (const end = Date.now() + 30_000; files().length < count && Date.now() < end;)
    await new Promise((r) => setTimeout(r, 100));
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(files().length, count, `written: ${files()}`);
  return files()
    .sort()
    .map((f) => decodeJpeg(readFileSync(join(out, f))));
}

// The shown page as drawn in the window against the exported picture at 9 × 9
// sample points: how far apart (the largest channel difference) each is.
async function drawnAgainst(picture) {
  await driver.waitFor(
    "the place's photo drawn",
    "const i = document.querySelector('#post-page .photo-place img'); return !!i && i.complete && i.naturalWidth > 0",
  );
  await driver.settle();
  const shot = decodePng(await driver.screenshot());
  const [left, top, width, height, dpr] = await driver.script(
    "const b = document.querySelector('#post-page').getBoundingClientRect(); return [b.left, b.top, b.width, b.height, window.devicePixelRatio]",
  );
  const apart = [];
  for (let j = 0; j < 9; j++) {
    for (let i = 0; i < 9; i++) {
      const u = (i + 0.5) / 9;
      const v = (j + 0.5) / 9;
      const x = Math.floor((left + u * width) * dpr);
      const y = Math.floor((top + v * height) * dpr);
      const at = (y * shot.width + x) * shot.channels;
      const px = Math.min(picture.width - 1, Math.floor(u * picture.width));
      const py = Math.min(picture.height - 1, Math.floor(v * picture.height));
      const pat = (py * picture.width + px) * 3;
      apart.push(Math.max(...[0, 1, 2].map((k) => Math.abs(shot.pixels[at + k] - picture.rgb[pat + k]))));
    }
  }
  return apart.sort((a, b) => a - b);
}

before(async () => {
  home = mkdtempSync(join(tmpdir(), "bfx-e2e-posts-page-"));
  makePhotos(join(home, "Pictures", "Page"), PHOTOS);
  writeFileSync(join(home, "Pictures", "Page", "ZZ_gradient.jpg"), gradientJpeg());
  driver = await startProgram(home, { shot, size: WIDE });
  await driver.createProjectFrom(join(home, "Pictures", "Page"));
  await driver.waitFor(
    "the photos, processed",
    `return document.querySelectorAll('.cell').length === ${PHOTOS + 1} && document.querySelector('#progress')?.dataset.running === '0'`,
  );
  photos = await driver.ok("query_photo_ids", {
    projectId: 1,
    query: { section: "all", sort: "fileName", descending: false, filter: {} },
  });
  gradient = photos.pop();
  // Its subject point right of the middle and high: the render frames the photo on it.
  sql(
    `UPDATE photo_analysis SET measurements_json = json_set(COALESCE(measurements_json, '{}'), '$.composition.subject', json('[0.85, 0.25]')) WHERE photo_id = ${gradient};`,
  );
});

after(async () => {
  await driver?.quit();
  if (home) rmSync(home, { recursive: true, force: true });
});

for (const lang of ["en", "id"]) {
  test(`the dialog's fields stay in their rows and wide pages keep their proportions (${lang})`, async () => {
    await toGrid();
    await resize(WIDE);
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

  test(`the page is drawn as the export frames it, with and without a place's own crop and on a wide page (${lang})`, async () => {
    await toGrid();
    // A story page from the landscape photo: without a crop the render frames
    // it on its subject point; with one, where the crop puts it.
    const story = await framedPost(`Story ${lang}`, { id: "ig-story", width: 1080, height: 1920 }, [
      null,
      { x: -0.3, y: 0, w: 1200 / 800 / (1080 / 1920), h: 1 },
    ]);
    const wide = await framedPost(`Wide ${lang}`, { id: "custom", width: 3000, height: 1000 }, [null]);
    const cases = [
      [story, await exported(story, 2), ["on its subject point", "with its own crop"]],
      [wide, await exported(wide, 1), ["on a wide page"]],
    ];
    for (const [post, pictures, names] of cases) {
      await openEditor(post.id);
      for (const [i, picture] of pictures.entries()) {
        if (i > 0) {
          await driver.click(`#page-strip .page-thumb[data-index="${i}"]`);
          await driver.waitFor(
            `page ${i + 1}`,
            `return document.querySelector('#post-page')?.dataset.page === 'page-${i}'`,
          );
        }
        const apart = await drawnAgainst(picture);
        const median = apart[40];
        const far = apart.filter((d) => d > 16).length;
        console.log(`${names[i]} (${lang}): median ${median} levels apart, ${far} of 81 points over 16`);
        await shot(`${lang}-03b-framed-${post.id}-${i}`);
        assert.ok(median <= 8 && far <= 8, `${names[i]}: ${JSON.stringify(apart)}`);
      }
      await closeEditor();
    }
    // The first arrow press starts from the drawn framing: the crop it stores
    // is the subject's framing moved by one step.
    await openEditor(story.id);
    await driver.script("document.querySelector('#post-page .photo-place').focus()");
    await driver.keys(Keys.Right);
    await driver.waitFor(
      "the moved framing stored",
      `return window.bfx.invoke('get_post', {postId: ${story.id}}).then(d => !!d.pages[0].layers[0].crop)`,
    );
    const crop = (await driver.ok("get_post", { postId: story.id })).pages[0].layers[0].crop;
    // The subject's framing shows the photo's right part: its crop starts far left of the place.
    assert.ok(crop.x < -1.2, JSON.stringify(crop));
    await closeEditor();
  });

  test(`a text is drawn on the page in its own face, size and weight, where the export puts it (${lang})`, async () => {
    await toGrid();
    const blank = await driver.ok("create_post", {
      projectId: 1,
      name: `Title ${lang}`,
      format: { id: "ig-square", width: 1080, height: 1080 },
      kind: { kind: "pages" },
      photoIds: [],
      pages: [],
    });
    const title = textLayer("title", "Anna & Ben", "great-vibes", 400, { x: 0.1, y: 0.35, w: 0.8, h: 0.3 });
    const post = await driver.ok("save_post", {
      post: {
        ...blank,
        pages: [{ ...blank.pages[0], background: { kind: "color", color: "#FFFFFF" }, layers: [title] }],
      },
    });
    const [picture] = await exported(post, 1);
    await openEditor(post.id);
    await driver.waitFor(
      "the title drawn in its face",
      `const g = document.querySelector('#post-page-edit .layer-drawn [data-layer="title"] .text-glyphs');
       return !!g && getComputedStyle(g).fontFamily.startsWith('"Great Vibes"') && document.fonts.check('400 20px "Great Vibes"')`,
    );
    await driver.settle();
    // The ink's box on the drawn page and in the exported file, in fractions of the page.
    const screen = decodePng(await driver.screenshot());
    const [left, top, width, height, dpr] = await driver.script(
      "const b = document.querySelector('#post-page').getBoundingClientRect(); return [b.left, b.top, b.width, b.height, window.devicePixelRatio]",
    );
    const inkBox = (w, h, value) => {
      let x0 = 1;
      let y0 = 1;
      let x1 = 0;
      let y1 = 0;
      for (let y = 0; y < h; y++) {
        for (let x = 0; x < w; x++) {
          if (value(x, y) >= 100) continue;
          x0 = Math.min(x0, x / w);
          y0 = Math.min(y0, y / h);
          x1 = Math.max(x1, (x + 1) / w);
          y1 = Math.max(y1, (y + 1) / h);
        }
      }
      return [x0, y0, x1, y1];
    };
    const pw = Math.floor(width * dpr);
    const ph = Math.floor(height * dpr);
    const drawn = inkBox(pw, ph, (x, y) => {
      const at = ((Math.floor(top * dpr) + y) * screen.width + Math.floor(left * dpr) + x) * screen.channels;
      return (screen.pixels[at] + screen.pixels[at + 1] + screen.pixels[at + 2]) / 3;
    });
    const written = inkBox(picture.width, picture.height, (x, y) => {
      const at = (y * picture.width + x) * 3;
      return (picture.rgb[at] + picture.rgb[at + 1] + picture.rgb[at + 2]) / 3;
    });
    await shot(`${lang}-03c-title`);
    console.log(
      `the title's ink (${lang}): drawn ${drawn.map((v) => v.toFixed(3))}, written ${written.map((v) => v.toFixed(3))}`,
    );
    assert.ok(written[2] - written[0] > 0.3, `the export's title: ${written}`);
    assert.ok(
      drawn.every((v, i) => Math.abs(v - written[i]) < 0.02),
      `drawn ${JSON.stringify(drawn)} against written ${JSON.stringify(written)}`,
    );
    await closeEditor();
  });

  test(`a chosen place shows its own look in the inspector (${lang})`, async () => {
    await toGrid();
    const post = await makePost(`Look ${lang}`, [[photos[0], photos[1]]]);
    await openEditor(post.id);
    const placeSel = '#post-page .photo-place[data-layer="place-0-1"]';
    await driver.click(placeSel);
    await driver.waitFor(
      "the place's inspector",
      `return document.querySelector(${JSON.stringify(placeSel)}).classList.contains('chosen')
         && !!document.querySelector('#post-layers .layer-inspector[data-kind="photo"] [data-add="adjust"]')`,
    );
    await driver.click('#post-layers [data-add="adjust"]');
    await driver.fill('#post-layers [data-field="adjust.brightness"]', "40");
    await driver.keys(Keys.Tab);
    await driver.waitFor(
      "the place's own look stored",
      `return window.bfx.invoke('get_post', {postId: ${post.id}}).then(d => {
         const [a, b] = d.pages[0].layers; return !a.adjust && b.adjust?.brightness === 40; })`,
    );
    // The place is drawn with its look; the other photo is not changed.
    await driver.waitFor(
      "the place drawn with its look",
      `return document.querySelector(${JSON.stringify(`${placeSel} img`)}).src.includes('q=40')
         && !document.querySelector('#post-page .photo-place[data-layer="place-0-0"] img').src.includes('q=')`,
    );
    await shot(`${lang}-03d-look`);
    await driver.click("#post-layers-close");
    await closeEditor();
  });

  test(`the keyboard chooses the second of three places and fills it from the tray (${lang})`, async () => {
    await toGrid();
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
    await toGrid();
    const made = await makePost(`Pages ${lang}`, [
      [photos[0], null],
      [photos[1], photos[0]],
      [null, null],
    ]);
    // A caption with a heart, drawn from a fallback face, and an emoji that no face of the program has.
    const caption = textLayer("caption", "ANNA \u2665 BEN \u{1F970}", "dm-sans", 500, {
      x: 0.1,
      y: 0.9,
      w: 0.8,
      h: 0.08,
    });
    const post = await driver.ok("save_post", {
      post: { ...made, pages: made.pages.map((pg, i) => (i === 0 ? { ...pg, layers: [...pg.layers, caption] } : pg)) },
    });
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
      // The emoji the caption loses is said before the export; the heart is drawn.
      await driver.waitFor("the lost characters", "return !!document.querySelector('#post-export-lost li')");
      assert.deepEqual(
        await driver.script(
          "return [...document.querySelectorAll('#post-export-lost li')].map(l => [l.dataset.page, l.dataset.characters, l.textContent])",
        ),
        [["0", "\u{1F970}", say.lost]],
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
