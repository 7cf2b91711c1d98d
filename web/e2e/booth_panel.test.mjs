// End to end in the real program: the operator panel's device choices and
// Drive group folders, and the template library's picture and exchange
// dialogs. An event is made from the keyboard with the simulated tethered
// camera (the Sony driver says why it cannot work here); while it runs the
// guest screen opens on the display chosen beside its button, which the
// program then remembers; the event log's finished sessions are offered for
// a Drive group folder, whose refusals stay in the dialog (a build without a
// Google client ends there with its own message); a user template takes a
// background picture and is exported and imported through the system's
// dialogs. English and Indonesian; screenshots in E2E_OUT.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { answerFileDialog } from "./fixtures-dialogs.mjs";
import { makePhotos, rgbaPng } from "./fixtures.mjs";
import { Keys, startProgram } from "./webdriver.mjs";

const OUT = join(process.env.E2E_OUT ?? join(tmpdir(), "bfx-e2e"), "booth-panel");
const DATA = ".local/share/app.brimcott.framesift";

let home;
let driver;
const log = [];

async function shot(name) {
  mkdirSync(OUT, { recursive: true });
  writeFileSync(join(OUT, `${name}.png`), await driver.drawnScreenshot());
}

const text = (css, wanted) =>
  `return document.querySelector(${JSON.stringify(css)})?.textContent.trim() === ${JSON.stringify(wanted)}`;
const textOf = (css) =>
  driver.script(`return document.querySelector(${JSON.stringify(css)})?.textContent.trim() ?? null`);
const toast = (wanted) =>
  `return [...document.querySelectorAll('.toast')].some(t => t.textContent.includes(${JSON.stringify(wanted)}))`;
const settle = () => driver.settle();

// The focus moved with Tab until it reaches `css`, as the keyboard gets there.
async function tabTo(css) {
  for (let i = 0; i < 80; i++) {
    if (await driver.script(`return document.activeElement?.matches(${JSON.stringify(css)}) ?? false`)) return;
    await driver.keys(Keys.Tab);
  }
  assert.fail(`Tab never reached ${css}`);
}

async function openView() {
  await driver.script("document.activeElement?.blur()");
  await driver.keys([Keys.Control, Keys.Shift, "b"]);
  await driver.waitFor(
    "the booth view",
    "return !!document.querySelector('#booth-view #booth-detail, #booth-view #booth-empty')",
  );
  await settle();
}

async function closeView() {
  await driver.script("document.querySelector('#booth-view').focus()");
  await driver.keys(Keys.Escape);
  await driver.waitFor("the view closed", "return !document.querySelector('#booth-view')");
}

const viewKeys = async (...keys) => {
  await driver.script("document.querySelector('#booth-view').focus()");
  await settle();
  await driver.keys(...keys);
};

before(async () => {
  home = mkdtempSync(join(tmpdir(), "bfx-e2e-booth-panel-"));
  driver = await startProgram(home, {
    env: { BFX_SIMULATED_CAMERA: "1" },
    log: (line) => log.push(line),
    shot,
    size: { width: 1480, height: 960 },
  });
});

after(async () => {
  if (process.env.E2E_LOG) writeFileSync(process.env.E2E_LOG, log.join(""));
  await driver?.quit();
  if (home) rmSync(home, { recursive: true, force: true });
});

test("an event shoots with the tethered camera chosen from the drivers' list, in both languages", async () => {
  await openView();
  await viewKeys("n");
  await driver.waitFor("the dialog", "return document.activeElement?.id === 'booth-name'");
  await driver.keys(..."Camera Party");
  // The keyboard reaches the source's buttons and the camera list.
  await tabTo("#source-camera");
  await driver.keys(Keys.Space);
  await driver.waitFor(
    "the cameras listed, the first chosen",
    "const s = document.querySelector('#booth-camera-choice'); return s && !s.disabled && s.options.length === 2",
  );
  const options = await driver.script(
    "return [...document.querySelectorAll('#booth-camera-choice option')].map(o => o.textContent)",
  );
  assert.deepEqual(options, [
    "The first camera found · Simulated camera (development)",
    "Simulated camera · Simulated camera (development)",
  ]);
  const notes = await textOf("#booth-camera-notes");
  assert.match(notes, /^Sony \(PC Remote over USB\): /, "the Sony driver says why it cannot work here");
  await tabTo("#booth-camera-choice");
  await driver.choose("#booth-camera-choice", JSON.stringify(["simulated", "sim-1"]));
  await tabTo("#booth-camera-look");
  await driver.keys(Keys.Space);
  await settle();
  await driver.waitFor("the list again", "return !document.querySelector('#booth-camera-look').disabled");
  assert.equal(
    await driver.script("return document.querySelector('#booth-camera-choice').value"),
    JSON.stringify(["simulated", "sim-1"]),
    "looking again keeps the choice",
  );
  await shot("01-camera");
  await driver.script("document.querySelector('#booth-name').focus()");
  await driver.keys(Keys.Enter);
  await driver.waitFor("the dialog closed", "return !document.querySelector('#booth-event-dialog')");
  const [event] = await driver.ok("list_booth_events");
  assert.deepEqual(event.settings.source, {
    kind: "camera",
    driver: "simulated",
    cameraId: "sim-1",
    model: "Simulated camera",
  });

  await closeView();
  await driver.switchLanguage("id");
  await openView();
  await viewKeys("e");
  await driver.waitFor(
    "the event's camera chosen",
    `const s = document.querySelector('#booth-camera-choice'); return s && s.value === ${JSON.stringify(JSON.stringify(["simulated", "sim-1"]))} && !s.disabled`,
  );
  assert.equal(await textOf("#source-camera"), "Kamera tethered");
  assert.equal(
    await driver.script("return document.querySelector('#booth-camera-choice option').textContent"),
    "Kamera pertama yang ditemukan · Kamera simulasi (pengembangan)",
  );
  assert.match(await textOf("#booth-camera-notes"), /^Sony \(PC Remote lewat USB\): /);
  await shot("02-camera-id");
  await driver.keys(Keys.Escape);
  await driver.waitFor("the dialog closed", "return !document.querySelector('#booth-event-dialog')");
  await closeView();
  await driver.switchLanguage("en");
});

test("the guest screen opens on the display chosen beside its button, and the program remembers it", async () => {
  const displays = await driver.ok("list_displays");
  assert.equal(displays.length, 1, "Xvfb gives one display");
  const [only] = displays;
  assert.equal(only.hasMainWindow, true);
  // Without RandR (as this test's X server is started) the display has no
  // name: its id is its position and the program names it in the language.
  const unnamed = /^\d+,\d+$/.test(only.id);
  if (unnamed) assert.deepEqual([only.id, only.name], ["0,0", "Display"]);
  await openView();
  await viewKeys("g");
  await driver.waitFor(
    "the chooser",
    "return document.querySelectorAll('#booth-running #booth-guest-display option').length === 1",
  );
  // Nothing remembered yet: the chooser stands on the display the program would take.
  assert.equal(await driver.script("return document.querySelector('#booth-guest-display').value"), only.id);
  assert.equal(
    await textOf("#booth-guest-display option"),
    `${only.name} · ${only.width} × ${only.height} · this window's display`,
  );
  assert.equal((await driver.ok("booth_preferences")).display, null);
  await shot("03-display");
  // The chooser and the button are reached by the keyboard.
  await driver.script("document.querySelector('#booth-view').focus()");
  await tabTo("#booth-guest-display");
  await tabTo("#booth-guest-open");
  await driver.keys(Keys.Enter);
  await driver.waitFor("the guest screen open", "return !!document.querySelector('#booth-guest-close')");
  assert.equal((await driver.ok("booth_preferences")).display, only.id);
  assert.equal((await driver.cmd("GET", "/window/handles")).length, 2);
  await viewKeys([Keys.Shift, "O"]);
  await driver.waitFor("the guest screen closed", "return !!document.querySelector('#booth-guest-open')");
  await closeView();

  await driver.switchLanguage("id");
  await openView();
  await driver.waitFor(
    "the chooser on the remembered display",
    `return document.querySelector('#booth-guest-display')?.value === ${JSON.stringify(only.id)}`,
  );
  assert.equal(
    await textOf("#booth-guest-display option"),
    `${unnamed ? "Layar" : only.name} · ${only.width} × ${only.height} · layar jendela ini`,
  );
  assert.equal(
    await driver.script("return document.querySelector('#booth-guest-display').getAttribute('aria-label')"),
    "Layar untuk layar tamu",
  );
  await shot("04-display-id");
  await viewKeys("t");
  await driver.waitFor(
    "the question",
    "return document.activeElement?.matches('.scrim .dialog button[type=submit]') ?? false",
  );
  await driver.keys(Keys.Enter);
  await driver.waitFor("the event stopped", "return !document.querySelector('#booth-running')");
  await closeView();
  await driver.switchLanguage("en");
});

// Two finished sessions of `event` (one whose photo was since deleted) and a
// third of another event, written as the booth writes them.
function seedSessions(event, other) {
  const folder = (e) => join(e.folder, "composites");
  const work = join(home, "made");
  makePhotos(work, 2);
  mkdirSync(folder(event), { recursive: true });
  mkdirSync(folder(other), { recursive: true });
  copyFileSync(join(work, "DSC_1001.jpg"), join(folder(event), "session-1.jpg"));
  copyFileSync(join(work, "DSC_1002.jpg"), join(folder(other), "session-1.jpg"));
  const at = 1766140000000;
  const row = (e, number, token, photo) =>
    `(${e.id}, ${number}, '${token.repeat(32)}', 'saved', ${at + number * 60000}, ${at + number * 60000 + 30000}, '[]', '${photo}', 0)`;
  execFileSync("sqlite3", [join(home, DATA, "catalog.db")], {
    input: `PRAGMA busy_timeout = 5000;
      INSERT INTO booth_sessions (event_id, number, token, status, started_at, finished_at, photos_json, composite_path, print_count)
        VALUES ${row(event, 1, "a", join(folder(event), "session-1.jpg"))},
               ${row(event, 2, "b", join(folder(event), "session-2-gone.jpg"))},
               ${row(other, 1, "c", join(folder(other), "session-1.jpg"))};`,
  });
}

// The message a command fails with ("" when it succeeds).
const failure = (command, args) =>
  driver.asyncScript(
    `const done = arguments[arguments.length - 1];
     window.bfx.invoke(arguments[0], arguments[1]).then(() => done(""), e => done(String(e && e.message || e)));`,
    command,
    args,
  );

const sessionIds = () =>
  driver.script(
    "return [...document.querySelectorAll('#booth-log .booth-session')].map(s => [s.querySelector('.booth-session-number').textContent, Number(s.dataset.sessionId)])",
  );

// Types a folder name into the open dialog and sends it with Enter; the refusal shown is returned.
async function refusal(name, previous) {
  await driver.script("const f = document.querySelector('#booth-group-name'); f.focus(); f.select()");
  await driver.keys(...name);
  await driver.keys(Keys.Enter);
  return driver.waitFor(
    `the refusal of “${name}”`,
    `const p = document.querySelector('#booth-group-problem')?.textContent.trim(); return p && p !== ${JSON.stringify(previous ?? "")} ? p : null`,
  );
}

test("a Drive group folder of the chosen sessions: its refusals stay in the dialog, in both languages", async () => {
  const other = await driver.ok("create_booth_event", {
    name: "Second Party",
    date: "2026-12-20",
    settings: { source: { kind: "webcam", deviceId: null, deviceLabel: null } },
  });
  const [event] = (await driver.ok("list_booth_events")).filter((e) => e.name === "Camera Party");
  seedSessions(event, other);
  await openView();
  await driver.waitFor("both events", "return document.querySelectorAll('.booth-event-row').length === 2");
  // Camera Party to the cursor.
  for (let i = 0; i < 3 && (await textOf("#booth-title")) !== "Camera Party"; i++) await viewKeys(Keys.ArrowDown);
  await driver.waitFor(
    "its two sessions",
    "return document.querySelectorAll('#booth-log .booth-session').length === 2",
  );
  const ids = new Map(await sessionIds());
  assert.equal(await driver.script("return document.querySelector('#booth-group-open').disabled"), true);

  // Only the session whose photo is gone: nothing to upload.
  await driver.click(`#booth-log .booth-session[data-session-id="${ids.get("#2")}"] input`);
  await viewKeys("u");
  await driver.waitFor(
    "the dialog, its name field focused",
    "return document.activeElement?.id === 'booth-group-name'",
  );
  // Without a Google client the folders already there cannot be listed; the dialog says why and goes on.
  const folders = await driver.waitFor(
    "the folder list's answer",
    "return document.querySelector('#booth-group-folders-problem')?.textContent ?? null",
  );
  assert.match(folders, /^The folders already there cannot be listed: /);
  assert.equal(
    await textOf("#booth-group-count"),
    "The final photos of 1 session go into a folder of this name inside the event's Drive folder.",
  );
  assert.equal(await refusal(".x"), "A folder name can't start with a dot or contain / \\ or :.");
  assert.equal(
    await refusal("Table 5", "A folder name can't start with a dot or contain / \\ or :."),
    "These sessions have no photo to share.",
  );
  await shot("05-group-refused");
  await driver.keys(Keys.Escape);
  await driver.waitFor("the dialog closed", "return !document.querySelector('#booth-group-upload')");

  // Both sessions: the build's own Drive answer, shown as it comes.
  await viewKeys("a");
  await driver.waitFor(
    "the finished sessions chosen",
    "return document.querySelectorAll('#booth-log input:checked').length === 2",
  );
  await driver.click("#booth-group-open");
  await driver.waitFor("the dialog", "return document.activeElement?.id === 'booth-group-name'");
  const direct = await failure("booth_drive_folder_upload", { sessionIds: [...ids.values()], name: "Table 5" });
  // A build without a Google client says so; one with a client asks for the event's destination first.
  assert.ok(
    [
      "Google Drive is not set up in this build of Movra.",
      "Choose where this event's photos go in Google Drive first (the account and the folder).",
    ].includes(direct),
    direct,
  );
  assert.equal(await refusal("Table 5"), direct);
  assert.equal(await driver.script("return !!document.querySelector('#booth-group-progress')"), false);
  await shot("06-group-drive");
  await driver.keys(Keys.Escape);
  await driver.waitFor("the dialog closed", "return !document.querySelector('#booth-group-upload')");
  // Sessions of two events cannot come from one event's log; the command refuses them all the same.
  const [otherSession] = JSON.parse(
    execFileSync(
      "sqlite3",
      ["-json", join(home, DATA, "catalog.db"), `SELECT id FROM booth_sessions WHERE event_id = ${other.id}`],
      {
        encoding: "utf8",
      },
    ),
  );
  const mixed = await failure("booth_drive_folder_upload", {
    sessionIds: [ids.get("#1"), otherSession.id],
    name: "Table 5",
  });
  assert.equal(mixed, "These sessions belong to different events. Choose sessions of one event.");
  await closeView();

  await driver.switchLanguage("id");
  await openView();
  for (let i = 0; i < 3 && (await textOf("#booth-title")) !== "Camera Party"; i++) await viewKeys(Keys.ArrowDown);
  await driver.waitFor("its sessions", "return document.querySelectorAll('#booth-log .booth-session').length === 2");
  await viewKeys("a");
  await viewKeys("u");
  await driver.waitFor("the dialog", "return document.activeElement?.id === 'booth-group-name'");
  assert.equal(await textOf("#booth-group-upload h2"), "Unggah ke folder Drive");
  assert.equal(await refusal("a/b"), "Nama folder tidak boleh diawali titik atau berisi / \\ atau :.");
  await shot("07-group-id");
  await driver.keys(Keys.Escape);
  await driver.waitFor("the dialog closed", "return !document.querySelector('#booth-group-upload')");
  const mixedId = await failure("booth_drive_folder_upload", {
    sessionIds: [ids.get("#1"), otherSession.id],
    name: "Meja 5",
  });
  assert.equal(mixedId, "Sesi-sesi ini berasal dari acara yang berbeda. Pilih sesi dari satu acara saja.");
  await closeView();
  await driver.switchLanguage("en");
});

async function openPanel() {
  await driver.script("document.activeElement?.blur()");
  await driver.keys([Keys.Control, Keys.Shift, "t"]);
  await driver.waitFor(
    "the template list with the keys",
    "return document.activeElement?.id === 'booth-template-list' && document.querySelectorAll('#booth-template-list [role=option]').length > 0",
  );
}

async function closePanel() {
  await driver.keys(Keys.Escape);
  await driver.waitFor("the panel closed", "return !document.querySelector('#booth-panel')");
}

test("a user template takes a background picture, and goes out and back in as an exchange file", async () => {
  const made = await driver.ok("create_booth_template", { name: "Party", size: "portrait4x6" });
  const picture = join(home, "backdrop.png");
  writeFileSync(
    picture,
    rgbaPng(60, 90, (x) => (x < 30 ? [200, 30, 30, 255] : [30, 30, 200, 255])),
  );
  const out = join(home, "Exchange");
  mkdirSync(out);

  await openPanel();
  await driver.keys(Keys.End);
  await driver.waitFor(
    "Party chosen",
    "return document.querySelector('#booth-template-list [aria-selected=true]')?.dataset.id === arguments[0]",
    {
      args: [made.id],
    },
  );
  const before = await driver.waitFor(
    "the picture",
    "const img = document.querySelector('#template-preview-img'); return img?.complete && document.querySelector('#template-preview').dataset.busy === 'false' ? img.src : null",
  );
  await tabTo("#booth-template-background");
  await driver.keys(Keys.Enter);
  await answerFileDialog("Choose a background image", picture);
  let stored = null;
  for (const end = Date.now() + 30_000; !stored && Date.now() < end; await settle()) {
    const listed = (await driver.ok("booth_templates")).find((e) => e.template.id === made.id).template;
    if (listed.background.kind === "image") stored = listed.background.path;
  }
  assert.match(
    stored,
    /\/booth-templates\/[^/]+\/[0-9a-f]{24}\.png$/,
    "stored beside the template, named by its content",
  );
  assert.ok(stored.startsWith(join(home, DATA, "booth-templates")));
  await driver.waitFor(
    "the template drawn again",
    "const img = document.querySelector('#template-preview-img'); return img?.complete && img.src !== arguments[0] && document.querySelector('#template-preview').dataset.busy === 'false'",
    { args: [before] },
  );
  await shot("08-background");

  // Written as the dialog's answer with the exchange extension added.
  await tabTo("#booth-template-export");
  await driver.keys(Keys.Enter);
  await answerFileDialog("Export template", join(out, "party"));
  await driver.waitFor("the export said", toast(`Saved ${join(out, "party.bfxtemplate")}`));
  const file = JSON.parse(readFileSync(join(out, "party.bfxtemplate"), "utf8"));
  assert.equal(file.template.name, "Party");
  assert.equal(Object.keys(file.images).length, 1, "the picture travels inside");

  await tabTo("#booth-template-import");
  await driver.keys(Keys.Enter);
  await answerFileDialog("Import a template", join(out, "party.bfxtemplate"));
  await driver.waitFor(
    "the import chosen",
    "return document.querySelector('#booth-template-list [aria-selected=true] .booth-template-name')?.textContent === 'Party (2)'",
  );
  const imported = (await driver.ok("booth_templates")).find((e) => e.template.name === "Party (2)").template;
  assert.notEqual(imported.id, made.id);
  assert.equal(imported.background.kind, "image");
  assert.ok(existsSync(imported.background.path));
  await shot("09-imported");
  await closePanel();

  // In Indonesian: the dialogs' titles, and the name the dialog never asked about is not replaced.
  await driver.switchLanguage("id");
  await openPanel();
  await driver.keys(Keys.End);
  await driver.waitFor(
    "Party (2) chosen",
    "return document.querySelector('#booth-template-list [aria-selected=true] .booth-template-name')?.textContent === 'Party (2)'",
  );
  const was = readFileSync(join(out, "party.bfxtemplate"));
  await tabTo("#booth-template-export");
  await driver.keys(Keys.Enter);
  // "party.json" would become the existing "party.bfxtemplate".
  await answerFileDialog("Ekspor template", join(out, "party.json"));
  await driver.waitFor(
    "the refusal",
    toast("party.bfxtemplate sudah ada. Pilih berkas itu di dialog untuk menggantinya."),
  );
  assert.deepEqual(readFileSync(join(out, "party.bfxtemplate")), was, "the existing file is left whole");
  await shot("10-export-refused-id");
  await closePanel();
  await driver.switchLanguage("en");
});
