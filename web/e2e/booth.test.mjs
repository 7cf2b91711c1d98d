// End to end in the real program: the operator makes a photobooth event from
// the keyboard (a hot folder and a logo through the system's dialogs, a
// refused Wi-Fi name fixed in place), sees refusals in the dialog in English
// and Indonesian with nothing stored, reads the event log of sessions the
// booth would have written (rows written here into the catalog), exports
// the finished sessions' photos twice (the second time beside the first,
// never over them), shows the event's folder, sets the operator PIN (its
// recovery code shown once), deletes the event, which keeps its folder
// and project, and places the next event's folder with "Change…". xdotool answers the dialogs; a session bus of the test's own
// hands the folder shown to a script. Screenshots stay in E2E_OUT.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import {
  copyFileSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { after, before, test } from "node:test";
import { answerChooser, answerFileDialog } from "./fixtures-dialogs.mjs";
import { makePhotos } from "./fixtures.mjs";
import { recordFolderOpens, sessionBus } from "./desktop.mjs";
import { Keys, startProgram } from "./webdriver.mjs";

const OUT = process.env.E2E_OUT ?? join(tmpdir(), "bfx-e2e");
const NAME = "Garden Party: Day 1";
const FOLDER_NAME = "2025-03-05 Garden Party- Day 1";

let home;
let work;
let bus;
let driver;

const opened = () => (existsSync(join(work, "opened.txt")) ? readFileSync(join(work, "opened.txt"), "utf8") : "");
const catalog = () => join(home, ".local/share/app.brimcott.framesift/catalog.db");
const eventFolder = () => join(home, "Pictures", "Movra Booth", FOLDER_NAME);

async function shot(name) {
  mkdirSync(OUT, { recursive: true });
  writeFileSync(join(OUT, `booth-${name}.png`), await driver.drawnScreenshot());
}

async function until(what, check, timeout = 20_000) {
  for (const end = Date.now() + timeout; Date.now() < end; await sleep(100)) {
    const value = check();
    if (value) return value;
  }
  throw new Error(`timed out waiting for ${what}`);
}

const toast = (text) =>
  `return [...document.querySelectorAll('.toast')].some(t => t.textContent === ${JSON.stringify(text)})`;
const problem = (text) =>
  `return document.querySelector('#booth-event-problem')?.textContent.trim() === ${JSON.stringify(text)}`;

// The field's text replaced by what the keyboard types.
async function retype(css, text) {
  await driver.script(`document.querySelector(${JSON.stringify(css)}).select()`);
  await driver.type(css, text);
}

async function openView() {
  await driver.keys([Keys.Control, Keys.Shift, "b"]);
  await driver.waitFor(
    "the booth view, its list read",
    "return !!document.querySelector('#booth-view #booth-detail, #booth-view #booth-empty')",
  );
}

async function closeView() {
  await driver.script("document.querySelector('#booth-view').focus()");
  await driver.keys(Keys.Escape);
  await driver.waitFor("the view closed", "return !document.querySelector('#booth-view')");
}

before(async () => {
  home = mkdtempSync(join(tmpdir(), "bfx-e2e-booth-"));
  work = join(home, "work");
  mkdirSync(work);
  mkdirSync(join(home, "hot"));
  copyFileSync("/usr/share/pixmaps/debian-logo.png", join(home, "logo.png"));
  // A session bus without a file manager: the folder shown goes to the desktop's opener, a script here.
  let address;
  ({ bus, address } = await sessionBus());
  recordFolderOpens(home, join(work, "open-folder"), join(work, "opened.txt"));

  driver = await startProgram(home, {
    env: { DBUS_SESSION_BUS_ADDRESS: address },
    shot,
    size: { width: 1480, height: 960 },
  });
});

after(async () => {
  await driver?.quit();
  bus?.kill();
  if (home) rmSync(home, { recursive: true, force: true });
});

test("an event made from the keyboard gets its folder, its project and every setting", async () => {
  await openView();
  await driver.waitFor("no events yet", "return !!document.querySelector('#booth-empty')");
  await driver.keys("n");
  await driver.waitFor(
    "the dialog, its name field focused",
    "return document.activeElement?.id === 'booth-name' && document.querySelectorAll('#booth-template option').length === 5",
  );
  assert.equal(
    await driver.script("return document.querySelector('#booth-location').textContent"),
    join(home, "Pictures", "Movra Booth"),
  );
  await driver.type("#booth-name", `  ${NAME} `);
  await retype("#booth-date", " 2025-03-05 ");
  await driver.choose("#booth-template", "4r-3up");
  await driver.click("#booth-choice-strip-3");
  await driver.script("document.querySelector('#booth-blink').focus()");
  await driver.keys(Keys.Space);
  await driver.script("document.querySelector('#booth-kiosk').focus()");
  await driver.keys(Keys.Space);
  await driver.click("#source-hot");
  await driver.click("#booth-hot-choose");
  await answerChooser("Choose the hot folder", join(home, "hot"));
  await driver.waitFor(
    "the hot folder",
    `return document.querySelector('#booth-hot-folder')?.textContent === ${JSON.stringify(join(home, "hot"))}`,
  );
  await driver.click("#booth-logo-choose");
  await answerFileDialog("Choose a PNG logo", join(home, "logo.png"));
  await driver.waitFor(
    "the logo",
    `return document.querySelector('#booth-logo')?.textContent === ${JSON.stringify(join(home, "logo.png"))}`,
  );
  await driver.click("#booth-download");
  await driver.type("#booth-wifi-name", "w".repeat(33));
  await driver.keys(Keys.Enter);
  await driver.waitFor("the Wi-Fi refusal", problem("a Wi-Fi name is at most 32 characters"));
  assert.deepEqual(await driver.ok("list_booth_events"), []);
  await shot("01-refused-wifi");
  await retype("#booth-wifi-name", "Garden");
  await driver.keys(Keys.Enter);
  await driver.waitFor(
    "the event listed",
    "return document.querySelectorAll('#booth-event-list .booth-event-row').length === 1",
  );
  await driver.waitFor(
    "its facts",
    "return /^2025-03-05 · 0 sessions · 0 photos · 0 prints · 0 runs$/.test(document.querySelector('#booth-facts').textContent)",
  );
  await driver.waitFor("no sessions", "return !!document.querySelector('#booth-log-empty')");
  const [event] = await driver.ok("list_booth_events");
  assert.equal(event.name, NAME);
  assert.equal(event.date, "2025-03-05");
  assert.equal(event.folder, eventFolder());
  assert.equal(await driver.script("return document.querySelector('#booth-folder').textContent"), eventFolder());
  assert.deepEqual(event.settings, {
    template: "4r-3up",
    templates: ["4r-3up", "strip-3"],
    shots: 3,
    countdown: 3,
    blinkCheck: "warn",
    source: { kind: "hotFolder", path: join(home, "hot"), timeoutSeconds: 30 },
    output: { mode: "save", printer: null, copies: 1 },
    download: { enabled: true, via: "wifi", wifiName: "Garden", wifiPassword: null },
    drive: { account: null, place: null },
    kiosk: true,
    logoPath: join(home, "logo.png"),
  });
  for (const sub of ["originals", "composites", "prints"]) assert.ok(existsSync(join(eventFolder(), sub)), sub);
  const projects = await driver.ok("list_projects");
  assert.deepEqual(
    projects.map((p) => [p.id, p.name]),
    [[event.projectId, `${NAME} · Photobooth`]],
  );
  // The template list names the event as the user of its template.
  const templates = await driver.ok("booth_templates");
  assert.deepEqual(templates.find((e) => e.template.id === "4r-3up").usedBy, [NAME]);
  await shot("02-event-en");
});

test("refusals stay in the dialog in both languages and change nothing", async () => {
  const before = (await driver.ok("list_booth_events"))[0];
  for (const lang of ["en", "id"]) {
    if (lang === "id") {
      await closeView();
      await driver.switchLanguage("id");
      await openView();
      await driver.waitFor(
        "the view in Indonesian",
        "return document.querySelector('#booth-view h2')?.textContent === 'Acara photobooth' && !!document.querySelector('#booth-detail')",
      );
    }
    await driver.keys("e");
    await driver.waitFor(
      "the edit dialog",
      `return document.querySelector('#booth-name')?.value === ${JSON.stringify(NAME)} && document.querySelector('#booth-hot-folder')?.textContent === ${JSON.stringify(join(home, "hot"))}`,
    );
    await driver.choose("#booth-output", "print");
    await driver.waitFor("the printer field", "return !!document.querySelector('#booth-printer')");
    await driver.click("#booth-event-save");
    await driver.waitFor(
      "the printer refusal",
      problem(
        lang === "en" ? "choose a printer, or save print files only" : "pilih printer, atau simpan file cetak saja",
      ),
    );
    // The settings are checked first: back to saving print files, then a name of blanks.
    await driver.choose("#booth-output", "save");
    await retype("#booth-name", " ");
    await driver.keys(Keys.Enter);
    await driver.waitFor(
      "the name refusal",
      problem(lang === "en" ? "the event needs a name" : "acara memerlukan nama"),
    );
    await retype("#booth-name", NAME);
    await retype("#booth-date", "5/3/2025");
    await driver.keys(Keys.Enter);
    await driver.waitFor(
      "the date refusal",
      problem(lang === "en" ? "“5/3/2025” is not a date (YYYY-MM-DD)" : "“5/3/2025” bukan tanggal (YYYY-MM-DD)"),
    );
    await shot(`03-refused-${lang}`);
    await driver.keys(Keys.Escape);
    await driver.waitFor("the dialog closed", "return !document.querySelector('#booth-event-dialog')");
    assert.deepEqual((await driver.ok("list_booth_events"))[0], before);
  }
  await shot("04-event-id");
  await closeView();
  await driver.switchLanguage("en");
  await openView();
  // A change that keeps the stored hot folder and logo passes.
  await driver.keys("e");
  await driver.waitFor(
    "the edit dialog",
    `return document.querySelector('#booth-name')?.value === ${JSON.stringify(NAME)}`,
  );
  await driver.choose("#booth-countdown", "5");
  // Enter on an open list chooses in it; from a text field it saves.
  await driver.script("document.querySelector('#booth-name').focus()");
  await driver.keys(Keys.Enter);
  await driver.waitFor("saved", toast("Event saved"));
  await driver.waitFor("the dialog closed", "return !document.querySelector('#booth-event-dialog')");
  const after = (await driver.ok("list_booth_events"))[0];
  assert.equal(after.settings.countdown, 5);
  assert.deepEqual({ ...after.settings, countdown: 3 }, before.settings);
});

test("the event log lists the booth's sessions, and their photos are exported beside earlier ones", async () => {
  const [event] = await driver.ok("list_booth_events");
  const composites = join(eventFolder(), "composites");
  makePhotos(join(work, "made"), 2);
  copyFileSync(join(work, "made", "DSC_1001.jpg"), join(composites, "session-5.jpg"));
  copyFileSync(join(work, "made", "DSC_1002.jpg"), join(composites, "session-6.jpg"));
  const at = 1741150000000;
  execFileSync("sqlite3", [catalog()], {
    input: `PRAGMA busy_timeout = 5000;
      INSERT INTO booth_runs (event_id, started_at, ended_at, last_seen) VALUES (${event.id}, ${at}, ${at + 3600000}, ${at + 3600000});
      INSERT INTO booth_sessions (event_id, number, token, status, started_at, finished_at, photos_json, composite_path, print_count)
        VALUES (${event.id}, 4, '${"a".repeat(32)}', 'cancelled', ${at + 60000}, ${at + 70000}, '[]', NULL, 0),
               (${event.id}, 5, '${"b".repeat(32)}', 'saved', ${at + 120000}, ${at + 150000}, '[]', '${join(composites, "session-5.jpg")}', 1),
               (${event.id}, 6, '${"c".repeat(32)}', 'saved', ${at + 240000}, ${at + 270000}, '[]', '${join(composites, "session-6.jpg")}', 0);
      UPDATE booth_events SET last_run_at = ${at} WHERE id = ${event.id};`,
  });
  await closeView();
  await openView();
  await driver.waitFor(
    "the run and its sessions, newest first",
    "return [...document.querySelectorAll('#booth-log .booth-session')].map(s => s.querySelector('.booth-session-number').textContent + ' ' + s.querySelector('.pill').textContent).join() === '#6 Saved,#5 Saved,#4 Cancelled'",
  );
  // The list's counters and last run, as the catalog gives them.
  const [counted] = await driver.ok("list_booth_events");
  assert.deepEqual(counted.counters, { sessions: 2, photos: 0, prints: 1, runs: 1, runMs: 3600000 });
  // The page's own calendar text for that time.
  const shown = await driver.script(
    "return new Date(arguments[0]).toLocaleString('en-US', { dateStyle: 'medium', timeStyle: 'short' })",
    at,
  );
  await driver.waitFor(
    "the row's counters and last run",
    `return document.querySelector('.booth-event-row .booth-counters').textContent === '2 sessions · 0 photos · 1 print · 1 run · 1 h'
       && document.querySelector('.booth-event-row .booth-row-run').textContent === ${JSON.stringify(`Last run ${shown}`)}`,
  );
  assert.equal(
    await driver.script(
      "return document.querySelector('#booth-log .booth-session[data-status=cancelled] input').disabled",
    ),
    true,
  );
  await driver.keys("a");
  await driver.waitFor(
    "two chosen",
    "return document.querySelector('#booth-export').textContent === 'Export 2 composites…'",
  );
  await shot("05-log-en");
  const out = join(home, "Exported");
  mkdirSync(out);
  for (const round of [1, 2]) {
    await driver.keys("x");
    await answerChooser("Export the photos to", out);
    await driver.waitFor(`round ${round} exported`, toast(`2 composites exported to ${out}`));
    await driver.script("document.querySelectorAll('.toast').forEach(t => t.remove())");
  }
  assert.deepEqual(readdirSync(out).sort(), [
    "Garden Party- Day 1 0005 (2).jpg",
    "Garden Party- Day 1 0005.jpg",
    "Garden Party- Day 1 0006 (2).jpg",
    "Garden Party- Day 1 0006.jpg",
  ]);
  assert.deepEqual(
    readFileSync(join(out, "Garden Party- Day 1 0005.jpg")),
    readFileSync(join(composites, "session-5.jpg")),
  );
  // The folder shown is the event's.
  await driver.keys("r");
  await until("the event folder shown", () => opened().includes(eventFolder()));
});

test("the operator PIN is refused unless 4 to 8 digits, and its recovery code shows once", async () => {
  await driver.keys("p");
  await driver.waitFor(
    "the preferences, no PIN",
    "return document.activeElement?.id === 'booth-pin' && /^No PIN is set/.test(document.querySelector('#booth-pin-state').textContent)",
  );
  await driver.type("#booth-pin", "12a4");
  await driver.keys(Keys.Enter);
  await driver.waitFor(
    "the PIN refusal",
    "return document.querySelector('#booth-prefs-problem')?.textContent.trim() === 'The PIN must be 4 to 8 digits.'",
  );
  await retype("#booth-pin", " 246810 ");
  await driver.keys(Keys.Enter);
  await driver.waitFor(
    "the recovery code",
    "return /^\\d{4}-\\d{4}-\\d{4}$/.test(document.querySelector('#booth-recovery-code')?.textContent ?? '') && document.activeElement?.id === 'booth-recovery-done'",
  );
  const first = await driver.script("return document.querySelector('#booth-recovery-code').textContent");
  await shot("06-recovery-en");
  await driver.keys(Keys.Enter);
  await driver.waitFor(
    "a PIN set, the code gone",
    "return !document.querySelector('#booth-recovery-code') && /^A PIN guards/.test(document.querySelector('#booth-pin-state').textContent)",
  );
  assert.equal(
    await driver.script("return document.body.textContent.includes(arguments[0])", first),
    false,
    "the code is not kept on screen",
  );
  const prefs = await driver.ok("booth_preferences");
  assert.equal(prefs.hasPin, true);
  assert.equal(prefs.hasRecovery, true);
  await driver.click("#booth-new-recovery");
  await driver.waitFor("a new code", "return !!document.querySelector('#booth-recovery-code')");
  const second = await driver.script("return document.querySelector('#booth-recovery-code').textContent");
  assert.match(second, /^\d{4}-\d{4}-\d{4}$/);
  assert.notEqual(second, first);
  await driver.keys(Keys.Enter);
  await driver.keys(Keys.Escape);
  await driver.waitFor("the preferences closed", "return !document.querySelector('#booth-prefs-dialog')");
  // In Indonesian, the back end's refusal in its words.
  await closeView();
  await driver.switchLanguage("id");
  await openView();
  await driver.keys("p");
  await driver.waitFor("the preferences in Indonesian", "return document.activeElement?.id === 'booth-pin'");
  await driver.type("#booth-pin", "123");
  await driver.keys(Keys.Enter);
  await driver.waitFor(
    "the PIN refusal in Indonesian",
    "return document.querySelector('#booth-prefs-problem')?.textContent.trim() === 'PIN harus 4 sampai 8 angka.'",
  );
  await shot("07-pin-id");
  await driver.keys(Keys.Escape);
  await closeView();
  await driver.switchLanguage("en");
  await openView();
});

test("deleting an event asks first and keeps its folder and its project", async () => {
  const [event] = await driver.ok("list_booth_events");
  await driver.waitFor("the event", "return !!document.querySelector('#booth-detail')");
  await driver.keys(Keys.Delete);
  await driver.waitFor(
    "the question",
    `return document.querySelector('form.dialog h2')?.textContent === ${JSON.stringify(`Delete “${NAME}”?`)}`,
  );
  await driver.keys(Keys.Escape);
  assert.equal((await driver.ok("list_booth_events")).length, 1);
  await driver.keys(Keys.Delete);
  await driver.waitFor(
    "the question again, its button focused",
    "return document.activeElement === document.querySelector('form.dialog button[type=submit]')",
  );
  await driver.keys(Keys.Enter);
  await driver.waitFor("the list empty", "return !!document.querySelector('#booth-empty')");
  assert.deepEqual(await driver.ok("list_booth_events"), []);
  assert.ok(existsSync(join(eventFolder(), "composites", "session-5.jpg")));
  assert.deepEqual(
    (await driver.ok("list_projects")).map((p) => p.id),
    [event.projectId],
  );
  const missing = await driver.invoke("booth_event_log", { eventId: event.id });
  assert.deepEqual(missing, { ok: { runs: [], earlier: [] } });
  await shot("08-deleted-en");
});

test("an event's folder goes where “Change…” chose", async () => {
  const elsewhere = join(home, "Elsewhere");
  mkdirSync(elsewhere);
  await driver.keys("n");
  await driver.waitFor("the dialog", "return document.activeElement?.id === 'booth-name'");
  await driver.type("#booth-name", "Akad");
  await retype("#booth-date", "2025-03-06");
  await driver.click("#booth-location-change");
  await answerChooser("Where should event folders go?", elsewhere);
  await driver.waitFor(
    "the chosen place",
    `return document.querySelector('#booth-location')?.textContent === ${JSON.stringify(elsewhere)}`,
  );
  await driver.script("document.querySelector('#booth-name').focus()");
  await driver.keys(Keys.Enter);
  await driver.waitFor("made", toast("Event made"));
  await driver.waitFor(
    "the new event shown",
    `return document.querySelector('#booth-folder')?.textContent === ${JSON.stringify(join(elsewhere, "2025-03-06 Akad"))}`,
  );
  assert.ok(existsSync(join(elsewhere, "2025-03-06 Akad", "prints", ".brimcott-export")));
  const [event] = await driver.ok("list_booth_events");
  assert.equal(event.settings.source.kind, "webcam");
});
