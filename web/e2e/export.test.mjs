// The way out and the way in, in the real program's window: WebKitWebDriver
// starts brimcott_framesift (automation mode) on a fresh home under a
// virtual display. The picks of a shoot are exported as JPEGs with a
// watermark and face blur, and the test reads the written files (count,
// size, EXIF); a folder given to the program as a memory card (its own mount
// table) is ingested with a backup until the card is "Safe to format"; the
// dialogs are seen in Indonesian too. xdotool answers the folder dialogs.
// Every step leaves a screenshot in E2E_OUT.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { answerChooser } from "./fixtures-dialogs.mjs";
import { makePhotos } from "./fixtures.mjs";
import { Keys, startProgram } from "./webdriver.mjs";

const OUT = join(process.env.E2E_OUT ?? join(tmpdir(), "bfx-e2e"), "export");
const PHOTOS = 6;
const PICKS = 3;

let home;
let cardRoot; // on another drive than the home: nothing is ever written to a card's drive
let driver;
const log = [];

async function shot(name) {
  mkdirSync(OUT, { recursive: true });
  await new Promise((resolve) => setTimeout(resolve, 250));
  writeFileSync(join(OUT, `${name}.png`), await driver.screenshot());
}

const call = (command, args) => driver.invoke(command, args);

const exif = (file) =>
  JSON.parse(
    execFileSync("exiftool", ["-json", "-Make", "-Model", "-ImageWidth", "-ImageHeight", file], { encoding: "utf8" }),
  )[0];

before(async () => {
  home = mkdtempSync(join(tmpdir(), "bfx-e2e-export-"));
  makePhotos(join(home, "Pictures", "Beach Wedding"), PHOTOS);
  mkdirSync(join(home, "Exports"));
  mkdirSync(join(home, "Photos"));
  mkdirSync(join(home, "Backup"));
  cardRoot = mkdtempSync("/dev/shm/bfx-e2e-card-");
  const card = join(cardRoot, "mnt", "EOS_DIGITAL");
  makePhotos(join(card, "DCIM", "100CANON"), 4);
  // Two days on the card: the last photo a day later.
  execFileSync("exiftool", [
    "-q",
    "-overwrite_original",
    "-DateTimeOriginal=2026:06:15 09:00:00",
    join(card, "DCIM", "100CANON", "DSC_1004.jpg"),
  ]);
  writeFileSync(join(cardRoot, "mountinfo"), `36 35 8:17 / ${card} rw,relatime shared:1 - vfat /dev/sdb1 rw\n`);
  const env = { BFX_INGEST_MOUNTINFO: join(cardRoot, "mountinfo"), BFX_INGEST_CARD_ROOT: cardRoot, TZ: "UTC" };
  driver = await startProgram(home, { env, log: (line) => log.push(line), size: { width: 1480, height: 960 } });
});

after(async () => {
  await driver?.quit();
  if (home) rmSync(home, { recursive: true, force: true });
  if (cardRoot) rmSync(cardRoot, { recursive: true, force: true });
});

test("the picks leave as watermarked JPEGs of the chosen size, faces checked first, with progress and the outcome", async () => {
  await driver.type("#folder-path", join(home, "Pictures", "Beach Wedding"));
  await driver.waitFor("the button enabled", "return !document.querySelector('#create-from-folder').disabled");
  await driver.click("#create-from-folder");
  await driver.waitFor("the library", `return document.querySelectorAll('.cell').length === ${PHOTOS}`);
  // Processing runs to its end first: the export renders from its previews.
  for (;;) {
    const status = await call("processing_status", { projectId: 1 });
    if (status.ok && !status.ok.running) break;
    await new Promise((resolve) => setTimeout(resolve, 300));
  }
  const ids = (
    await call("query_photo_ids", {
      projectId: 1,
      query: { section: "all", sort: "fileName", descending: false, filter: {} },
    })
  ).ok;
  assert.ok((await call("set_decision", { ids: ids.slice(0, PICKS), decision: "pick", toggle: false })).ok);

  // Ctrl+E opens the dialog on the picks.
  await driver.click('.cell[data-index="0"]');
  await driver.keys([Keys.Control, "e"]);
  await driver.waitFor("the export dialog", "return !!document.querySelector('#export-dialog')");
  await driver.waitFor(
    "the picks counted",
    `return document.querySelector('#export-count')?.dataset.count === '${PICKS}'`,
  );
  // A first export starts from copies of the originals; rendered pictures are chosen.
  await driver.click("#export-rendered");
  await driver.waitFor("the preview", "return document.querySelector('#export-preview')?.complete === true");
  const plain = await driver.script("return document.querySelector('#export-preview').src");

  await driver.script(
    `const edge = document.querySelector('#export-long-edge');
     edge.value = '800'; edge.dispatchEvent(new Event('input', {bubbles: true}));`,
  );
  await driver.click("#export-naming-template");
  await driver.waitFor("the template field", "return !!document.querySelector('#export-template')");
  await driver.script(
    `const f = document.querySelector('#export-template');
     f.value = 'Gala_{seq}'; f.dispatchEvent(new Event('input', {bubbles: true}));`,
  );
  await driver.waitFor(
    "the example names",
    "return [...document.querySelectorAll('#export-names li')].map(l => l.textContent).join(',') === 'Gala_001.jpg,Gala_002.jpg,Gala_003.jpg'",
  );
  await driver.type("#export-watermark-text", "© Ana Foto");
  await driver.waitFor(
    "the preview with the watermark",
    `const img = document.querySelector('#export-preview');
     return img && img.src !== ${JSON.stringify(plain)} && img.dataset.file === 'Gala_001.jpg';`,
  );
  await driver.script(
    `const s = document.querySelector('#export-face-blur');
     s.value = 'private'; s.dispatchEvent(new Event('change', {bubbles: true}));`,
  );
  await driver.waitFor("the face check", "return document.querySelector('#export-blur-check')?.dataset.ready === '1'");
  assert.match(
    await driver.script("return document.querySelector('#export-blur-check').textContent"),
    /faces will be blurred/,
  );
  assert.equal(
    await driver.script("return document.querySelector('#export-withheld')?.textContent"),
    "No photo is withheld.",
  );
  await driver.click("#export-choose");
  await answerChooser("Export to folder", join(home, "Exports"));
  await driver.waitFor(
    "the destination",
    `return document.querySelector('#export-destination')?.textContent === ${JSON.stringify(join(home, "Exports"))}`,
  );
  await shot("01-export-dialog");

  // The progress is caught as the events come; the outcome ends it.
  await driver.script(
    "window.__exportEvents = []; window.bfx.listen('export', e => window.__exportEvents.push(e.type));",
  );
  await driver.click("#export-start");
  await driver.waitFor(
    "the progress or the outcome",
    "return !!document.querySelector('#export-progress, #export-outcome')",
  );
  await shot("02-export-progress");
  await driver.waitFor("the outcome", "return !!document.querySelector('#export-outcome')", { timeout: 60_000 });
  assert.equal(await driver.script("return document.querySelector('#export-outcome').dataset.written"), String(PICKS));
  assert.equal(await driver.script("return window.__exportEvents[window.__exportEvents.length - 1]"), "finished");
  await shot("03-export-outcome");

  const written = readdirSync(join(home, "Exports")).sort();
  assert.deepEqual(written, ["Gala_001.jpg", "Gala_002.jpg", "Gala_003.jpg"]);
  for (const name of written) {
    const file = join(home, "Exports", name);
    assert.ok(statSync(file).size > 5_000, `${name} holds a picture`);
    const facts = exif(file);
    assert.equal(Math.max(facts.ImageWidth, facts.ImageHeight), 800, `${name} has the long edge asked for`);
    assert.equal(facts.Make, "NIKON CORPORATION", `${name} keeps the camera`);
    assert.equal(facts.Model, "NIKON Z 6_2");
  }
  // The settings are remembered for the next export.
  const remembered = (await call("get_export_preferences")).ok;
  assert.equal(remembered.jpeg.watermark.text, "© Ana Foto");
  assert.equal(remembered.destination, join(home, "Exports"));
  await driver.click("#export-close");
  await driver.waitFor("the dialog closed", "return !document.querySelector('#export-dialog')");
});

test("a copy of originals says which photos lose their edits, with one click to rendered copies, in both languages", async () => {
  const picks = await driver.ok("query_photo_ids", {
    projectId: 1,
    query: { section: "picks", sort: "fileName", descending: false, filter: {} },
  });
  await driver.ok("save_develop", { projectId: 1, photoIds: [picks[0]], develop: { exposure: 0.6 }, keepCrop: false });
  const open = async () => {
    await driver.keys([Keys.Control, "e"]);
    await driver.waitFor("the export dialog", "return !!document.querySelector('#export-dialog')");
    await driver.waitFor(
      "the picks counted",
      `return document.querySelector('#export-count')?.dataset.count === '${PICKS}'`,
    );
  };
  const close = async () => {
    await driver.keys(Keys.Escape);
    await driver.waitFor("closed", "return !document.querySelector('#export-dialog')");
  };
  const edited = "return document.querySelector('#export-edited span')?.textContent ?? null";
  await open();
  // The last export's choice stands (rendered pictures keep the edits): nothing to say.
  assert.equal(await driver.script("return document.querySelector('#export-rendered').classList.contains('on')"), true);
  assert.equal(await driver.script(edited), null);
  await driver.click("#export-originals");
  await driver.waitFor("the edits said", "return !!document.querySelector('#export-edited')");
  assert.equal(
    await driver.script(edited),
    `1 of the ${PICKS} photos is edited; the originals are copied without the edits`,
  );
  await shot("03b-export-edited");
  await driver.click("#export-edited-render");
  await driver.waitFor(
    "rendered pictures chosen",
    "return document.querySelector('#export-rendered').classList.contains('on') && !document.querySelector('#export-edited')",
  );
  await close();

  await driver.switchLanguage("id");
  await open();
  await driver.click("#export-originals");
  await driver.waitFor("the edits said", "return !!document.querySelector('#export-edited')");
  assert.equal(await driver.script(edited), `1 dari ${PICKS} foto telah diedit; file asli disalin tanpa hasil edit`);
  assert.equal(
    await driver.script("return document.querySelector('#export-edited-render').textContent"),
    "Ekspor gambar hasil render",
  );
  await shot("03c-export-edited-id");
  await close();
  await driver.switchLanguage("en");
  // Opening and closing the dialog leaves the remembered choice as it was.
  assert.equal((await driver.ok("get_export_preferences")).format, "jpeg");
});

test("a folder given as a card is ingested with a backup, the card is safe to format and the project opens", async () => {
  await driver.keys([Keys.Control, Keys.Shift, "k"]);
  await driver.waitFor("the ingest dialog", "return !!document.querySelector('#ingest-dialog')");
  await driver.waitFor(
    "the card listed",
    "return document.querySelector('#ingest-sources [data-card=\"1\"]') !== null",
  );
  await driver.waitFor("the preview by day", "return document.querySelector('#ingest-preview')?.dataset.days === '2'");
  assert.equal(await driver.script("return document.querySelector('#ingest-totals').dataset.photos"), "4");
  await driver.type("#ingest-job", "Gala");
  await driver.click("#ingest-job-folder");
  await driver.click("#ingest-rename");
  await driver.waitFor(
    "the example path",
    "return document.querySelector('#ingest-example')?.textContent === 'Gala/2026-06-14/2026-06-14_Gala_0001.jpg'",
  );
  // The second day's folder gets a name of its own.
  await driver.waitFor(
    "the day's folder field",
    "return !!document.querySelector('#ingest-preview tr[data-date=\"2026-06-15\"] input.field')",
  );
  await driver.type('#ingest-preview tr[data-date="2026-06-15"] input.field', "Reception");
  await driver.click("#ingest-choose-destination");
  await answerChooser("Choose the destination folder", join(home, "Photos"));
  await driver.click("#ingest-choose-backup");
  await answerChooser("Choose the backup folder", join(home, "Backup"));
  await driver.waitFor(
    "the free space of both",
    "return !!document.querySelector('#ingest-destination-space') && !!document.querySelector('#ingest-backup-space')",
  );
  await driver.waitFor("ready to copy", "return document.querySelector('#ingest-start')?.disabled === false");
  await shot("04-ingest-dialog");

  await driver.click("#ingest-start");
  await driver.waitFor("the outcome", "return !!document.querySelector('#ingest-outcome')", { timeout: 60_000 });
  await driver.waitFor("the card's status", "return !!document.querySelector('#ingest-card-status')");
  assert.equal(
    await driver.script("return document.querySelector('#ingest-card-status').textContent"),
    "Safe to format",
  );
  assert.equal(await driver.script("return document.querySelector('#ingest-outcome').dataset.copied"), "4");
  // The outcome says where the copies went.
  assert.equal(
    await driver.script("return document.querySelector('#ingest-outcome-destination').textContent"),
    `To: ${join(home, "Photos")}`,
  );
  assert.equal(
    await driver.script("return document.querySelector('#ingest-outcome-backup').textContent"),
    `Backup: ${join(home, "Backup")}`,
  );
  for (const root of ["Photos", "Backup"]) {
    assert.deepEqual(readdirSync(join(home, root, "Gala", "2026-06-14")).sort(), [
      "2026-06-14_Gala_0001.jpg",
      "2026-06-14_Gala_0002.jpg",
      "2026-06-14_Gala_0003.jpg",
    ]);
    assert.deepEqual(readdirSync(join(home, root, "Gala", "Reception")), ["2026-06-15_Gala_0004.jpg"]);
  }
  // The new project opened behind the dialog.
  await driver.waitFor("the ingested project", "return document.querySelector('.crumb')?.textContent.includes('Gala')");
  await shot("05-ingest-done");
  await driver.click("#ingest-close");
  await driver.waitFor("the dialog closed", "return !document.querySelector('#ingest-dialog')");
});

test("the dialogs and the privacy panel speak Indonesian", async () => {
  await driver.click("#settings-button");
  await driver.waitFor("the privacy panel", "return !!document.querySelector('#privacy-panel #face-data-summary')");
  await driver.click("#lang-id");
  await driver.waitFor("Indonesian", "return document.querySelector('#privacy-panel h3')?.textContent === 'Privasi'");
  assert.match(
    await driver.script("return document.querySelector('#withheld-count').textContent"),
    /Tidak ada foto yang ditahan/,
  );
  await shot("06-privacy-id");
  await driver.keys(Keys.Escape);
  await driver.waitFor("the preferences closed", "return !document.querySelector('#preferences')");
  await driver.keys([Keys.Control, "e"]);
  await driver.waitFor(
    "the export dialog",
    "return document.querySelector('#export-dialog h2')?.textContent === 'Ekspor'",
  );
  // The ingested project has no picks yet: the photos in view go. The heading
  // shows before the form has its photos counted.
  await driver.waitFor("the scope", "return !!document.querySelector('#export-scope')");
  await driver.script(
    `const s = document.querySelector('#export-scope');
     s.value = 'query'; s.dispatchEvent(new Event('change', {bubbles: true}));`,
  );
  await driver.waitFor("the preview", "return document.querySelector('#export-preview')?.complete === true");
  await shot("07-export-dialog-id");
  await driver.keys(Keys.Escape);
  await driver.waitFor("closed", "return !document.querySelector('#export-dialog')");
  await driver.keys([Keys.Control, Keys.Shift, "k"]);
  await driver.waitFor(
    "the ingest dialog",
    "return document.querySelector('#ingest-dialog h2')?.textContent === 'Ingest dari Kartu'",
  );
  await driver.waitFor("the preview by day", "return !!document.querySelector('#ingest-preview .ingest-days')");
  await shot("08-ingest-dialog-id");
  await driver.keys(Keys.Escape);
  await driver.waitFor("closed", "return !document.querySelector('#ingest-dialog')");
});
