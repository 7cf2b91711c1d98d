// End to end in the real program: the photographer puts tray photos into a
// post's places by dragging them and from the keyboard, swaps two places,
// moves and zooms a photo inside its place, fills the rest from the tray,
// undoes and redoes those steps, and exports the page, whose pixels match
// the editor's preview and show the chosen framing; then the same in
// Indonesian. Screenshots stay in E2E_OUT.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { decodeJpeg } from "./pixels.mjs";
import { Keys, startProgram } from "./webdriver.mjs";

const OUT = process.env.E2E_OUT ?? join(tmpdir(), "bfx-e2e");
// Each photo: its left half one colour, its right half another, so that
// where the photo lies in its place shows in the pixels.
const HALVES = [
  [
    [200, 40, 40],
    [40, 40, 200],
  ],
  [
    [40, 180, 60],
    [230, 200, 40],
  ],
  [
    [150, 60, 170],
    [240, 240, 240],
  ],
  [
    [30, 30, 30],
    [240, 140, 40],
  ],
];
const W = 960;
const H = 640;

let home;
let driver;
let photos; // catalog ids in file order
const catalog = () => join(home, ".local/share/app.brimcott.framesift/catalog.db");

async function shot(name) {
  mkdirSync(OUT, { recursive: true });
  writeFileSync(join(OUT, `posts-photos-${name}.png`), await driver.drawnScreenshot());
}

const call = (command, args = {}) =>
  driver.asyncScript(
    `const done = arguments[arguments.length - 1];
     window.bfx.invoke(arguments[0], arguments[1]).then(done, e => done({failed: String(e.message ?? e)}));`,
    command,
    args,
  );

function halvesPpm([left, right]) {
  const pixels = Buffer.alloc(W * H * 3);
  for (let y = 0; y < H; y++) for (let x = 0; x < W; x++) pixels.set(x < W / 2 ? left : right, (y * W + x) * 3);
  return Buffer.concat([Buffer.from(`P6\n${W} ${H}\n255\n`), pixels]);
}

const at = (pic, u, v) => {
  const x = Math.min(pic.width - 1, Math.floor(u * pic.width));
  const y = Math.min(pic.height - 1, Math.floor(v * pic.height));
  const i = (y * pic.width + x) * 3;
  return [pic.rgb[i], pic.rgb[i + 1], pic.rgb[i + 2]];
};
const close = (a, b, tolerance = 24) => a.every((v, i) => Math.abs(v - b[i]) <= tolerance);

// Three places side by side on a square page, the first wide, the others square.
const PLACES = [
  { id: "place-0", rect: { x: 0, y: 0, w: 0.5, h: 0.5 } },
  { id: "place-1", rect: { x: 0.5, y: 0, w: 0.5, h: 0.5 } },
  { id: "place-2", rect: { x: 0, y: 0.5, w: 1, h: 0.5 } },
];
async function makePost(name) {
  const blank = await call("create_post", {
    projectId: 1,
    name,
    format: { id: "ig-square", width: 1080, height: 1080 },
    kind: { kind: "pages" },
    photoIds: photos,
    pages: [],
  });
  assert.equal(blank.failed, undefined, JSON.stringify(blank));
  const layers = PLACES.map((p) => ({ id: p.id, kind: "photo", rect: p.rect, shot: 1, radiusMm: 0 }));
  const made = await call("save_post", { post: { ...blank, pages: [{ ...blank.pages[0], layers }] } });
  assert.equal(made.failed, undefined, JSON.stringify(made));
  return made;
}

async function openEditor(post) {
  await driver.click("#open-posts");
  await driver.waitFor(
    "the post listed",
    `return !!document.querySelector('#post-list .post-row[data-id="${post.id}"]')`,
  );
  await driver.click(`#post-list .post-row[data-id="${post.id}"]`);
  await driver.keys(Keys.Enter);
  await driver.waitFor(
    "the editor with its empty places and the tray",
    `return document.querySelectorAll('#post-page .photo-place').length === 3
       && document.querySelectorAll('#post-tray .tray-photo').length === ${photos.length}`,
  );
}

const stored = async (postId) => (await call("get_post", { postId })).pages[0].layers;
const placed = async (postId) => (await stored(postId)).map((l) => l.photo?.id ?? null);
const waitPlaced = (postId, want, what) =>
  driver.waitFor(
    what,
    `return window.bfx.invoke('get_post', {postId: ${postId}}).then(d => JSON.stringify(d.pages[0].layers.map(l => l.photo?.id ?? null)) === ${JSON.stringify(JSON.stringify(want))})`,
  );
// The place drawn with its photo loaded, in the export's colours.
const shows = (place, photo) =>
  `const i = document.querySelector('#post-page .photo-place[data-layer="${place}"] img');
   return !!i && i.complete && i.naturalWidth > 0 && i.src.includes('/adjusted/') && i.src.endsWith('&as=export') && i.closest('.photo-place').dataset.photo === '${photo}'`;

const tray = (i) => `#post-tray .tray-photo[data-photo="${photos[i]}"]`;
const place = (i) => `#post-page .photo-place[data-layer="place-${i}"]`;

before(async () => {
  home = mkdtempSync(join(tmpdir(), "bfx-e2e-posts-photos-"));
  const folder = join(home, "Pictures", "Halves");
  mkdirSync(folder, { recursive: true });
  HALVES.forEach((halves, i) =>
    writeFileSync(
      join(folder, `IMG_${1001 + i}.jpg`),
      execFileSync("cjpeg", ["-quality", "95"], { input: halvesPpm(halves) }),
    ),
  );
  driver = await startProgram(home, { shot });
  await driver.createProjectFrom(folder);
  await driver.waitFor(
    "the photos, processed",
    `return document.querySelectorAll('.cell').length === ${HALVES.length} && document.querySelector('#progress')?.dataset.running === '0'`,
  );
  photos = execFileSync("sqlite3", ["-cmd", ".timeout 5000", catalog(), "SELECT id FROM photos ORDER BY file_name"])
    .toString()
    .trim()
    .split("\n")
    .map(Number);
  assert.equal(photos.length, HALVES.length);
});

after(async () => {
  await driver?.quit();
  if (home) rmSync(home, { recursive: true, force: true });
});

test("photos put into places by drag and by key, swapped, framed, filled from the tray, undone and exported", async () => {
  const post = await makePost("Halves");
  await openEditor(post);
  await shot("01-empty-places");

  // A tray photo dragged onto the first place fills it; the photo shows at
  // once from its preview (the time from letting go to the drawn picture is
  // the figure of the drag).
  await driver.script(
    `window.__fill = {};
     document.addEventListener('pointerup', () => { window.__fill.up = performance.now(); }, {capture: true, once: true});
     document.addEventListener('load', (e) => {
       if (e.target.closest?.('.photo-place[data-layer="place-0"]') && !window.__fill.shown) window.__fill.shown = performance.now();
     }, true);`,
  );
  await driver.drag(tray(0), { to: place(0) });
  await driver.waitFor("the first photo in the first place", shows("place-0", photos[0]));
  const fill = await driver.script("return window.__fill");
  console.log(`filling a place by drag: ${Math.round(fill.shown - fill.up)} ms from letting go to the drawn photo`);
  await waitPlaced(post.id, [photos[0], null, null], "the fill stored");
  await shot("02-filled-by-drag");

  // The keyboard: the second place chosen, the second tray photo focused, Enter.
  await driver.click(place(1));
  await driver.script(`document.querySelector(${JSON.stringify(tray(1))}).focus()`);
  await driver.keys(Keys.Enter);
  await driver.waitFor("the second photo in the second place", shows("place-1", photos[1]));
  await waitPlaced(post.id, [photos[0], photos[1], null], "the keyboard's fill stored");
  await shot("03-filled-by-enter");

  // The first place dragged onto the second swaps their photos.
  await driver.click(place(2));
  await driver.drag(place(0), { to: place(1) });
  await waitPlaced(post.id, [photos[1], photos[0], null], "the swap stored");
  await driver.waitFor("the swapped places drawn", shows("place-0", photos[1]));
  await shot("04-swapped");

  // The first place's photo (green | yellow, wider than the square) moved all
  // the way right by a drag shows its left, green half over most of the
  // place; + zooms, - and the arrow keys move it back a little.
  await driver.click(place(0));
  await driver.waitFor(
    "the first place chosen",
    `return document.querySelector(${JSON.stringify(place(0))}).classList.contains('chosen')`,
  );
  await driver.drag(place(0), { by: [300, 0] });
  await driver.waitFor(
    "the photo moved to the place's left edge",
    `return window.bfx.invoke('get_post', {postId: ${post.id}}).then(d => { const c = d.pages[0].layers[0].crop; return !!c && c.x === 0 && Math.abs(c.w - 1.5) < 0.001; })`,
  );
  const panned = (await stored(post.id))[0].crop;
  await driver.keys("+");
  await driver.waitFor(
    "the photo zoomed in",
    `return window.bfx.invoke('get_post', {postId: ${post.id}}).then(d => d.pages[0].layers[0].crop.w > 1.6)`,
  );
  await driver.keys("-");
  await driver.keys(Keys.Left);
  await driver.waitFor(
    "the photo zoomed back and moved left",
    `return window.bfx.invoke('get_post', {postId: ${post.id}}).then(d => { const c = d.pages[0].layers[0].crop; return Math.abs(c.w - 1.5) < 0.001 && c.x < 0; })`,
  );
  await shot("05-framed");
  // Undo takes back the arrow and the zoom, leaving the drag's framing (one step for the whole drag).
  await driver.keys([Keys.Control, "z"]);
  await driver.keys([Keys.Control, "z"]);
  await driver.waitFor(
    "the framing of the drag again",
    `return window.bfx.invoke('get_post', {postId: ${post.id}}).then(d => {
       const c = d.pages[0].layers[0].crop, p = arguments[0];
       return !!c && ['x', 'y', 'w', 'h'].every(k => Math.abs(c[k] - p[k]) < 1e-6);
     })`,
    { args: [panned] },
  );

  // Fill from the tray: the empty wide place takes the first tray photo no page shows.
  await driver.click("#post-fill-tray");
  await waitPlaced(post.id, [photos[1], photos[0], photos[2]], "the tray's next photo in the empty place");
  await driver.waitFor("the third place drawn", shows("place-2", photos[2]));
  await shot("06-filled-from-tray");

  // Undo and redo over the fill, and over the swap before it.
  await driver.keys([Keys.Control, "z"]);
  await waitPlaced(post.id, [photos[1], photos[0], null], "the fill from the tray undone");
  await driver.keys([Keys.Control, Keys.Shift, "z"]);
  await waitPlaced(post.id, [photos[1], photos[0], photos[2]], "and redone");
  await shot("07-redone");

  // The export's pixels are the preview's, and the chosen framing shows: the
  // first place's left three quarters are the photo's green half.
  await driver.waitFor(
    "the preview of the framed page",
    `const i = document.querySelector('#post-preview-image');
     return document.querySelector('#post-preview')?.dataset.state === 'ready' && !!i && i.complete && i.naturalWidth > 0`,
  );
  const doc = await call("get_post", { postId: post.id });
  const preview = await call("render_post_page", { post: doc, page: 0, maxEdge: 1080 });
  assert.equal(preview.failed, undefined, JSON.stringify(preview));
  const out = join(home, "Exports");
  mkdirSync(out, { recursive: true });
  const job = await call("start_post_export", {
    projectId: 1,
    postIds: [post.id],
    options: { format: "jpeg", quality: 92, metadata: false, subfolder: null, pages: null, allowWithheld: false },
    destination: out,
    toDrive: false,
  });
  assert.equal(typeof job, "number", JSON.stringify(job));
  const file = join(out, "Halves 01.jpg");
  const deadline = Date.now() + 30_000;
  while (!existsSync(file) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
  assert.ok(existsSync(file), `written: ${readdirSync(out)}`);
  await new Promise((r) => setTimeout(r, 200));
  const exported = decodeJpeg(readFileSync(file));
  assert.deepEqual([exported.width, exported.height], [1080, 1080]);
  const shown = decodeJpeg(Buffer.from(preview.dataUrl.slice("data:image/jpeg;base64,".length), "base64"));
  for (const v of [0.1, 0.25, 0.4, 0.6, 0.75, 0.9]) {
    for (const u of [0.05, 0.2, 0.3, 0.45, 0.55, 0.65, 0.85, 0.95]) {
      assert.ok(
        close(at(shown, u, v), at(exported, u, v)),
        `(${u}, ${v}): ${at(shown, u, v)} vs ${at(exported, u, v)}`,
      );
    }
  }
  const [green, yellow] = HALVES[1];
  assert.ok(close(at(exported, 0.3, 0.25), green), `left of the first place: ${at(exported, 0.3, 0.25)}`);
  assert.ok(close(at(exported, 0.45, 0.25), yellow), `right of the first place: ${at(exported, 0.45, 0.25)}`);
  // Without the framing the boundary would sit in the place's middle (0.25 of the page).
  assert.ok(close(at(exported, 0.3, 0.25), green) && !close(at(exported, 0.3, 0.25), yellow));
  await driver.keys(Keys.Escape);
  await driver.waitFor("the list", "return !!document.querySelector('#post-list')");
  await driver.keys(Keys.Escape);
  await driver.waitFor("the grid", "return !document.querySelector('#posts-view')");
});

test("the places and the tray in Indonesian", async () => {
  await driver.switchLanguage("id");
  // The fourth photo is withheld from sharing: it keeps its warning wherever it is put.
  execFileSync("sqlite3", [
    "-cmd",
    ".timeout 5000",
    catalog(),
    `INSERT INTO withheld_photos (photo_id, since) VALUES (${photos[3]}, 1)`,
  ]);
  const post = await makePost("Separuh");
  await openEditor(post);
  await driver.waitFor(
    "the tray in Indonesian",
    `return document.querySelector('#post-fill-tray')?.textContent === 'Isi dari baki'
       && document.querySelector('#post-tray .tray-title')?.textContent === 'Baki'
       && document.querySelector(${JSON.stringify(place(0))}).getAttribute('aria-label') === 'Tempat foto kosong'`,
  );
  await shot("08-empty-id");
  await driver.drag(tray(3), { to: place(2) });
  await driver.waitFor("the dragged photo in the wide place", shows("place-2", photos[3]));
  await driver.waitFor(
    "the withheld photo marked in its place and in the tray",
    `return document.querySelector(${JSON.stringify(place(2))}).classList.contains('withheld')
       && document.querySelector(${JSON.stringify(place(2))} + ' .withheld-mark')?.textContent === 'Ditahan'
       && document.querySelector(${JSON.stringify(tray(3))}).classList.contains('withheld')
       && /ditahan/.test(document.querySelector('#post-withheld')?.textContent ?? '')`,
  );
  await driver.click(place(0));
  await driver.script(`document.querySelector(${JSON.stringify(tray(2))}).focus()`);
  await driver.keys(Keys.Enter);
  await waitPlaced(post.id, [photos[2], null, photos[3]], "the keyboard's fill stored");
  await driver.keys([Keys.Shift, "F"]);
  await waitPlaced(post.id, [photos[2], photos[0], photos[3]], "the rest from the tray");
  await driver.waitFor("the second place drawn", shows("place-1", photos[0]));
  await shot("09-filled-id");
  await driver.waitFor(
    "the undo button names the step in Indonesian",
    "return document.querySelector('#post-undo')?.title === 'Urungkan Isi dari baki'",
  );
  await driver.keys([Keys.Control, "z"]);
  await waitPlaced(post.id, [photos[2], null, photos[3]], "undone");
  // The key list names the keys of the places and the tray.
  await driver.script("document.activeElement.blur()");
  await driver.keys("?");
  await driver.waitFor(
    "the place keys in the key list",
    "return /Isi tempat kosong dari baki/.test(document.body.textContent) && /Geser foto di dalam tempatnya/.test(document.body.textContent)",
  );
  await shot("10-keys-id");
  await driver.keys(Keys.Escape);
  await driver.keys(Keys.Escape);
  await driver.keys(Keys.Escape);
  await driver.switchLanguage("en");
});
