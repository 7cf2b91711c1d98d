// The client gallery's phone page end to end: bfx-headless shares two
// galleries and a real browser engine (headless Chromium with a phone's
// viewport and touch, or WebKitGTK's MiniBrowser) uses them over 127.0.0.1.
// BFX_HEADLESS names the program, GALLERY_ENGINE the engine ("chromium" or
// "webkit"); the screenshots go to E2E_OUT.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, readFileSync, readdirSync, readlinkSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { Driver, Keys, freshHome } from "./webdriver.mjs";

const engine = process.env.GALLERY_ENGINE ?? "chromium";
const out = process.env.E2E_OUT ?? join(tmpdir(), "gallery-screens");
mkdirSync(out, { recursive: true });

// bfx-headless spoken to line by line, as the window's bridge does.
class Headless {
  constructor(home) {
    this.child = spawn(process.env.BFX_HEADLESS, [], { env: freshHome(home), stdio: ["pipe", "pipe", "inherit"] });
    this.buffer = "";
    this.waiting = new Map();
    this.next = 0;
    this.child.stdout.on("data", (chunk) => {
      this.buffer += chunk;
      for (let nl; (nl = this.buffer.indexOf("\n")) >= 0;) {
        const line = JSON.parse(this.buffer.slice(0, nl));
        this.buffer = this.buffer.slice(nl + 1);
        if (Number.isInteger(line.id) && this.waiting.has(line.id)) this.waiting.get(line.id)(line);
      }
    });
  }
  async command(command, args = {}) {
    const id = ++this.next;
    const reply = new Promise((resolve) => this.waiting.set(id, resolve));
    this.child.stdin.write(JSON.stringify({ window: "main", command, args, id }) + "\n");
    const line = await reply;
    if (!("ok" in line)) throw new Error(`${command}: ${JSON.stringify(line)}`);
    return line.ok;
  }
  stop() {
    this.child.stdin.end();
    this.child.kill("SIGKILL");
  }
}

// The port the program listens on at every interface: the gallery server's.
function galleryPort(pid) {
  const inodes = new Set();
  for (const fd of readdirSync(`/proc/${pid}/fd`)) {
    try {
      const target = readlinkSync(`/proc/${pid}/fd/${fd}`);
      if (target.startsWith("socket:[")) inodes.add(target.slice(8, -1));
    } catch {
      // closed meanwhile
    }
  }
  for (const line of readFileSync("/proc/net/tcp", "utf8").split("\n").slice(1)) {
    const f = line.trim().split(/\s+/);
    if (f[3] === "0A" && f[1]?.startsWith("00000000:") && inodes.has(f[9])) return parseInt(f[1].slice(9), 16);
  }
  throw new Error("the gallery server is not listening");
}

// A W3C WebDriver session of headless Chromium with a phone's screen and touch, asking for Indonesian.
const chromium = (log) =>
  Driver.start({
    command: "chromedriver",
    log,
    capabilities: {
      alwaysMatch: {
        "goog:loggingPrefs": { browser: "ALL" },
        "goog:chromeOptions": {
          binary: "/usr/bin/chromium",
          args: ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--lang=id"],
          prefs: { "intl.accept_languages": "id" },
          mobileEmulation: { deviceMetrics: { width: 390, height: 844, pixelRatio: 2, touch: true } },
        },
      },
    },
  });

const webkit = (log) => Driver.start({ program: "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser", log });

const shot = async (driver, name) =>
  writeFileSync(join(out, `gallery-${engine}-${name}.png`), await driver.screenshot());

test(`the phone page in ${engine}`, { timeout: 240_000 }, async () => {
  const home = mkdtempSync(join(tmpdir(), "gallery-e2e-"));
  const shoot = join(home, "Party");
  mkdirSync(shoot);
  for (let i = 1; i <= 3; i++) {
    execFileSync("ffmpeg", [
      ...["-nostdin", "-v", "error", "-f", "lavfi", "-i", `testsrc2=size=960x720:rate=1`],
      ...["-frames:v", "1", "-vf", `hue=h=${i * 90}`, join(shoot, `IMG_000${i}.jpg`)],
    ]);
  }
  const app = new Headless(home);
  const logs = [];
  let driver;
  try {
    const made = await app.command("create_project_from_folders", { paths: [shoot] });
    const project = made.project.id;
    while ((await app.command("processing_status", { projectId: project })).running) await sleep(50);
    const photos = await app.command("query_photo_ids", { projectId: project, query: {} });
    assert.equal(photos.length, 3);
    const limited = await app.command("create_gallery", {
      projectId: project,
      settings: { name: "Limited", watermark: "", maxLoves: 1 },
      photoIds: photos,
    });
    const shop = await app.command("create_gallery", {
      projectId: project,
      settings: { name: "Garden party", watermark: "Proof", maxLoves: 1 },
      photoIds: photos,
      sales: {
        beyondPackage: "paid",
        extraPrice: 50000,
        prints: [{ label: "4R", price: 5000 }],
        whatsapp: "0812 3456 7890",
        payment: "<b>x</b>",
      },
    });
    await app.command("share_gallery", { galleryId: limited.id, on: true });
    await app.command("share_gallery", { galleryId: shop.id, on: true });
    const base = `http://127.0.0.1:${galleryPort(app.child.pid)}`;
    // As the browser asks: Indonesian in Chromium, English in WebKit.
    const language = engine === "chromium" ? "id" : "en";
    const state = async (token, viewer) =>
      (
        await fetch(`${base}/g/${token}/state?v=${encodeURIComponent(viewer)}`, {
          headers: { "Accept-Language": language },
        })
      ).json();

    driver = engine === "chromium" ? await chromium((l) => logs.push(l)) : await webkit((l) => logs.push(l));
    const texts = () => driver.script("return JSON.parse(document.getElementById('texts').textContent)");
    const toast = () => driver.script("const t = document.querySelector('.toast'); return t ? t.textContent : null");
    const pressed = (id) =>
      driver.script(`return document.querySelector('.grid [data-heart="${id}"]').getAttribute('aria-pressed')`);

    // The name prompt, on the limited gallery.
    await driver.cmd("POST", "/url", { url: `${base}/g/${limited.token}` });
    await driver.waitFor("the name prompt", "return document.querySelector('.ask input')");
    const T = await texts();
    // The inline style sheet and the script ran under the page's policy; later
    // requests (pictures, state, changes) are watched for violations.
    assert.equal(await driver.script("return getComputedStyle(document.body).backgroundColor"), "rgb(21, 19, 15)");
    await driver.script(
      "window.violations = []; document.addEventListener('securitypolicyviolation', e => window.violations.push(e.violatedDirective))",
    );
    if (engine === "chromium") {
      assert.equal(await driver.script("return document.documentElement.lang"), "id");
      assert.equal(T.start, "Mulai memilih");
    }
    await driver.type(".ask input", "  Ann    Lee  ");
    await driver.click(".ask button.primary");
    await driver.waitFor("the grid", "return document.querySelectorAll('.tile img').length === 3");
    assert.equal(await driver.script(`return localStorage.getItem('bfx.gallery.viewer.${limited.token}')`), "Ann Lee");
    const widths = await driver.waitFor(
      "the tiles",
      "const imgs = [...document.querySelectorAll('.tile img')]; " +
        "return imgs.every(i => i.complete && i.naturalWidth > 0) && imgs.map(i => i.naturalWidth + 'x' + i.naturalHeight)",
    );
    assert.deepEqual(widths, ["480x360", "480x360", "480x360"]);
    await driver.click(`.grid [data-heart="${photos[0]}"]`);
    await driver.waitFor(
      "the first heart",
      `return document.querySelector('.grid [data-heart="${photos[0]}"]').getAttribute('aria-pressed') === 'true'`,
    );
    assert.deepEqual((await state(limited.token, "Ann Lee")).loved, [photos[0]]);
    await driver.click(`.grid [data-heart="${photos[1]}"]`);
    await driver.waitFor("the full message", "return document.querySelector('.toast')");
    assert.equal(await toast(), T.full.replace("{max}", "1"));
    assert.equal(await pressed(photos[1]), "false");
    await shot(driver, "grid");

    // The viewer: keys, and a swipe where the engine has touch.
    assert.deepEqual(await driver.script("return window.violations"), []);
    await driver.click(".tile img");
    await driver.waitFor("the viewer", "return document.querySelector('.view .count')");
    const count = () => driver.script("return document.querySelector('.view .count').textContent");
    assert.equal(await count(), "1 / 3");
    await driver.keys(Keys.Right);
    assert.equal(await count(), "2 / 3");
    await driver.keys(Keys.Left);
    assert.equal(await count(), "1 / 3");
    if (engine === "chromium") {
      await driver.cmd("POST", "/actions", {
        actions: [
          {
            type: "pointer",
            id: "finger",
            parameters: { pointerType: "touch" },
            actions: [
              { type: "pointerMove", x: 300, y: 400 },
              { type: "pointerDown", button: 0 },
              { type: "pointerMove", duration: 200, x: 80, y: 400 },
              { type: "pointerUp", button: 0 },
            ],
          },
        ],
      });
      await driver.waitFor("the swipe", "return document.querySelector('.view .count').textContent === '2 / 3'");
    }
    await shot(driver, "viewer");
    await driver.keys(Keys.Escape);
    assert.equal(await driver.script("return document.querySelector('.view')"), null);

    // The shop: the note beyond the package, prints, the order's texts.
    await driver.cmd("POST", "/url", { url: `${base}/g/${shop.token}` });
    await driver.waitFor("the name prompt", "return document.querySelector('.ask input')");
    await driver.type(".ask input", "Rina");
    await driver.click(".ask button.primary");
    await driver.waitFor("the grid", "return document.querySelectorAll('.tile').length === 3");
    const S = await texts();
    await driver.click(`.grid [data-heart="${photos[0]}"]`);
    await driver.waitFor(
      "a heart",
      `return document.querySelector('.grid [data-heart="${photos[0]}"]').getAttribute('aria-pressed') === 'true'`,
    );
    assert.equal(await toast(), null);
    await driver.click(`.grid [data-heart="${photos[1]}"]`);
    await driver.waitFor("the extra note", "return document.querySelector('.toast')");
    assert.equal(await toast(), S.extraNote);
    await driver.script("document.querySelector('.toast').remove()");
    await driver.click(`.grid [data-heart="${photos[2]}"]`);
    await driver.waitFor(
      "a third heart",
      `return document.querySelector('.grid [data-heart="${photos[2]}"]').getAttribute('aria-pressed') === 'true'`,
    );
    assert.equal(await toast(), null);

    await driver.click('[data-tab="order"]');
    await driver.waitFor("the order tab", "return document.querySelectorAll('.orow').length === 3");
    // Three quick taps on the first photo's plus.
    await driver.script("const b = document.querySelectorAll('.step button')[1]; b.click(); b.click(); b.click();");
    await driver.waitFor(
      "the last answer",
      "return document.querySelectorAll('.lrow').length === 2 && " +
        "document.querySelector('a.secondary').getAttribute('aria-disabled') === 'false'",
    );
    const served = await state(shop.token, "Rina");
    assert.deepEqual(
      served.order.prints.map((p) => [p.photo, p.quantity]),
      [[photos[0], 3]],
    );
    assert.equal(await driver.script(`return document.querySelector('[data-qty^="${photos[0]}:"]').textContent`), "3");
    const shown = await driver.script(
      "return { lines: [...document.querySelectorAll('.lrow')].map(r => [...r.children].map(c => c.textContent)), " +
        "total: document.querySelector('.totalrow .amount').textContent, " +
        "line: document.querySelector('.sumrow .line').textContent }",
    );
    assert.deepEqual(
      shown.lines,
      served.order.lines.map((l) => [l.text, l.amount]),
    );
    assert.equal(shown.total, served.order.totalText);
    assert.equal(shown.total, "Rp115.000");
    assert.equal(shown.line, served.order.line);
    const pay = await driver.script(
      "const p = document.querySelector('.pay'); return [p.textContent, p.querySelectorAll('b').length]",
    );
    assert.ok(pay[0].endsWith("<b>x</b>"), pay[0]);
    assert.equal(pay[1], 1);
    assert.equal(
      await driver.script("return document.querySelector('a.secondary').getAttribute('href')"),
      "https://wa.me/6281234567890?text=" + encodeURIComponent(served.order.summary),
    );
    await driver.click(".order button.primary");
    await driver.waitFor(
      "sent",
      `return document.querySelector('.order button.primary').textContent === ${JSON.stringify(S.sent)}`,
    );
    assert.equal((await state(shop.token, "Rina")).order.status, "submitted");
    await shot(driver, "order");

    // Paid: every stepper is disabled.
    await app.command("set_gallery_order_paid", { galleryId: shop.id, viewer: "Rina", paid: true });
    await driver.cmd("POST", "/url", { url: `${base}/g/${shop.token}` });
    await driver.waitFor("the grid", "return document.querySelector('[data-tab=\"order\"]')");
    await driver.click('[data-tab="order"]');
    await driver.waitFor(
      "locked steppers",
      "const b = [...document.querySelectorAll('.step button')]; return b.length === 6 && b.every(x => x.disabled)",
    );
    await shot(driver, "paid");

    if (engine === "chromium") {
      const entries = await driver.cmd("POST", "/se/log", { type: "browser" });
      const violations = entries.filter((e) => /Content Security Policy|Refused to/.test(e.message));
      assert.deepEqual(violations, []);
    }
  } catch (error) {
    if (driver) await shot(driver, "failure").catch(() => {});
    console.error(logs.join("").slice(-4000));
    throw error;
  } finally {
    if (driver) await driver.quit();
    app.stop();
    rmSync(home, { recursive: true, force: true });
  }
});
