// End to end in the real program: the booth's templates and fonts panel.
// A user template whose frame hides its first photo place lies in the
// library of a fresh home; the operator opens the panel from the keyboard,
// steps through the templates with the arrows, sees each drawn with its size
// and the hidden place named, in English and then in Indonesian; then imports
// a font through the file dialog (its sample drawn in its own face), sees a
// refused file's reason in the interface language and removes the family
// after confirming. Every step leaves a screenshot in E2E_OUT.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { answerFileDialog } from "./fixtures-dialogs.mjs";
import { rgbaPng } from "./fixtures.mjs";
import { Keys, startProgram } from "./webdriver.mjs";

const OUT = join(process.env.E2E_OUT ?? join(tmpdir(), "bfx-e2e"), "booth");
const DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const USER_ID = "custom-5b0c7c1e-2f7d-4e55-9a51-0d8a3f1b6a21";

let home;
let driver;
const log = [];

async function shot(name) {
  mkdirSync(OUT, { recursive: true });
  writeFileSync(join(OUT, `${name}.png`), await driver.screenshot());
}

// A user template of two photo places under a frame whose upper half is opaque.
function userTemplate(library) {
  const folder = join(library, USER_ID.slice("custom-".length));
  mkdirSync(folder, { recursive: true });
  const frame = rgbaPng(100, 150, (_x, y) => (y < 75 ? [32, 64, 96, 255] : [0, 0, 0, 0]));
  const frameName = createHash("sha256").update(frame).digest("hex").slice(0, 24) + ".png";
  writeFileSync(join(folder, frameName), frame);
  const common = { name: null, hidden: false, locked: false, opacity: 1, rotation: 0, flipX: false, flipY: false };
  const place = (id, shot, y) => ({
    id,
    ...common,
    kind: "photo",
    rect: { x: 0.1, y, w: 0.8, h: 0.4 },
    shot,
    radiusMm: 0,
    mask: "rect",
    border: null,
  });
  const record = {
    id: USER_ID,
    name: "Covered frame",
    canvas: { widthMm: 100, heightMm: 150, dpi: 72 },
    background: { kind: "color", color: "#FFFFFF" },
    layers: [place("p1", 1, 0.05), place("p2", 2, 0.55), { id: "f1", ...common, kind: "frame", path: frameName }],
    print: "single",
  };
  writeFileSync(join(folder, "template.json"), JSON.stringify(record, null, 2) + "\n");
}

const listed = () =>
  driver.script(
    "return [...document.querySelectorAll('#booth-template-list [role=option]')].map(o => [o.dataset.id, o.getAttribute('aria-selected')])",
  );
const chosenId = () =>
  driver.script("return document.querySelector('#booth-template-list [aria-selected=true]')?.dataset.id ?? null");
async function waitPicture(what, check) {
  return driver.waitFor(what, `const p = (${pictureOfBody})(); return p && (${check})(p) ? p : null;`);
}
const pictureOfBody = `() => { const img = document.querySelector('#template-preview-img');
  const fig = document.querySelector('#template-preview');
  return img && img.complete && img.naturalWidth > 0 && fig.dataset.busy === 'false'
    ? { w: img.naturalWidth, h: img.naturalHeight, src: img.src, size: document.querySelector('#template-preview-size').textContent,
        covered: document.querySelector('#template-preview-covered')?.textContent ?? null } : null; }`;

// The picture and its size line lie whole inside the panel: a strip's foot is not cut.
async function wholeInPanel() {
  const boxes = await driver.script(
    `const box = (css) => { const r = document.querySelector(css).getBoundingClientRect(); return [r.top, r.bottom]; };
     return { panel: box('#booth-panel'), picture: box('#template-preview-img'), size: box('#template-preview-size') };`,
  );
  assert.ok(boxes.picture[0] >= boxes.panel[0] && boxes.picture[1] <= boxes.panel[1], JSON.stringify(boxes));
  assert.ok(boxes.size[1] <= boxes.panel[1], JSON.stringify(boxes));
}

async function openPanel() {
  await driver.script("document.activeElement?.blur()");
  await driver.keys([Keys.Control, Keys.Shift, "t"]);
  await driver.waitFor("the booth panel", "return !!document.querySelector('#booth-panel')");
  await driver.waitFor(
    "the template list with the keys",
    "return document.activeElement?.id === 'booth-template-list' && document.querySelectorAll('#booth-template-list [role=option]').length > 0",
  );
}

async function closePanel() {
  await driver.keys(Keys.Escape);
  await driver.waitFor("the panel closed", "return !document.querySelector('#booth-panel')");
}

before(async () => {
  home = mkdtempSync(join(tmpdir(), "bfx-e2e-booth-"));
  userTemplate(join(home, ".local", "share", "app.brimcott.framesift", "booth-templates"));
  mkdirSync(join(home, "Fonts"));
  writeFileSync(join(home, "Fonts", "notes.ttf"), "These are notes, not a font.\n");
  driver = await startProgram(home, { log: (line) => log.push(line) });
});

after(async () => {
  await driver?.quit();
  if (home) rmSync(home, { recursive: true, force: true });
});

test("the pages' TrueType faces load from the compositor's own files", async () => {
  const loaded = await driver.asyncScript(
    `const done = arguments[arguments.length - 1];
     Promise.all([document.fonts.load('600 16px Poppins'), document.fonts.load('italic 16px "Playfair Display"')])
       .then(all => done(all.map(faces => faces.length)), e => done(String(e)));`,
  );
  assert.deepEqual(loaded, [1, 1]);
});

test("the templates are drawn one by one from the keyboard, with their size and the hidden place named", async () => {
  await openPanel();
  const ids = (await listed()).map(([id]) => id);
  assert.deepEqual(ids.slice(0, 2), ["strip-3", "strip-4"], "the presets first, in their order");
  assert.equal(ids[ids.length - 1], USER_ID, "the user's template after them");
  assert.equal(await chosenId(), "strip-3");
  // A 2 × 6 strip at 300 dpi is 600 × 1800 pixels, drawn at a longest edge of 720.
  const strip = await waitPicture("the first strip", "(p) => p.w === 240");
  assert.equal(strip.h, 720);
  assert.equal(strip.size, "240 × 720 px");
  assert.equal(strip.covered, null, "every photo of a preset shows");
  await wholeInPanel();
  await shot("01-strip");

  await driver.keys(Keys.End);
  assert.equal(await chosenId(), USER_ID);
  const covered = await waitPicture("the user's template", "(p) => p.w === 283");
  assert.equal(covered.size, "283 × 425 px");
  assert.equal(covered.covered, "Photo 1 is hidden under the layers above it.");
  const yours = await driver.script(
    `return document.querySelector('#booth-template-list [data-id="${USER_ID}"]').textContent`,
  );
  assert.match(yours, /Covered frame.*Yours/);
  await shot("02-covered");

  await driver.keys(Keys.Home);
  assert.equal(await chosenId(), "strip-3");
  await driver.keys(Keys.ArrowDown);
  assert.equal(await chosenId(), "strip-4");
  await waitPicture("the second strip", "(p) => p.w === 240 && p.covered === null");

  // A new name is painted into the template.
  const before = (await waitPicture("the strip", "(p) => true")).src;
  await driver.click("#booth-preview-name");
  await driver.script("document.querySelector('#booth-preview-name').select()");
  await driver.keys(..."Gala");
  await waitPicture("the strip with the new name", `(p) => p.src !== ${JSON.stringify(before)}`);
  await shot("03-named");
  await closePanel();
});

test("in Indonesian the panel and its warning read in Indonesian", async () => {
  await driver.switchLanguage("id");
  await openPanel();
  const tabs = await driver.script(
    "return [...document.querySelectorAll('#booth-panel [role=tab]')].map(t => t.textContent)",
  );
  assert.deepEqual(tabs, ["Template", "Font"]);
  await driver.keys(Keys.End);
  const covered = await waitPicture("the user's template", "(p) => p.w === 283");
  assert.equal(covered.covered, "Foto 1 tertutup oleh lapisan di atasnya.");
  await driver.keys(Keys.Home);
  await waitPicture("the strip", "(p) => p.w === 240");
  await wholeInPanel();
  await driver.keys(Keys.End);
  assert.match(
    await driver.script(`return document.querySelector('#booth-template-list [data-id="${USER_ID}"]').textContent`),
    /Buatan Anda/,
  );
  await shot("04-indonesian");
  await closePanel();
  await driver.switchLanguage("en");
});

test("a font is imported through the dialog, drawn in its own face, a refused file says why, and removal asks first", async () => {
  await openPanel();
  await driver.click("#booth-tab-fonts");
  await driver.waitFor("the empty fonts page", "return !!document.querySelector('#fonts-page #fonts-empty')");

  await driver.click("#fonts-import");
  await answerFileDialog("Import fonts", DEJAVU);
  const family = await driver.waitFor(
    "DejaVu Sans listed",
    "const f = document.querySelector('.fonts-family'); return f && f.dataset.id",
  );
  assert.match(family, /^user-dejavu-sans-[0-9a-f]{6}$/);
  // The sample is drawn in the imported face, loaded over the font route.
  const loaded = await driver.asyncScript(
    `const done = arguments[arguments.length - 1];
     document.fonts.load('22px "bfx-${family}"').then(faces => done(faces.length), e => done(String(e)));`,
  );
  assert.equal(loaded, 1, "the face loads");
  assert.equal(
    (await driver.script("return getComputedStyle(document.querySelector('.fonts-sample')).fontFamily")).replaceAll(
      '"',
      "",
    ),
    `bfx-${family}, sans-serif`,
  );
  await shot("05-imported");

  await closePanel();
  await driver.switchLanguage("id");
  await openPanel();
  await driver.click("#booth-tab-fonts");
  await driver.waitFor("the family again", "return !!document.querySelector('.fonts-family')");
  await driver.click("#fonts-import");
  await answerFileDialog("Impor font", join(home, "Fonts", "notes.ttf"));
  const failed = await driver.waitFor(
    "the refusal",
    "return document.querySelector('#fonts-failed')?.textContent ?? null",
  );
  assert.equal(failed, "notes.ttf bukan font yang dapat dibaca Movra.");
  await shot("06-refused");

  // Removing asks first; the confirmation takes Enter.
  await driver.click(".fonts-family .fonts-remove");
  await driver.waitFor(
    "the confirmation with the keys",
    "return document.querySelectorAll('.scrim').length === 2 && !!document.activeElement?.closest('form.dialog')",
  );
  await driver.keys(Keys.Enter);
  await driver.waitFor("the empty page again", "return !!document.querySelector('#fonts-empty')");
  const left = await driver.invoke("list_user_fonts");
  assert.deepEqual(left, { ok: [] });
  await shot("07-removed");
  await closePanel();
});

const chosenName = () =>
  driver.script(
    "return document.querySelector('#booth-template-list [aria-selected=true] .booth-template-name')?.textContent ?? null",
  );

test("templates are made, copied, deleted after a question and imported from an exchange file", async () => {
  await driver.switchLanguage("en");
  await openPanel();
  const before = (await listed()).length;
  await driver.click("#booth-template-create");
  await driver.waitFor("the new template form", "return document.activeElement?.id === 'booth-template-new-name'");
  await driver.keys(..."Party");
  await driver.script(
    "const s = document.querySelector('#booth-template-new-size'); s.value = 'strip2x6'; s.dispatchEvent(new Event('change', { bubbles: true }))",
  );
  await driver.click("#booth-template-new-create");
  // A new template opens in the designer at once; leaving it unchanged asks nothing.
  await driver.waitFor(
    "the designer on Party",
    "return document.querySelector('#designer-name')?.textContent === 'Party'",
  );
  // Its keys are taken once it has been drawn.
  await driver.settle();
  await driver.keys(Keys.Escape);
  await driver.waitFor(
    "Party chosen",
    "return !document.querySelector('#booth-template-new') && document.querySelector('#booth-template-list [aria-selected=true] .booth-template-name')?.textContent === 'Party'",
  );
  assert.equal((await listed()).length, before + 1);
  // A 2 × 6 strip: drawn at 240 × 720.
  await waitPicture("the new strip", "(p) => p.w === 240 && p.h === 720");
  await shot("08-created");

  await driver.click("#booth-template-duplicate");
  await driver.waitFor(
    "the copy's name asked",
    "return [...document.querySelectorAll('form.dialog input')].map(i => i.value).join('|')",
  );
  await shot("08b-copy-name");
  const asked = await driver.script("return [...document.querySelectorAll('form.dialog input')].map(i => i.value)");
  assert.deepEqual(asked, ["Party copy"]);
  await driver.script("document.querySelector('form.dialog input').focus()");
  await driver.keys(Keys.Enter);
  await driver.waitFor(
    "the copy chosen",
    "return document.querySelector('#booth-template-list [aria-selected=true] .booth-template-name')?.textContent === 'Party copy'",
  );
  assert.equal((await listed()).length, before + 2);

  await driver.click("#booth-template-delete");
  await driver.waitFor(
    "the question with the keys",
    "return document.querySelectorAll('.scrim').length === 2 && !!document.activeElement?.closest('form.dialog')",
  );
  await driver.keys(Keys.Enter);
  await driver.waitFor(
    "the copy gone",
    `return document.querySelectorAll('#booth-template-list [role=option]').length === ${before + 1}`,
  );
  assert.ok(
    !(await driver.script(
      "return [...document.querySelectorAll('.booth-template-name')].some(n => n.textContent === 'Party copy')",
    )),
  );
  await shot("09-deleted");

  // An exchange file holding a template named like the new one comes in as "Party (2)".
  const file = join(home, "party.bfxtemplate");
  const record = {
    id: USER_ID,
    name: "party",
    canvas: { widthMm: 100, heightMm: 150, dpi: 72 },
    background: { kind: "color", color: "#FFFFFF" },
    layers: [
      {
        id: "p1",
        name: null,
        hidden: false,
        locked: false,
        opacity: 1,
        rotation: 0,
        flipX: false,
        flipY: false,
        kind: "photo",
        rect: { x: 0.1, y: 0.1, w: 0.8, h: 0.8 },
        shot: 1,
        radiusMm: 0,
        mask: "rect",
        border: null,
      },
    ],
    print: "single",
  };
  writeFileSync(
    file,
    JSON.stringify({ format: "BrimcottFramesift booth template", version: 4, template: record, images: {} }),
  );
  await driver.click("#booth-template-import");
  await answerFileDialog("Import a template", file);
  await driver.waitFor(
    "the import chosen",
    "return document.querySelector('#booth-template-list [aria-selected=true] .booth-template-name')?.textContent === 'party (2)'",
  );
  assert.equal(await chosenName(), "party (2)");
  await shot("10-imported");
  await closePanel();
});

test("in Indonesian a refused name says why in the form", async () => {
  await driver.switchLanguage("id");
  await openPanel();
  await driver.click("#booth-template-create");
  await driver.waitFor("the form", "return document.activeElement?.id === 'booth-template-new-name'");
  assert.equal(
    await driver.script("return document.querySelector('#booth-template-new h2').textContent"),
    "Template baru",
  );
  await driver.keys(..."x".repeat(81));
  await driver.click("#booth-template-new-create");
  const refused = await driver.waitFor(
    "the refusal",
    "return document.querySelector('#booth-template-new-error')?.textContent ?? null",
  );
  assert.equal(refused, "Template memerlukan nama paling banyak 80 karakter.");
  await shot("11-refused-id");
  await driver.keys(Keys.Escape);
  await driver.waitFor("the form closed", "return !document.querySelector('#booth-template-new')");
  await closePanel();
  await driver.switchLanguage("en");
});

// Words of the delete question and the event's panel in each language.
const IN_USE = {
  en: {
    used: "a guest choice in “Garden en”",
    asked:
      "“Hall pick en” and its pictures are removed. It is the template of “Hall en”: choose another template for that event first. " +
      "Guests of “Garden en” can choose it: it leaves that event's choices.",
    choiceOnly:
      "“Garden pick en” and its pictures are removed. Guests of “Garden en” can choose it: it leaves that event's choices.",
    lost: "A guest choice of this event was deleted from the library: guests choose among the others.",
  },
  id: {
    used: "pilihan tamu di “Garden id”",
    asked:
      "“Hall pick id” beserta gambarnya akan dihapus. Template ini dipakai oleh “Hall id”. Pilih template lain untuk acara tersebut terlebih dahulu. " +
      "Tamu “Garden id” dapat memilihnya: template ini keluar dari pilihan acara tersebut.",
    choiceOnly:
      "“Garden pick id” beserta gambarnya akan dihapus. Tamu “Garden id” dapat memilihnya: template ini keluar dari pilihan acara tersebut.",
    lost: "Satu pilihan tamu acara ini telah dihapus dari pustaka: tamu memilih di antara pilihan lainnya.",
  },
};

// A template that is an event's main template and another's guest choice,
// and one that is only a guest choice: the library marks both, the delete
// question names every event using it, and once the guest choice is deleted
// the event's panel says a choice was lost.
for (const lang of ["en", "id"]) {
  test(`deleting a template names every event using it, and the event says a choice was lost (${lang})`, async () => {
    const words = IN_USE[lang];
    await driver.switchLanguage(lang);
    const hallPick = await driver.ok("create_booth_template", { name: `Hall pick ${lang}`, size: "portrait4x6" });
    const gardenPick = await driver.ok("create_booth_template", { name: `Garden pick ${lang}`, size: "portrait4x6" });
    const webcam = { kind: "webcam", deviceId: null, deviceLabel: null };
    await driver.ok("create_booth_event", {
      name: `Hall ${lang}`,
      date: "2026-12-19",
      settings: { source: webcam, template: hallPick.id },
    });
    await driver.ok("create_booth_event", {
      name: `Garden ${lang}`,
      date: "2026-12-20",
      settings: { source: webcam, template: "4r-single", templates: ["4r-single", hallPick.id, gardenPick.id] },
    });
    await openPanel();
    const row = (id) => `return document.querySelector('#booth-template-list [data-id="${id}"]')?.textContent ?? ''`;
    assert.ok((await driver.script(row(gardenPick.id))).endsWith(words.used), await driver.script(row(gardenPick.id)));
    assert.ok((await driver.script(row(hallPick.id))).includes(words.used));

    const question = async (id) => {
      await driver.click(`#booth-template-list [data-id="${id}"]`);
      await driver.click("#booth-template-delete");
      return driver.waitFor(
        "the question",
        // The question takes the keys once its button has the focus.
        "return document.querySelectorAll('.scrim').length === 2 && !!document.activeElement?.closest('form.dialog') && document.querySelector('form.dialog p')?.textContent",
      );
    };
    assert.equal(await question(hallPick.id), words.asked);
    await shot(`12-delete-used-${lang}`);
    await driver.keys(Keys.Escape);
    await driver.waitFor("the question gone", "return document.querySelectorAll('.scrim').length === 1");
    assert.equal(await question(gardenPick.id), words.choiceOnly);
    await driver.keys(Keys.Enter);
    await driver.waitFor(
      "the choice deleted",
      `return !document.querySelector('#booth-template-list [data-id="${gardenPick.id}"]')`,
    );
    await closePanel();

    // The event's panel says what its guests lost.
    await driver.script("document.activeElement?.blur()");
    await driver.keys([Keys.Control, Keys.Shift, "b"]);
    await driver.waitFor("the booth view", "return !!document.querySelector('#booth-view #booth-detail')");
    for (let i = 0; i < 6; i++) {
      if ((await driver.script("return document.querySelector('#booth-title')?.textContent")) === `Garden ${lang}`)
        break;
      await driver.script("document.querySelector('#booth-view').focus()");
      await driver.keys(Keys.ArrowDown);
    }
    const lost = await driver.waitFor(
      "the lost choice said",
      `return document.querySelector('#booth-title')?.textContent === ${JSON.stringify(`Garden ${lang}`)} && document.querySelector('#booth-choices-lost')?.textContent`,
    );
    assert.equal(lost, words.lost);
    await shot(`13-choice-lost-${lang}`);
    // The edit form says it too.
    await driver.click("#booth-edit");
    assert.equal(
      await driver.waitFor(
        "the form's note",
        "return document.querySelector('#booth-event-dialog #booth-choices-lost')?.textContent",
      ),
      words.lost,
    );
    await driver.keys(Keys.Escape);
    await driver.waitFor("the form closed", "return !document.querySelector('#booth-event-dialog')");
    await driver.script("document.querySelector('#booth-view').focus()");
    await driver.keys(Keys.Escape);
    await driver.waitFor("the view closed", "return !document.querySelector('#booth-view')");
  });
}

// A template file from another booth laptop whose names are in a script
// imported there (an id of the font library's form) and not here: the
// import says so, and the library and the designer mark it.
const NOT_HERE = {
  en: {
    told: "Imported “Names en”. Z003 is not installed: the names print in DM Sans.",
    marked: "a font is not installed",
    said: "Z003 is not installed: the names print in DM Sans",
    menu: "Z003 (not installed)",
  },
  id: {
    told: "“Names id” diimpor. Z003 belum terpasang: nama-nama dicetak dengan DM Sans.",
    marked: "font belum terpasang",
    said: "Z003 belum terpasang: nama-nama dicetak dengan DM Sans",
    menu: "Z003 (belum terpasang)",
  },
};

for (const lang of ["en", "id"]) {
  test(`a template file whose font is not installed says so on import, in the library and the designer (${lang})`, async () => {
    const words = NOT_HERE[lang];
    await driver.switchLanguage(lang);
    const common = { name: null, hidden: false, locked: false, opacity: 1, rotation: 0, flipX: false, flipY: false };
    const record = {
      id: USER_ID,
      name: `Names ${lang}`,
      canvas: { widthMm: 101.6, heightMm: 152.4, dpi: 300 },
      background: { kind: "color", color: "#FFFFFF" },
      layers: [
        {
          id: "p1",
          ...common,
          kind: "photo",
          rect: { x: 0.1, y: 0.1, w: 0.8, h: 0.6 },
          shot: 1,
          radiusMm: 0,
          mask: "rect",
          border: null,
        },
        {
          id: "names",
          ...common,
          kind: "text",
          text: "Sinta & Rama",
          rect: { x: 0.1, y: 0.75, w: 0.8, h: 0.1 },
          font: "user-z003-5e1f0a",
          weight: 500,
          italic: false,
          sizeMm: 8,
          lineHeight: 1,
          color: "#1C1A17",
          align: "center",
          valign: "middle",
          tracking: 0,
          uppercase: false,
          hideWithLogo: false,
          outline: null,
          shadow: null,
        },
      ],
      print: "single",
    };
    const file = join(home, `names-${lang}.bfxtemplate`);
    writeFileSync(
      file,
      JSON.stringify({ format: "BrimcottFramesift booth template", version: 4, template: record, images: {} }),
    );
    await openPanel();
    await driver.click("#booth-template-import");
    await answerFileDialog(lang === "en" ? "Import a template" : "Impor template", file);
    const told = await driver.waitFor(
      "the import's outcome",
      `return [...document.querySelectorAll('.toast')].map(t => t.textContent).find(t => t.includes(${JSON.stringify(record.name)})) ?? null`,
    );
    assert.equal(told, words.told);
    await driver.waitFor(
      "the import chosen",
      `return ${JSON.stringify(record.name)} === document.querySelector('#booth-template-list [aria-selected=true] .booth-template-name')?.textContent`,
    );
    assert.ok(
      (
        await driver.script("return document.querySelector('#booth-template-list [aria-selected=true]').textContent")
      ).endsWith(words.marked),
    );
    assert.equal(
      await driver.waitFor(
        "the library's note",
        "return document.querySelector('#booth-template-fonts-missing')?.textContent",
      ),
      words.said,
    );
    // A preset names no font of its own: no note.
    await driver.script("document.querySelector('#booth-template-list').focus()");
    await driver.keys(Keys.Home);
    await driver.waitFor("no note on a preset", "return !document.querySelector('#booth-template-fonts-missing')");
    await driver.script(
      "[...document.querySelectorAll('#booth-template-list [role=option]')].find(o => o.querySelector('.booth-template-name').textContent === arguments[0]).click()",
      record.name,
    );
    await shot(`14-font-missing-${lang}`);

    await driver.waitFor(
      "the import again",
      `return ${JSON.stringify(record.name)} === document.querySelector('#booth-template-list [aria-selected=true] .booth-template-name')?.textContent`,
    );
    await driver.click("#booth-template-design");
    assert.equal(
      await driver.waitFor(
        "the designer's note",
        "return document.querySelector('#designer-fonts-missing')?.textContent",
      ),
      words.said,
    );
    await driver.click('.layer-rows li[data-layer="names"]');
    const menu = await driver.waitFor(
      "the text's font",
      `const s = document.querySelector('#designer-inspector [data-field="font"]'); return s && s.selectedOptions[0]?.textContent`,
    );
    assert.equal(menu, words.menu);
    await shot(`15-designer-font-missing-${lang}`);
    await driver.keys(Keys.Escape);
    await driver.keys(Keys.Escape);
    await driver.waitFor("the library", "return !document.querySelector('#designer')");
    await closePanel();
  });
}
