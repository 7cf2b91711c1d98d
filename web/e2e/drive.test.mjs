// End to end in the real program against a local fake Google (TLS with a
// test authority, 127.0.0.1 only) and a private Secret Service: the
// photographer connects a Google account through the browser (here an
// opener that hands the address to the test), cancels a sign-in, browses
// the program's folder in Drive, makes and opens a folder, shares it, reads
// it all in Indonesian and disconnects. Screenshots stay in E2E_OUT.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { setTimeout as sleep } from "node:timers/promises";
import { after, before, test } from "node:test";
import { Driver, Keys, freshHome } from "./webdriver.mjs";

const PROGRAM = process.env.BFX_PROGRAM;
const OUT = process.env.E2E_OUT ?? join(tmpdir(), "bfx-e2e");
const FAKE = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "app", "tests", "fake_google.py");
const DRIVE_SCOPE = "https://www.googleapis.com/auth/drive.file";

let home;
let work;
let driver;
let bus;
let fake;
let control;
let env;
const opened = () => (existsSync(join(work, "opened.txt")) ? readFileSync(join(work, "opened.txt"), "utf8") : "");

async function shot(name) {
  // Two frames, so the picture shows what the page has just drawn.
  await driver
    .asyncScript("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)))")
    .catch(() => undefined);
  mkdirSync(OUT, { recursive: true });
  writeFileSync(join(OUT, `drive-${name}.png`), await driver.screenshot());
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
  assert.ok(PROGRAM, "BFX_PROGRAM names the program");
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
  fake = spawn("python3", [FAKE, work, "--lifetime", "240"], { stdio: "ignore" });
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
  bus = spawn("timeout", ["240", "dbus-daemon", "--session", "--nofork", "--print-address=1"], {
    stdio: ["ignore", "pipe", "ignore"],
  });
  let address = "";
  bus.stdout.on("data", (d) => (address += String(d)));
  await until("the session bus", () => address.includes("\n"));
  address = address.trim();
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
    `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${opener} %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\nNoDisplay=true\n`,
  );
  mkdirSync(join(home, ".config"), { recursive: true });
  writeFileSync(
    join(home, ".config/mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/https=test-browser.desktop\nx-scheme-handler/http=test-browser.desktop\n",
  );
  env = freshHome(home, { BFX_DRIVE_TEST: join(work, "drive.json"), DBUS_SESSION_BUS_ADDRESS: address });
  driver = await Driver.start({ program: PROGRAM, env });
  const wait = driver.waitFor.bind(driver);
  driver.waitFor = (what, body, options) =>
    wait(what, body, options).catch(async (error) => {
      await shot(`timeout-${what.replace(/[^a-z0-9]+/gi, "-")}`).catch(() => undefined);
      throw error;
    });
  await driver.cmd("POST", "/window/rect", { width: 1280, height: 900 }).catch(() => undefined);
  await driver.waitFor("the window", "return !!document.querySelector('.projects-screen')");
  await driver.click("#settings-button");
  await driver.waitFor("the Drive panel", "return !!document.querySelector('#drive-panel #drive-none')");
});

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
  await fetch(`${address.searchParams.get("redirect_uri")}/?${back}`);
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
  const page = await (await fetch(`${redirect}/?${back}`)).text();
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
  const trips = await driver.script("return document.querySelector('#drive-rows .drive-row').dataset.id");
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
  await driver.keys("\uE015"); // ↓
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
  await driver.keys("\uE003"); // Backspace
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
