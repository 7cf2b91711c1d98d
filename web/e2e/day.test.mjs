// End to end in the real program, a photographer's day in the window: the
// capture times as the camera showed them (the test runs in a zone east of
// UTC), culling, crop and before/after from the keyboard after a slider was
// dragged, the tonal histogram in the loupe, a mistyped clock offset, a clip
// fitted above its strip, face boxes asked for on a photo without faces, and
// the auto-cull plan with each photo's thumbnail; the texts in English and
// Indonesian. Every step leaves a screenshot in E2E_OUT.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, beforeEach, test } from "node:test";
import { makeClip, makePhotos } from "./fixtures.mjs";
import { Keys, startProgram } from "./webdriver.mjs";

const OUT = join(process.env.E2E_OUT ?? join(tmpdir(), "bfx-e2e"), "day");
const PHOTOS = 12;
const FILES = PHOTOS + 1; // and a clip

let home;
let driver;
const log = [];

async function shot(name) {
  mkdirSync(OUT, { recursive: true });
  writeFileSync(join(OUT, `${name}.png`), await driver.drawnScreenshot());
}

// The grid's place of a file.
const indexOf = (name) =>
  driver.script(
    `return +[...document.querySelectorAll('.cell')].find(c => c.querySelector('.name')?.textContent === arguments[0]).dataset.index`,
    name,
  );

async function openLoupe(name) {
  const css = `.cell[data-index="${await indexOf(name)}"]`;
  await driver.script("document.querySelector(arguments[0]).scrollIntoView({block: 'center'})", css);
  await driver.click(css);
  await driver.keys(Keys.Enter);
  await driver.waitFor(`the loupe on ${name}`, "return !!document.querySelector('#loupe')");
}

async function closeLoupe() {
  await driver.keys(Keys.Escape);
  await driver.waitFor("the grid again", "return !document.querySelector('#loupe')");
}

// The pointer on an element's middle, pressed, moved `dx` pixels and let go.
async function drag(css, dx) {
  await pointer(css, [
    { type: "pointerDown", button: 0 },
    { type: "pointerMove", origin: "pointer", x: dx, y: 0, duration: 120 },
    { type: "pointerUp", button: 0 },
  ]);
  await driver.cmd("DELETE", "/actions");
}

// The pointer moved to an element's middle, then `actions`; a button it
// presses stays down until the actions are released.
async function pointer(css, actions) {
  const [x, y] = await driver.script(
    "const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]",
    css,
  );
  await driver.cmd("POST", "/actions", {
    actions: [
      {
        type: "pointer",
        id: "mouse",
        parameters: { pointerType: "mouse" },
        actions: [{ type: "pointerMove", origin: "viewport", x, y }, ...actions],
      },
    ],
  });
}

// A key pressed without releasing what the pointer holds.
const press = (key) =>
  driver.cmd("POST", "/actions", {
    actions: [
      {
        type: "key",
        id: "keyboard",
        actions: [
          { type: "keyDown", value: key },
          { type: "keyUp", value: key },
        ],
      },
    ],
  });

const cell = (i) =>
  driver.script(
    `const c = document.querySelector('.cell[data-index="' + arguments[0] + '"]');
     return {decision: c.dataset.decision, rating: +c.dataset.rating, focused: c.classList.contains('focused')}`,
    i,
  );
const focusedIndex = () => driver.script("return +(document.querySelector('.cell.focused')?.dataset.index ?? -1)");
const value = (css) => driver.script("return document.querySelector(arguments[0]).value", css);

before(async () => {
  home = mkdtempSync(join(tmpdir(), "bfx-e2e-day-"));
  const folder = join(home, "Pictures", "Garden Wedding");
  makePhotos(folder, PHOTOS);
  makeClip(join(folder, "CLIP_0001.mp4"), {
    size: "1920x1080",
    codec: ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"],
  });
  driver = await startProgram(home, { log: (line) => log.push(line), shot });
  await driver.createProjectFrom(folder);
  await driver.waitFor(
    "processing to its end with every thumbnail drawn",
    `const imgs = [...document.querySelectorAll('.cell .thumb img')];
     return document.querySelector('#progress')?.dataset.running === '0' && imgs.length === ${FILES}
       && imgs.every(i => i.complete && i.naturalWidth > 0)`,
    { timeout: 180_000 },
  );
});

// Each test starts on the grid, whatever the one before left open.
beforeEach(async () => {
  for (let i = 0; i < 4; i++) {
    const open = await driver.script("return !!document.querySelector('.scrim, #loupe')");
    if (!open) return;
    await driver.keys(Keys.Escape);
    await driver.settle();
  }
});

after(async () => {
  await driver?.quit();
  if (home) rmSync(home, { recursive: true, force: true });
});

// DSC_1001.jpg was taken at 16:20 on 14 June 2026 by the camera's clock.
const LANGUAGES = [
  {
    lang: "en",
    captured: /Jun 14, 2026, 4:20\sPM/u,
    range: /^Jun 14, 2026, 4:20\sPM – Jun 14, 2026, 4:20\sPM$/u,
    tones: "Tones",
    offset: /hours:minutes:seconds, such as \+1:00:00/,
    noFaces: "This photo has no face data: there are no face boxes to show.",
  },
  {
    lang: "id",
    captured: /14 Jun 2026,? 16[.:]20/u,
    range: /^14 Jun 2026,? 16[.:]20 – 14 Jun 2026,? 16[.:]20$/u,
    tones: "Sebaran nada",
    offset: /jam:menit:detik, misalnya \+1:00:00/,
    noFaces: "Foto ini tidak memiliki data wajah: tidak ada kotak wajah untuk ditampilkan.",
  },
];

test("capture times read as the camera's clock in the loupe and the clocks dialog, in both languages", async () => {
  assert.notEqual(new Date().getTimezoneOffset(), 0, "the test runs in a zone away from UTC (TZ)");
  for (const l of LANGUAGES) {
    await driver.switchLanguage(l.lang);
    await openLoupe("DSC_1001.jpg");
    const facts = await driver.waitFor(
      "the capture time in the detail panel",
      "const p = document.querySelector('#detail-panel'); return p && p.textContent.includes('NIKON') && p.textContent",
    );
    assert.match(facts, l.captured, facts);
    await shot(`01-captured-${l.lang}`);
    await closeLoupe();

    await driver.script("window.__bfxEvent('menu', 'syncClocks')");
    const range = await driver.waitFor(
      "the camera's time range",
      "return document.querySelector('#clocks-dialog tbody tr .muted.small')?.textContent",
    );
    assert.match(range, l.range);
    await shot(`02-clocks-${l.lang}`);
    await driver.keys(Keys.Escape);
    await driver.waitFor("the dialog closed", "return !document.querySelector('#clocks-dialog')");
  }
});

test("a mistyped clock offset says what form an offset takes and holds Done until it reads", async () => {
  const field = "#clocks-dialog tbody tr input.offset";
  for (const l of LANGUAGES) {
    await driver.switchLanguage(l.lang);
    await driver.script("window.__bfxEvent('menu', 'syncClocks')");
    await driver.waitFor("the offset field", `return !!document.querySelector(${JSON.stringify(field)})`);
    for (const typo of ["1h", "+1:75:00", "one hour"]) {
      await driver.fill(field, typo);
      const said = await driver.waitFor(
        "what an offset is",
        "return document.querySelector('#clocks-wrong')?.textContent",
      );
      assert.match(said, l.offset, `${typo}: ${said}`);
      assert.equal(await driver.script("return document.querySelector('#clocks-apply').disabled"), true, typo);
    }
    await shot(`03-offset-wrong-${l.lang}`);
    // Enter in the field applies nothing while the offset does not read.
    await driver.click(field);
    await driver.keys(Keys.Enter);
    assert.equal(await driver.script("return !!document.querySelector('#clocks-dialog')"), true);
    await driver.fill(field, "+0:00:00");
    await driver.waitFor(
      "the message gone and Done free",
      "return !document.querySelector('#clocks-wrong') && !document.querySelector('#clocks-apply').disabled",
    );
    await driver.click("#clocks-apply");
    await driver.waitFor("the dialog closed", "return !document.querySelector('#clocks-dialog')");
  }
  const [project] = await driver.ok("list_projects");
  const clocks = await driver.ok("list_camera_clocks", { projectId: project.id });
  assert.deepEqual(
    clocks.bodies.map((b) => b.offsetMs),
    [0],
  );
});

test("after a slider is dragged the keys still mark, move, crop and compare", async () => {
  await driver.switchLanguage("en");
  // The grid: the thumbnail size dragged, then culling from the keyboard.
  await driver.click('.cell[data-index="0"]');
  await driver.waitFor(
    "the first photo focused",
    "return document.querySelector('.cell[data-index=\"0\"]').classList.contains('focused')",
  );
  await drag(".size-slider", 40);
  assert.equal(
    await driver.script("return document.activeElement?.classList.contains('size-slider')"),
    true,
    "the drag leaves the slider focused",
  );
  const size = await value(".size-slider");
  await driver.keys("p");
  await driver.waitFor(
    "the pick",
    "return document.querySelector('.cell[data-index=\"0\"]').dataset.decision === 'pick'",
  );
  await driver.keys(Keys.Right);
  await driver.waitFor(
    "the next photo focused",
    "return document.querySelector('.cell[data-index=\"1\"]').classList.contains('focused')",
  );
  await driver.keys("x", "3");
  await driver.waitFor(
    "the reject and the stars",
    "const d = document.querySelector('.cell[data-index=\"1\"]').dataset; return d.decision === 'reject' && d.rating === '3'",
  );
  assert.equal(await value(".size-slider"), size, "the arrow moved the photo, not the slider");
  // Held by the pointer, or with Alt, the slider keeps its arrows (a step is 10).
  await pointer(".size-slider", [{ type: "pointerDown", button: 0 }]);
  const pressed = +(await value(".size-slider"));
  await press(Keys.Left);
  await driver.waitFor(
    "the held slider moved by ←",
    `return +document.querySelector('.size-slider').value === ${pressed - 10}`,
  );
  await pointer(".size-slider", [{ type: "pointerUp", button: 0 }]);
  await driver.cmd("DELETE", "/actions");
  const held = +(await value(".size-slider"));
  await driver.keys(Keys.Left);
  await driver.waitFor(
    "let go, ← steps the photos again",
    "return document.querySelector('.cell[data-index=\"0\"]').classList.contains('focused')",
  );
  await driver.keys(Keys.Right);
  assert.equal(+(await value(".size-slider")), held, "the slider stays as it was let go");
  await driver.keys([Keys.Alt, Keys.Right]);
  await driver.waitFor(
    "the slider moved by Alt+→",
    `return +document.querySelector('.size-slider').value === ${held + 10}`,
  );
  assert.equal(await focusedIndex(), 1, "the photo stays while the slider moves");
  assert.deepEqual(await cell(0), { decision: "pick", rating: 0, focused: false });
  await shot("04-grid-keys");

  // The loupe: exposure dragged, then marks, the next photo, before/after and crop.
  await driver.keys(Keys.Enter);
  await driver.waitFor("the loupe", "return document.querySelector('#loupe')?.dataset.index === '1'");
  await driver.keys("d");
  // Dragged on the photo shown, and left focused, as a hand leaves it.
  const dragExposure = async (dx) => {
    await driver.waitFor(
      "the develop panel",
      "return !!document.querySelector('#develop-panel #dev-exposure:not([disabled])')",
    );
    const was = await value("#dev-exposure");
    await drag("#dev-exposure", dx);
    assert.equal(await driver.script("return document.activeElement?.id"), "dev-exposure");
    assert.notEqual(await value("#dev-exposure"), was, "the drag moved the exposure");
  };
  await dragExposure(30);
  await driver.keys("p", "4");
  await driver.waitFor(
    "the loupe's marks",
    "return document.querySelector('#loupe-decision').classList.contains('pick') && document.querySelector('#loupe .loupe-marks .stars').getAttribute('aria-label') === '4/5'",
  );
  const marked = await driver.ok("get_photo_cards", {
    ids: [await driver.script("return +document.querySelector('#loupe').dataset.id")],
  });
  assert.deepEqual([marked[0].decision, marked[0].rating], ["pick", 4]);
  const exposure = await value("#dev-exposure");
  await driver.keys(Keys.Right);
  await driver.waitFor("the next photo", "return document.querySelector('#loupe').dataset.index === '2'");
  await driver.keys(Keys.Left);
  await driver.waitFor("the photo before", "return document.querySelector('#loupe').dataset.index === '1'");
  await driver.waitFor(
    "the photo's own exposure back",
    `return document.querySelector('#dev-exposure').value === ${JSON.stringify(exposure)}`,
  );
  await dragExposure(-30);
  await driver.keys("\\");
  await driver.waitFor("before and after", "return !!document.querySelector('#develop-stage .dev-badge')");
  await driver.keys("\\");
  await driver.waitFor("after again", "return !document.querySelector('#develop-stage .dev-badge')");
  await dragExposure(30);
  await driver.keys("r");
  await driver.waitFor(
    "the crop",
    "return !!document.querySelector('#crop-box') && !!document.querySelector('#crop-bar')",
  );
  await shot("05-loupe-keys");
  await driver.keys(Keys.Escape);
  await driver.waitFor("the crop cancelled", "return !document.querySelector('#crop-bar')");
  // Delete on a focused slider resets it and never reaches the photo.
  await driver.script("document.querySelector('#dev-exposure').focus()");
  await driver.keys(Keys.Delete);
  await driver.waitFor("the exposure reset", "return document.querySelector('#dev-exposure').value === '0'");
  assert.equal(await driver.script("return !!document.querySelector('.scrim')"), false, "no delete asked");
  assert.equal(await driver.script("return document.querySelector('#loupe').dataset.index"), "1");
  await driver.keys("d");
  await closeLoupe();
  assert.equal(await driver.script("return document.querySelectorAll('.cell').length"), FILES);
});

test("the loupe's analysis panel draws the tonal histogram, in both languages", async () => {
  for (const l of LANGUAGES) {
    await driver.switchLanguage(l.lang);
    await openLoupe("DSC_1001.jpg");
    await driver.keys("i");
    const drawn = await driver.waitFor(
      "the histogram",
      `const h = document.querySelector('#analysis-panel #histogram');
       const box = h && h.querySelector('svg').getBoundingClientRect();
       return h && {bins: +h.dataset.bins, caption: h.querySelector('figcaption').textContent,
         steps: (h.querySelector('path').getAttribute('d').match(/H/g) || []).length, width: box.width, height: box.height}`,
    );
    const stored = await driver.ok("get_photo_analysis", {
      photoId: await driver.script("return +document.querySelector('#loupe').dataset.id"),
    });
    assert.equal(stored.histogram.length, 256);
    assert.deepEqual(
      { bins: drawn.bins, steps: drawn.steps, caption: drawn.caption },
      {
        bins: 256,
        steps: 256,
        caption: l.tones,
      },
    );
    assert.ok(drawn.width > 150 && drawn.height > 30, JSON.stringify(drawn));
    await shot(`06-histogram-${l.lang}`);
    await driver.keys("i");
    await closeLoupe();
  }
});

test("B on a photo without face data says there is nothing to show, in both languages", async () => {
  for (const l of LANGUAGES) {
    await driver.switchLanguage(l.lang);
    await openLoupe("DSC_1002.jpg");
    const faces = await driver.ok("get_photo_analysis", {
      photoId: await driver.script("return +document.querySelector('#loupe').dataset.id"),
    });
    assert.equal(faces.faces, null, "the stand-in shoot has no face data");
    await driver.keys("b");
    await driver.waitFor(
      "the message",
      `return [...document.querySelectorAll('.toast')].some(t => t.textContent.includes(${JSON.stringify(l.noFaces)}))`,
    );
    assert.equal(await driver.script("return !!document.querySelector('#face-boxes')"), false);
    await shot(`07-no-faces-${l.lang}`);
    await closeLoupe();
  }
});

test("a clip in the loupe is fitted above its scrub and sound strip", async () => {
  await driver.switchLanguage("en");
  await openLoupe("CLIP_0001.mp4");
  await driver.waitFor(
    "the clip's frame",
    "const v = document.querySelector('#clip-video'); return v && v.videoWidth > 0",
    {
      timeout: 30_000,
    },
  );
  const boxes = await driver.script(`
    const rect = (el) => { const r = el.getBoundingClientRect(); return {top: r.top, bottom: r.bottom, left: r.left, right: r.right}; };
    const v = document.querySelector('#clip-video');
    const box = rect(v);
    // The picture drawn inside the element, fitted with its own shape.
    const scale = Math.min((box.right - box.left) / v.videoWidth, (box.bottom - box.top) / v.videoHeight);
    const h = v.videoHeight * scale;
    const picture = {top: (box.top + box.bottom - h) / 2, bottom: (box.top + box.bottom + h) / 2};
    const poster = document.querySelector('#loupe .stage .frame img');
    const shown = poster && getComputedStyle(poster).visibility !== 'hidden' && getComputedStyle(poster).display !== 'none' && +getComputedStyle(poster).opacity > 0;
    return {video: box, picture, strip: rect(document.querySelector('#clip-timeline')),
      controls: rect(document.querySelector('#clip-play').parentElement), stage: rect(document.querySelector('#loupe .stage')),
      poster: shown ? rect(poster) : null};`);
  await shot("08-clip");
  const { video, picture, strip, controls, stage, poster } = boxes;
  const detail = JSON.stringify(boxes);
  assert.ok(video.bottom <= strip.top + 0.5, `the video element ends above the strip: ${detail}`);
  assert.ok(
    picture.bottom <= strip.top + 0.5 && picture.top >= stage.top - 0.5,
    `the frame above the strip: ${detail}`,
  );
  assert.ok(strip.bottom <= controls.top + 0.5 && controls.bottom <= stage.bottom + 0.5, detail);
  assert.ok(picture.bottom - picture.top > 100, `the frame is drawn large: ${detail}`);
  // The still picture behind the player never shows under the strip.
  assert.ok(!poster || poster.bottom <= strip.top + 0.5, `the poster image under the strip: ${detail}`);
  await closeLoupe();
});

test("the auto-cull plan shows each photo's thumbnail beside its name and reason", async () => {
  await driver.switchLanguage("en");
  await driver.keys(Keys.Home, [Keys.Shift, "A"]);
  await driver.waitFor("the rules", "return !!document.querySelector('#autocull [data-rule=groupTopN]')");
  // Scores of generated landscapes are modest: the rules meet them.
  for (const [rule, text] of [
    ["groupMinScore", "0"],
    ["singlePickMin", "1"],
    ["singleRejectMax", "0"],
  ]) {
    await driver.fill(`#autocull [data-rule=${rule}]`, text);
  }
  await driver.click("#autocull-plan-button");
  const rows = await driver.waitFor(
    "the plan's photos with their thumbnails drawn",
    `const rows = [...document.querySelectorAll('#autocull-plan .plan-photos li')];
     const drawn = rows.map(li => {
       const img = li.querySelector('img.plan-thumb');
       const name = li.querySelector('.name');
       return {thumb: !!img && img.complete && img.naturalWidth > 0, name: name.textContent,
         reason: li.lastElementChild.textContent, beside: !!img && img.getBoundingClientRect().right <= name.getBoundingClientRect().left,
         height: img ? img.getBoundingClientRect().height : 0};
     });
     return rows.length > 0 && drawn.every(r => r.thumb) && drawn;`,
  );
  for (const r of rows) {
    assert.ok(r.beside && r.height >= 24, JSON.stringify(r));
    assert.match(r.name, /^(DSC_\d{4}\.jpg|CLIP_0001\.mp4)$/);
    assert.ok(r.reason.length > 5, JSON.stringify(r));
  }
  await shot("09-autocull-thumbs");
  await driver.keys(Keys.Escape);
  await driver.waitFor("the dialog closed", "return !document.querySelector('#autocull')");
});
