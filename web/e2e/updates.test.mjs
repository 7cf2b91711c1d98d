// End to end in the real program: Preferences › Updates against a fake
// update server on 127.0.0.1 (app/tests/fake_updates.py, TLS with an
// authority made here; BFX_UPDATE_TEST points a WebDriver-driven program at
// it). A build tree sees the new version and its notes in both languages
// but offers no install; a server error is said in plain words; the switch
// turns automatic checks off. Every step leaves a screenshot in E2E_OUT.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";
import { startProgram } from "./webdriver.mjs";

const OUT = join(process.env.E2E_OUT ?? join(tmpdir(), "bfx-e2e"), "updates");
const FAKE = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "app", "tests", "fake_updates.py");

let home;
let fake;
let server;
let driver;

async function shot(name) {
  mkdirSync(OUT, { recursive: true });
  await driver.script("document.querySelector('#updates-panel')?.scrollIntoView({ block: 'nearest' })");
  await sleep(250);
  writeFileSync(join(OUT, `${name}.png`), await driver.screenshot());
}

const call = (command, args) => driver.invoke(command, args);

const answer = (status, body) => writeFileSync(join(home, "fake", "answer.json"), JSON.stringify({ status, body }));

before(async () => {
  home = mkdtempSync(join(tmpdir(), "bfx-e2e-updates-"));
  const dir = join(home, "fake");
  mkdirSync(dir);
  const openssl = (...args) => execFileSync("openssl", args, { cwd: dir, stdio: "ignore" });
  openssl(
    "req",
    "-x509",
    "-newkey",
    "ec",
    "-pkeyopt",
    "ec_paramgen_curve:prime256v1",
    "-nodes",
    "-keyout",
    "ca.key",
    "-out",
    "ca.pem",
    "-days",
    "2",
    "-subj",
    "/CN=fake-updates-ca",
  );
  openssl(
    "req",
    "-newkey",
    "ec",
    "-pkeyopt",
    "ec_paramgen_curve:prime256v1",
    "-nodes",
    "-keyout",
    "server.key",
    "-out",
    "server.csr",
    "-subj",
    "/CN=127.0.0.1",
  );
  writeFileSync(join(dir, "ext.cnf"), "subjectAltName=IP:127.0.0.1\n");
  openssl(
    "x509",
    "-req",
    "-in",
    "server.csr",
    "-CA",
    "ca.pem",
    "-CAkey",
    "ca.key",
    "-CAcreateserial",
    "-out",
    "server.pem",
    "-days",
    "2",
    "-extfile",
    "ext.cnf",
  );
  fake = spawn("python3", [FAKE, dir, "--lifetime", "280"], { stdio: "ignore" });
  for (let i = 0; i < 200 && !existsSync(join(dir, "port.json")); i++) await sleep(50);
  server = `https://127.0.0.1:${JSON.parse(readFileSync(join(dir, "port.json"), "utf8")).port}`;
  const url = `${server}/package`;
  answer(200, {
    version: "0.7.0",
    pub_date: "2025-03-01T10:00:00+07:00",
    notes: "Fixes",
    notesId: "Perbaikan",
    platforms: {
      "linux-x86_64-archive": { url, signature: "c2ln" },
      "linux-aarch64-archive": { url, signature: "c2ln" },
    },
  });
  const settings = join(home, "updates.json");
  writeFileSync(settings, JSON.stringify({ server, caFile: join(dir, "ca.pem"), firstDelayMs: 600000 }));
  driver = await startProgram(home, { env: { BFX_UPDATE_TEST: settings }, size: { width: 1280, height: 800 } });
});

after(async () => {
  await driver?.quit();
  fake?.kill();
  if (home) rmSync(home, { recursive: true, force: true });
});

test("the Updates section checks, shows the new version with its notes, and offers no install in a build tree", async () => {
  await driver.click("#settings-button");
  const version = await driver.waitFor(
    "the Updates section",
    "return document.querySelector('#updates-version')?.textContent",
  );
  assert.equal(version, "Movra 0.6.9 (build 269)");
  assert.equal(
    await driver.script("return document.querySelector('#updates-last-check').textContent"),
    "Not checked yet.",
  );
  await driver.click("#updates-check");
  const found = await driver.waitFor(
    "the version found",
    "return document.querySelector('#updates-available')?.textContent",
  );
  assert.match(found, /Version 0\.7\.0 is available/);
  assert.match(found, /2025-03-01/);
  assert.match(found, /Fixes/);
  assert.match(found, /This copy of Movra can't replace itself/);
  assert.equal(await driver.script("return !!document.querySelector('#updates-act')"), false);
  assert.match(
    await driver.script("return document.querySelector('#updates-last-check').textContent"),
    /^Last checked /,
  );
  await shot("01-found");

  await driver.click("#lang-id");
  const indonesian = await driver.waitFor(
    "the section in Indonesian",
    "return document.querySelector('#updates-available')?.textContent.includes('Versi 0.7.0 tersedia') && document.querySelector('#updates-available').textContent",
  );
  assert.match(indonesian, /Perbaikan/);
  await shot("02-indonesian");
});

test("a server error is said in plain words, and the switch turns automatic checks off", async () => {
  answer(500, "oops");
  await driver.click("#updates-check");
  const message = await driver.waitFor("the error", "return document.querySelector('#updates-message')?.textContent");
  assert.equal(message, "Server pembaruan memberikan jawaban yang tidak terduga. Silakan coba lagi nanti.");
  assert.equal(await driver.script("return document.querySelector('#updates-auto').checked"), true);
  // The switch is the label's own box, styled over the input.
  await driver.script("document.querySelector('#updates-auto').click()");
  await driver.waitFor("the switch off", "return document.querySelector('#updates-auto').checked === false");
  for (let i = 0; i < 50; i++) {
    const saved = await call("get_preferences");
    if (saved.ok?.autoCheckUpdates === false) break;
    await sleep(100);
  }
  assert.equal((await call("get_preferences")).ok.autoCheckUpdates, false);
  await shot("03-error-and-switch");
});
