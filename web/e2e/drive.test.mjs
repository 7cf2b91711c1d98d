// End to end in the real program against a local fake Google (TLS with a
// test authority, 127.0.0.1 only) and a private Secret Service: the
// photographer connects a Google account through the browser (here an
// opener that hands the address to the test), cancels a sign-in, browses
// the program's folder in Drive, makes and opens a folder, shares it, sees
// Drive's pictures, downloads a file into Downloads and shows it in its
// folder, downloads files into the library, uploads a file through the file
// dialog (answered with xdotool), exports a post into a folder in Drive,
// finds an upload left on disk going on after a restart and discards
// another, reads it all in Indonesian and disconnects. Screenshots stay in
// E2E_OUT.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import {
  chmodSync,
  copyFileSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { setTimeout as sleep } from "node:timers/promises";
import { after, before, test } from "node:test";
import { answerFileDialog } from "./fixtures-dialogs.mjs";
import { sessionBus } from "./desktop.mjs";
import { Keys, onThisMachine, startProgram } from "./webdriver.mjs";

const OUT = process.env.E2E_OUT ?? join(tmpdir(), "bfx-e2e");
const FAKE = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "app", "tests", "fake_google.py");
const DRIVE_SCOPE = "https://www.googleapis.com/auth/drive.file";
// A 16×16 orange PNG: Drive's picture of a photo.
const PNG =
  "iVBORw0KGgoAAAANSUhEUgAAABAAAAAQCAIAAACQkWg2AAAAFklEQVR42mP4ME2DJMQwqmFUw/DVAABhra4Qk4BdUwAAAABJRU5ErkJggg==";

let home;
let work;
let driver;
let bus;
let fake;
let control;
let env;
let trips; // the Drive folder "Trips"
const opened = () => (existsSync(join(work, "opened.txt")) ? readFileSync(join(work, "opened.txt"), "utf8") : "");

async function shot(name) {
  mkdirSync(OUT, { recursive: true });
  writeFileSync(join(OUT, `drive-${name}.png`), await driver.drawnScreenshot());
}

async function until(what, check, timeout = 20_000) {
  for (const end = Date.now() + timeout; Date.now() < end; await sleep(100)) {
    const value = check();
    if (value) return value;
  }
  throw new Error(`timed out waiting for ${what}`);
}

// The fake's plain control port.
async function fakeControl(method, path, body) {
  const response = await fetch(`http://127.0.0.1:${control}${path}`, {
    method,
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return response.json();
}

// The address the browser would open, after the opener was asked for the `n`th time.
async function signInAddress(n) {
  const lines = await until("the browser asked to open Google's page", () => {
    const all = opened().split("\n").filter(Boolean);
    return all.length >= n ? all : null;
  });
  return new URL(lines[n - 1]);
}

before(async () => {
  home = mkdtempSync(join(tmpdir(), "bfx-e2e-drive-"));
  work = join(home, "work");
  mkdirSync(work);
  // A test authority and the fake's certificate for 127.0.0.1.
  const sh = (script) => execFileSync("sh", ["-c", script], { cwd: work, stdio: "ignore" });
  sh(
    "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=fake-google-ca" +
      " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr -subj /CN=127.0.0.1" +
      " && printf 'subjectAltName=IP:127.0.0.1\\n' > ext.cnf" +
      " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 -extfile ext.cnf",
  );
  fake = spawn("python3", [FAKE, work, "--lifetime", "400"], { stdio: "ignore" });
  const ports = JSON.parse(
    await until(
      "the fake Google",
      () => existsSync(join(work, "ports.json")) && readFileSync(join(work, "ports.json"), "utf8"),
    ),
  );
  control = ports.control;
  const base = `https://127.0.0.1:${ports.api}`;
  writeFileSync(
    join(work, "drive.json"),
    JSON.stringify({
      clientId: "123456789012-test.apps.example",
      clientSecret: "test-secret",
      auth: "https://accounts.example/o/oauth2/v2/auth",
      token: `${base}/token`,
      revoke: `${base}/revoke`,
      base: `${base}/drive/v3`,
      upload: `${base}/upload/drive/v3`,
      caFile: join(work, "ca.pem"),
      retryBaseMs: 20,
      signInSeconds: 60,
    }),
  );
  // A session bus of the test's own with an unlocked keyring on it.
  let address;
  ({ bus, address } = await sessionBus());
  const keyring = { ...process.env, HOME: work, XDG_DATA_HOME: join(work, "data"), DBUS_SESSION_BUS_ADDRESS: address };
  execFileSync("gnome-keyring-daemon", ["--unlock", "--components=secrets"], {
    env: keyring,
    input: "test",
    stdio: ["pipe", "ignore", "ignore"],
  });
  // The desktop's default browser: a script that hands the address to the test.
  const opener = join(work, "open-address");
  writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${join(work, "opened.txt")}'\n`);
  chmodSync(opener, 0o755);
  mkdirSync(join(home, ".local/share/applications"), { recursive: true });
  writeFileSync(
    join(home, ".local/share/applications/test-browser.desktop"),
    `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${opener} %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;inode/directory;\nNoDisplay=true\n`,
  );
  mkdirSync(join(home, ".config"), { recursive: true });
  writeFileSync(
    join(home, ".config/mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/https=test-browser.desktop\nx-scheme-handler/http=test-browser.desktop\ninode/directory=test-browser.desktop\n",
  );
  mkdirSync(join(home, "Downloads"));
  env = { BFX_DRIVE_TEST: join(work, "drive.json"), DBUS_SESSION_BUS_ADDRESS: address };
  await start();
  await driver.click("#settings-button");
  await driver.waitFor("the Drive panel", "return !!document.querySelector('#drive-panel #drive-none')");
});

async function start() {
  driver = await startProgram(home, { env, shot, size: { width: 1280, height: 900 } });
}

// The names of the browser's rows, and the rows of the uploads panel (page expressions).
const rowNames = "[...document.querySelectorAll('#drive-rows .drive-name')].map(n => n.textContent).join()";
const uploadRows = "[...document.querySelectorAll('#uploads-rows .upload-row')]";
const toast = (text) =>
  `return [...document.querySelectorAll('.toast')].some(t => t.textContent === ${JSON.stringify(text)})`;

after(async () => {
  await driver?.quit();
  fake?.kill();
  bus?.kill();
  if (home) rmSync(home, { recursive: true, force: true });
});

test("a sign-in waiting for the browser is cancelled", async () => {
  await driver.click("#drive-connect");
  await driver.waitFor("the wait", "return !!document.querySelector('#drive-waiting')");
  await signInAddress(1);
  await driver.click("#drive-cancel");
  await driver.waitFor(
    "not connected",
    "return !!document.querySelector('#drive-connect') && [...document.querySelectorAll('.toast')].some(t => t.textContent === 'Not connected')",
  );
});

test("a sign-in without the Drive box ticked is refused with the reason", async () => {
  await driver.click("#drive-connect");
  const address = await signInAddress(2);
  const back = new URLSearchParams({ state: address.searchParams.get("state"), code: "c", scope: "openid email" });
  await fetch(`${onThisMachine(address.searchParams.get("redirect_uri"))}?${back}`);
  await driver.waitFor(
    "the refusal",
    "return document.querySelector('#drive-problem')?.textContent === \"Movra was not allowed to use Google Drive. Connect again, and on Google's page tick the box for Google Drive.\" && !!document.querySelector('#drive-none')",
  );
});

test("connecting through the browser keeps the account in the keychain", async () => {
  await driver.click("#drive-connect");
  const address = await signInAddress(3);
  assert.equal(address.origin + address.pathname, "https://accounts.example/o/oauth2/v2/auth");
  assert.equal(address.searchParams.get("scope"), `openid email ${DRIVE_SCOPE}`);
  const redirect = address.searchParams.get("redirect_uri");
  assert.match(redirect, /^http:\/\/127\.0\.0\.1:\d+$/);
  const back = new URLSearchParams({
    state: address.searchParams.get("state"),
    code: "good-code",
    scope: `openid email ${DRIVE_SCOPE}`,
  });
  const page = await (await fetch(`${onThisMachine(redirect)}?${back}`)).text();
  assert.match(page, /Movra is connected to Google Drive/);
  await driver.waitFor(
    "the account in use, with its storage",
    "return document.querySelector('#drive-accounts li.active .drive-email')?.textContent === 'ana@example.com' && /100 B used/.test(document.querySelector('#drive-storage')?.textContent ?? '')",
  );
  await shot("01-connected-en");
  const kept = execFileSync("secret-tool", ["lookup", "service", "app.brimcott.framesift", "account", "google-drive"], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: env.DBUS_SESSION_BUS_ADDRESS },
  }).toString();
  assert.equal(JSON.parse(kept).active, "ana@example.com");
});

test("the program's folder in Drive: a new folder, its contents, up and sharing", async () => {
  await driver.click("#drive-browse");
  await driver.waitFor("the empty top", "return !!document.querySelector('#drive-browser .drive-empty')");
  await driver.keys("n");
  await driver.waitFor("the name field", "return document.activeElement?.tagName === 'INPUT'");
  await driver.type(".dialog:not(#drive-browser) input", " Trips ");
  await driver.keys(Keys.Enter);
  await driver.waitFor(
    "the new folder",
    "return [...document.querySelectorAll('#drive-rows .drive-name')].map(n => n.textContent).join() === 'Trips'",
  );
  trips = await driver.script("return document.querySelector('#drive-rows .drive-row').dataset.id");
  await fakeControl("POST", "/items", [
    { name: "img10", mimeType: "image/jpeg", parents: [trips], size: "2048" },
    { name: "img2", mimeType: "image/jpeg", parents: [trips], size: "1024" },
    { name: "Day 1", mimeType: "application/vnd.google-apps.folder", parents: [trips] },
  ]);
  await driver.script("document.querySelector('#drive-browser').focus()");
  await driver.keys(Keys.Enter);
  await driver.waitFor(
    "the folder's contents, folders first, in name order",
    `return document.querySelector('#drive-path')?.textContent === 'Movra › Trips'
      && [...document.querySelectorAll('#drive-rows .drive-name')].map(n => n.textContent).join() === 'Day 1,img2,img10'`,
  );
  await shot("02-folder-en");
  // img2 goes into Day 1, from the keyboard.
  await driver.keys(Keys.ArrowDown);
  await driver.keys("m");
  await driver.waitFor(
    "where it may go",
    "return [...document.querySelectorAll('#drive-move button')].map(b => b.textContent).join() === 'Day 1,Cancel'",
  );
  await driver.script(
    "[...document.querySelectorAll('#drive-move button')].find(b => b.textContent === 'Day 1').click()",
  );
  await driver.waitFor(
    "img2 moved away",
    "return [...document.querySelectorAll('#drive-rows .drive-name')].map(n => n.textContent).join() === 'Day 1,img10'",
  );
  const files = await fakeControl("GET", "/files");
  const day = files.find((f) => f.name === "Day 1").id;
  assert.deepEqual(files.find((f) => f.name === "img2").parents, [day]);
  await driver.keys(Keys.Backspace);
  await driver.waitFor("the top again", "return document.querySelector('#drive-path')?.textContent === 'Movra'");
  await driver.keys("s");
  await driver.waitFor(
    "shared",
    "return document.querySelector('#drive-rows .drive-row .pill')?.textContent === 'Shared'",
  );
  const shares = (await fakeControl("GET", "/log")).filter(
    (e) => e.method === "POST" && e.path.includes("/permissions"),
  );
  assert.deepEqual(JSON.parse(shares[0].body), { role: "reader", type: "anyone" });
  await driver.keys(Keys.Escape);
  await driver.waitFor("the browser closed", "return !document.querySelector('#drive-browser')");
});

test("Drive's pictures, a download shown in its folder, files into the open project, and an upload", async () => {
  const [beach, report] = await fakeControl("POST", "/items", [
    {
      name: "beach.png",
      mimeType: "image/png",
      parents: [trips],
      size: "6",
      hasThumbnail: true,
      thumbnailLink: "SELF/thumbs/beach=s220",
      _thumbB64: PNG,
      _content: "photo!",
    },
    { name: "Report.pdf", mimeType: "application/pdf", parents: [trips], size: "5", _content: "hello" },
  ]);
  // A project open in the library, which the files from Drive may join.
  await driver.keys(Keys.Escape);
  await driver.waitFor("the preferences closed", "return !document.querySelector('#preferences')");
  await driver.type("#project-name", "Trips shoot");
  await driver.click("#create");
  await driver.waitFor("the project", "return !!document.querySelector('.project-row[data-project=\"Trips shoot\"]')");
  await driver.click('.project-row[data-project="Trips shoot"] .open');
  await driver.waitFor("the library", "return !!document.querySelector('.library')");
  await driver.click("#settings-button");
  // Clicked once every panel has read its state: what a panel above shows
  // when it has read grows the sheet and moves the button down.
  await driver.waitFor(
    "the Drive panel, the sheet read",
    "return !!document.querySelector('#drive-browse') && !document.querySelector('#preferences .reading')",
  );
  await driver.click("#drive-browse");
  await driver.waitFor("the top", "return document.querySelector('#drive-rows .drive-row')?.dataset.kind === 'folder'");
  await driver.keys(Keys.Enter);
  await driver.waitFor(
    "Drive's picture of the photo",
    `const img = document.querySelector('.drive-row[data-id="${beach}"] .drive-thumb img');
     return img?.src.startsWith('data:image/png;base64,') && img.complete && img.naturalWidth === 16`,
  );
  const asked = (await fakeControl("GET", "/log")).filter((e) => e.path.startsWith("/thumbs/")).map((e) => e.path);
  assert.deepEqual(asked, ["/thumbs/beach=s64"]);
  // One file into Downloads, from the keyboard, then shown in its folder.
  await driver.click(`.drive-row[data-id="${report}"] .drive-name`);
  await driver.keys("d");
  await driver.waitFor("the download", toast("“Report.pdf” is in Downloads"));
  assert.equal(readFileSync(join(home, "Downloads", "Report.pdf"), "utf8"), "hello");
  await driver.keys("r");
  await until("the Downloads folder shown", () => opened().includes(`${join(home, "Downloads")}`));
  // Both files into the library's folder for "Trips", which then joins the project.
  await driver.keys(Keys.Space);
  await driver.click(`.drive-row[data-id="${beach}"] .drive-mark`);
  await driver.waitFor(
    "two selected",
    "return /^2 files selected/.test(document.querySelector('#drive-foot .spacer + span')?.textContent)",
  );
  await shot("05-browser-files-en");
  await driver.keys("l");
  const library = join(home, "Pictures", "Movra", "Google Drive", "Trips");
  await driver.waitFor(
    "the offer to add them",
    `return document.querySelector('form.dialog h2')?.textContent === 'Add the downloaded files to the open project?'
       && document.querySelector('form.dialog p')?.textContent === ${JSON.stringify(library)}
       && document.activeElement === document.querySelector('form.dialog button[type=submit]')`,
  );
  assert.equal(readFileSync(join(library, "beach.png"), "utf8"), "photo!");
  assert.equal(readFileSync(join(library, "Report.pdf"), "utf8"), "hello");
  await driver.keys(Keys.Enter);
  await driver.waitFor("the folder added", toast("1 folder added"));
  const folders = await driver.asyncScript(
    "const done = arguments[0]; window.bfx.invoke('list_projects', {}).then(l => done(l.flatMap(p => p.folders.map(f => f.path))))",
  );
  assert.deepEqual(folders, [library]);
  // A file from this computer through the file dialog, into "Trips".
  writeFileSync(join(work, "notes.txt"), "twelve bytes");
  await driver.keys("u");
  await answerFileDialog("Upload to Google Drive", join(work, "notes.txt"));
  await driver.waitFor("the upload", toast("1 file uploaded"));
  await driver.waitFor("the new row", `return ${rowNames}.includes('notes.txt')`);
  const sent = (await fakeControl("GET", "/files")).find((f) => f.name === "notes.txt");
  assert.deepEqual([sent.parents, sent.size], [[trips], "12"]);
  await driver.keys(Keys.Escape);
  await driver.waitFor("the browser closed", "return !document.querySelector('#drive-browser')");
  // Back to the projects, where the next start opens.
  await driver.keys(Keys.Escape);
  await driver.click(".back-link");
  await driver.waitFor("the projects", "return !!document.querySelector('.projects-screen')");
});

test("a post's export goes to Google Drive when an account is connected, into the chosen Drive folder", async () => {
  await driver.click('.project-row[data-project="Trips shoot"] .open');
  await driver.waitFor("the library", "return !!document.querySelector('.library')");
  const projects = await driver.invoke("list_projects", {});
  const project = projects.ok.find((p) => p.name === "Trips shoot");
  const made = await driver.invoke("create_post", {
    projectId: project.id,
    name: "Trip card",
    format: { id: "ig-square", width: 1080, height: 1080 },
    kind: { kind: "pages" },
    photoIds: [],
    pages: [],
  });
  assert.equal(made.error, undefined, made.error);
  await driver.click("#open-posts");
  await driver.waitFor("the post", `return !!document.querySelector('#post-list .post-row[data-id="${made.ok.id}"]')`);
  await driver.click(`#post-list .post-row[data-id="${made.ok.id}"]`);
  await driver.keys("e");
  await driver.waitFor(
    "Drive offered with the account and its folders",
    `return document.querySelector('#post-export-to-drive')?.textContent === 'Google Drive · ana@example.com'
       && document.querySelector('#post-export-to-folder')?.classList.contains('on')`,
  );
  await driver.click("#post-export-to-drive");
  await driver.waitFor(
    "the Drive folders to choose from",
    `return [...document.querySelectorAll('#post-export-drive-folder option')].some(o => o.value === ${JSON.stringify(trips)})`,
  );
  await driver.script(
    `const s = document.querySelector('#post-export-drive-folder');
     s.value = arguments[0]; s.dispatchEvent(new Event('change', {bubbles: true}));`,
    trips,
  );
  await driver.waitFor("the start open", "return !document.querySelector('#post-export-start').disabled");
  await shot("07-post-export-drive-en");
  await driver.click("#post-export-start");
  await driver.waitFor(
    "the outcome with its upload",
    `const o = document.querySelector('#post-export-outcome');
     return o?.dataset.files === '1' && document.querySelector('#post-export-outcome [data-kind=\"upload\"]')?.textContent === 'Uploading to Google Drive as “Trips”'`,
    { timeout: 60_000 },
  );
  // The page reaches Drive inside "Trips" (straight in, or in a folder made there).
  for (let tries = 0; ; tries += 1) {
    const files = await fakeControl("GET", "/files");
    const sent = files.find((f) => f.name === "Trip card 01.jpg");
    if (sent) {
      const parent = files.find((f) => f.id === sent.parents[0]);
      assert.ok(sent.parents[0] === trips || parent?.parents?.includes(trips), JSON.stringify(sent.parents));
      break;
    }
    assert.ok(tries < 100, "the page reached Drive");
    await sleep(200);
  }
  await driver.keys(Keys.Escape);
  await driver.waitFor("the dialog closed", "return !document.querySelector('#post-export-dialog')");
  await driver.keys(Keys.Escape);
  await driver.waitFor("the grid", "return !document.querySelector('#posts-view')");
  await driver.click(".back-link");
  await driver.waitFor("the projects", "return !!document.querySelector('.projects-screen')");
});

test("a booth event's Drive folder is picked in Google's picker from the event form and kept", async () => {
  await driver.click("#open-booth");
  await driver.waitFor("the booth view", "return !!document.querySelector('#booth-view')");
  // The view takes its keys once it has drawn its list: a key sent before then is lost.
  await driver.waitFor("no events yet", "return !!document.querySelector('#booth-empty')");
  await driver.keys("n");
  await driver.waitFor("the event form", "return document.activeElement?.id === 'booth-name'");
  await driver.type("#booth-name", "Drive party");
  await driver.click("#booth-download");
  await driver.script(
    `const s = document.querySelector('#booth-via');
     s.value = 'googleDrive'; s.dispatchEvent(new Event('change', {bubbles: true}));`,
  );
  await driver.waitFor("the Drive destination", "return !!document.querySelector('#booth-drive-pick')");
  const asked = opened().split("\n").filter(Boolean).length;
  await driver.click("#booth-drive-pick");
  const address = await signInAddress(asked + 1);
  assert.equal(address.searchParams.get("trigger_onepick"), "true");
  await fakeControl("POST", "/set", { challenge: address.searchParams.get("code_challenge") });
  const back = new URLSearchParams({
    state: address.searchParams.get("state"),
    code: "good-code",
    picked_file_ids: trips,
  });
  const page = await (await fetch(`${onThisMachine(address.searchParams.get("redirect_uri"))}?${back}`)).text();
  assert.match(page, /Folder chosen/);
  await driver.waitFor(
    "the picked folder with a folder for the event inside it",
    `const path = document.querySelector('#booth-drive-path')?.textContent ?? '';
     return path.startsWith('Trips › ') && path.endsWith(' Drive party')
       && document.querySelector('#booth-drive-event-folder')?.checked
       && /ana@example\.com/.test(document.querySelector('#booth-drive-account')?.textContent ?? '')`,
  );
  await shot("08-booth-drive-pick-en");
  // Enter from a field makes the event (on a button it would press that button).
  await driver.script("document.querySelector('#booth-name').focus()");
  await driver.keys(Keys.Enter);
  await driver.waitFor(
    "the event listed",
    "return document.querySelectorAll('#booth-event-list .booth-event-row').length === 1",
  );
  const events = await driver.invoke("list_booth_events", {});
  const [event] = events.ok;
  assert.deepEqual(event.settings.drive, {
    account: "ana@example.com",
    place: {
      kind: "picked",
      id: trips,
      name: "Trips",
      link: `https://drive.google.com/drive/folders/${trips}`,
      eventFolder: true,
    },
  });
  await driver.keys(Keys.Escape);
  await driver.waitFor("the booth view closed", "return !document.querySelector('#booth-view')");
});

test("a booth event's finished sessions go into a named folder of its Drive folder, with the upload's progress", async () => {
  // A finished session of the event, as the booth writes it.
  const [event] = (await driver.invoke("list_booth_events", {})).ok;
  const composites = join(event.folder, "composites");
  mkdirSync(composites, { recursive: true });
  copyFileSync(join(work, "ca.pem"), join(composites, "session-1.jpg"));
  execFileSync("sqlite3", [join(home, ".local/share/app.brimcott.framesift/catalog.db")], {
    input: `PRAGMA busy_timeout = 5000;
      INSERT INTO booth_sessions (event_id, number, token, status, started_at, finished_at, photos_json, composite_path, print_count)
        VALUES (${event.id}, 1, '${"d".repeat(32)}', 'saved', 1766140000000, 1766140030000, '[]', '${join(composites, "session-1.jpg")}', 0);`,
  });
  await driver.click("#open-booth");
  await driver.waitFor("the session", "return document.querySelectorAll('#booth-log .booth-session').length === 1");
  await driver.script("document.querySelector('#booth-view').focus()");
  await driver.keys("a");
  await driver.keys("u");
  await driver.waitFor("the dialog", "return document.activeElement?.id === 'booth-group-name'");
  // Nothing made yet in the event's folder: no folder names to offer, and no problem either.
  await sleep(500);
  assert.equal(
    await driver.script("return !!document.querySelector('#booth-group-existing, #booth-group-folders-problem')"),
    false,
  );
  await driver.keys(..."Table 5");
  await driver.keys(Keys.Enter);
  await driver.waitFor(
    "the upload done",
    `const p = document.querySelector('#booth-group-progress');
     return p?.dataset.state === 'done' && /^Done · 1 of 1 file · /.test(p.querySelector('p').textContent)`,
  );
  await shot("08b-booth-group-done");
  const files = await fakeControl("GET", "/files");
  const table = files.find((f) => f.name === "Table 5" && !f.trashed);
  const eventFolder = files.find((f) => f.id === table.parents[0]);
  assert.ok(eventFolder.name.endsWith(" Drive party"), "inside the event's own folder");
  assert.ok(files.some((f) => f.name === "Drive party 0001.jpg" && f.parents[0] === table.id));
  await driver.keys(Keys.Escape);
  await driver.waitFor("the dialog closed", "return !document.querySelector('#booth-group-upload')");

  // The second time the folder is offered by name, and the same folder takes the photo again.
  await driver.script("document.querySelector('#booth-view').focus()");
  await driver.keys("u");
  await driver.waitFor(
    "the folder offered",
    "return !!document.querySelector('#booth-group-existing [data-folder=\"Table 5\"]')",
  );
  // From the name field the keyboard reaches the offered folder, then the upload button.
  for (const wanted of ['#booth-group-existing [data-folder="Table 5"]', "#booth-group-send"]) {
    for (let i = 0; i < 10; i++) {
      if (await driver.script(`return document.activeElement?.matches(${JSON.stringify(wanted)}) ?? false`)) break;
      await driver.keys(Keys.Tab);
    }
    await driver.keys(Keys.Enter);
  }
  await driver.waitFor(
    "the second upload done",
    "return document.querySelector('#booth-group-progress')?.dataset.state === 'done'",
  );
  const again = await fakeControl("GET", "/files");
  assert.equal(again.filter((f) => f.name === "Table 5" && !f.trashed).length, 1);
  await driver.keys(Keys.Escape);
  // The finished uploads leave the uploads list, which the next test counts.
  for (const upload of (await driver.invoke("drive_uploads", {})).ok)
    await driver.invoke("drive_upload_discard", { id: upload.id });
  await driver.script("document.querySelector('#booth-view').focus()");
  await driver.keys(Keys.Escape);
  await driver.waitFor("the booth view closed", "return !document.querySelector('#booth-view')");
});

// An upload as the queue leaves it on disk, in the data folder of the fresh home.
function placeUpload(id, account, folderName, createdAt, files) {
  const folder = join(home, ".local/share/app.brimcott.framesift/drive-uploads", id);
  for (const [path, text] of files) {
    mkdirSync(dirname(join(folder, folderName, path)), { recursive: true });
    writeFileSync(join(folder, folderName, path), text);
  }
  const manifest = {
    id,
    projectId: 0,
    account,
    folderName,
    export: folderName,
    createdAt,
    withheld: 0,
    folder: null,
    picked: false,
    subfolders: [],
    madeFolders: [],
    files: files.map(([path, text]) => ({ path, size: text.length, done: false, session: null, fileId: null })),
    shared: false,
  };
  writeFileSync(join(folder, "upload.json"), JSON.stringify(manifest, null, 2));
  return folder;
}

test("uploads left on disk come back after a restart: one is resumed to its link, the other discarded", async () => {
  await driver.quit();
  const wedding = "0123456789abcdef0123456789abcdef";
  const party = "fedcba9876543210fedcba9876543210";
  placeUpload(wedding, "ana@example.com", "Wedding", 1_700_000_000_000, [
    ["a.jpg", "a".repeat(100)],
    ["day1/b.jpg", "bb"],
  ]);
  const partyFolder = placeUpload(party, "zoe@example.com", "Party", 1_700_000_000_001, [["z.jpg", "z"]]);
  // Drive refuses the first file once: the upload stops with the reason.
  await fakeControl("POST", "/script", {
    match: "POST /upload/",
    count: 1,
    status: 400,
    body: { error: { message: "no room for this file" } },
  });
  await start();
  await driver.waitFor("the title bar's uploads", "return !!document.querySelector('#uploads-button')");
  await driver.click("#uploads-button");
  await driver.waitFor(
    "the refused upload with its reason, the other account's waiting",
    `const r = ${uploadRows};
     return r.length === 2 && r[0].dataset.state === 'paused' && r[1].dataset.state === 'paused'
       && r[0].querySelector('.upload-message')?.textContent === 'Google Drive refused: no room for this file'
       && r[1].querySelector('.upload-message')?.textContent === 'Paused. Resume to go on.'
       && /^\\d of 2 files · /.test(r[0].querySelector('.upload-progress').textContent)`,
  );
  await shot("06-uploads-paused-en");
  // Resumed from the keyboard, it finishes and gives its link.
  await driver.keys(Keys.Space);
  await driver.waitFor(
    "the upload done with its link",
    `const r = ${uploadRows}[0];
     return r.dataset.state === 'done' && !!r.querySelector('.upload-link')
       && r.querySelector('.upload-message')?.textContent === '2 files in “Wedding”, shared by link'`,
  );
  const files = await fakeControl("GET", "/files");
  const folder = files.find((f) => f.name === "Wedding" && !f.trashed);
  const day1 = files.find((f) => f.name === "day1" && f.parents[0] === folder.id);
  assert.ok(files.some((f) => f.name === "b.jpg" && f.parents[0] === day1.id));
  await driver.keys("o");
  await until("the share link opened", () => opened().includes(`https://drive.google.com/drive/folders/${folder.id}`));
  await shot("07-uploads-done-en");
  // The other account's upload: resumed, it says why it cannot go on; then discarded after the question.
  await driver.keys(Keys.ArrowDown);
  await driver.keys(Keys.Space);
  await driver.waitFor(
    "the account it needs",
    `return ${uploadRows}[1].querySelector('.upload-message')?.textContent === 'This upload goes to the Google Drive of zoe@example.com. Connect that account to go on, or discard the upload.'`,
  );
  await driver.keys(Keys.Delete);
  await driver.waitFor(
    "the question",
    "return document.querySelector('form.dialog h2')?.textContent === 'Discard the upload “Party”?' && document.activeElement === document.querySelector('form.dialog button[type=submit]')",
  );
  await driver.keys(Keys.Enter);
  await driver.waitFor(
    "only the finished one",
    `const r = ${uploadRows}; return r.length === 1 && r[0].dataset.id === '${wedding}'`,
  );
  assert.equal(existsSync(partyFolder), false);
  await driver.keys(Keys.Escape);
  await driver.waitFor("the panel closed", "return !document.querySelector('#uploads-panel')");
  await driver.click("#settings-button");
  await driver.waitFor("the Drive panel", "return !!document.querySelector('#drive-accounts li.active')");
});

test("Settings › Google Drive reads in Indonesian, and disconnecting forgets the account", async () => {
  await driver.click("#lang-id");
  await driver.waitFor(
    "Indonesian",
    "return document.documentElement.lang === 'id' && document.querySelector('#drive-accounts .pill')?.textContent === 'Dipakai'",
  );
  await driver.click("#drive-browse");
  await driver.waitFor(
    "the browser in Indonesian",
    "return document.querySelector('#drive-new-folder')?.textContent.trim() === 'Folder baru…' && document.querySelector('#drive-rows .pill')?.textContent === 'Dibagikan'",
  );
  await shot("03-browser-id");
  await driver.click(`.drive-row[data-id="${trips}"] .drive-name`);
  await driver.keys(Keys.Enter);
  await driver.waitFor(
    "the files in Indonesian, with the picture",
    "return !!document.querySelector('.drive-thumb img') && document.querySelector('#drive-upload')?.textContent.trim() === 'Unggah file ke sini…'",
  );
  await shot("08-browser-files-id");
  await driver.keys([Keys.Control, Keys.Shift, "d"]);
  await driver.waitFor(
    "the uploads in Indonesian",
    "return document.querySelector('#uploads-rows .upload-state')?.textContent === 'Selesai' && document.querySelector('#uploads-rows .upload-message')?.textContent === '2 file di “Wedding”, dibagikan lewat tautan'",
  );
  await shot("09-uploads-id");
  await driver.keys(Keys.Escape);
  await driver.waitFor("the uploads closed", "return !document.querySelector('#uploads-panel')");
  await driver.keys(Keys.Escape);
  await driver.waitFor("the browser closed", "return !document.querySelector('#drive-browser')");
  await shot("04-connected-id");
  await driver.click(".drive-disconnect");
  await driver.waitFor(
    "the question",
    "return /^Putuskan ana@example\\.com\\?$/.test(document.querySelector('.dialog h2')?.textContent ?? '') && document.activeElement === document.querySelector('.dialog button[type=submit]')",
  );
  await driver.keys(Keys.Enter);
  await driver.waitFor(
    "no account",
    "return document.querySelector('#drive-none')?.textContent === 'Belum ada akun Google yang terhubung.'",
  );
  await driver.click("#lang-en");
  await driver.waitFor("English", "return document.documentElement.lang === 'en'");
});
