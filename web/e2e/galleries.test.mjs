// End to end in the real program: the photographer makes a client gallery
// of the selected photos from the keyboard, sells extra photos and a print
// size, sees a refused WhatsApp number in both languages, selects a client's
// loved photos in the grid, marks the order paid, reads the summary, matches
// a client's typed list, shares the gallery on the local network (its link
// answers over HTTP and shows a QR code) and stops sharing it (the link stops
// answering), and deletes the gallery. The clients' hearts are
// written into the catalog as the phone site would store them. Screenshots
// stay in E2E_OUT, in English and Indonesian.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { makePhotos } from "./fixtures.mjs";
import { Keys, startProgram } from "./webdriver.mjs";

const OUT = process.env.E2E_OUT ?? join(tmpdir(), "bfx-e2e");
const PHOTOS = 6;

let home;
let driver;

async function shot(name) {
  mkdirSync(OUT, { recursive: true });
  writeFileSync(join(OUT, `galleries-${name}.png`), await driver.drawnScreenshot());
}

// A command of the page's own bridge, as the screens call it.
const call = (command, args = {}) =>
  driver.asyncScript(
    `const done = arguments[arguments.length - 1];
     window.bfx.invoke(arguments[0], arguments[1]).then(done, e => done({failed: String(e.message ?? e)}));`,
    command,
    args,
  );

// The preferences' language, from the galleries view and back to it.
async function language(code) {
  await driver.script("document.querySelector('#galleries-view').focus()");
  await driver.keys(Keys.Escape);
  await driver.click("#settings-button");
  await driver.waitFor("the preferences", `return !!document.querySelector('#preferences #lang-${code}')`);
  await driver.click(`#lang-${code}`);
  await driver.waitFor(`the language ${code}`, `return document.documentElement.lang === '${code}'`);
  await driver.keys(Keys.Escape);
  await driver.waitFor("the sheet closed", "return !document.querySelector('#preferences')");
  await driver.click("#open-galleries");
  await driver.waitFor("the galleries view", "return !!document.querySelector('#gallery-detail')");
}

const catalog = () => join(home, ".local/share/app.brimcott.framesift/catalog.db");

before(async () => {
  home = mkdtempSync(join(tmpdir(), "bfx-e2e-galleries-"));
  const folder = join(home, "Pictures", "Garden Party");
  makePhotos(folder, PHOTOS);
  driver = await startProgram(home, { shot });
  await driver.createProjectFrom(folder);
  await driver.waitFor(
    "the photos, processed",
    `return document.querySelectorAll('.cell').length === ${PHOTOS} && document.querySelector('#progress')?.dataset.running === '0'`,
  );
});

after(async () => {
  await driver?.quit();
  if (home) rmSync(home, { recursive: true, force: true });
});

test("a gallery made from the selection sells what the dialog says", async () => {
  await driver.click('.cell[data-index="0"]');
  await driver.keys([Keys.Control, "a"]);
  await driver.waitFor("all selected", `return document.querySelectorAll('.cell.selected').length === ${PHOTOS}`);
  await driver.keys([Keys.Shift, "G"]);
  await driver.waitFor(
    "the galleries view, empty",
    "return !!document.querySelector('#galleries-view .gallery-empty')",
  );
  await driver.keys("n");
  await driver.waitFor(
    "the dialog, its name field focused",
    "return document.activeElement?.id === 'gallery-name' && !!document.querySelector('#gallery-source')",
  );
  assert.match(await driver.script("return document.querySelector('#gallery-source').textContent"), /6 photos/);
  await driver.type("#gallery-name", "Garden party");
  await driver.type("#gallery-limit", "3");
  await driver.click("#beyond-paid");
  await driver.waitFor("the extra price field", "return !!document.querySelector('#gallery-extra-price')");
  await driver.type("#gallery-extra-price", "Rp 15.000");
  await driver.click("#gallery-add-size");
  await driver.type("#gallery-sizes .size-label", "20  ×  30 cm");
  await driver.type("#gallery-sizes .size-price", "25.000");
  await driver.type("#gallery-whatsapp", "0812-3456-7890");
  await shot("01-new-gallery");
  await driver.click("#gallery-save");
  await driver.waitFor(
    "the gallery listed",
    "return document.querySelectorAll('#gallery-list .gallery-row').length === 1",
  );
  await driver.waitFor(
    "its facts",
    "return /6 photos · 3 photos in the package · extra photos Rp15\\.000 · prints: 20 × 30 cm Rp25\\.000/.test(document.querySelector('#gallery-facts').textContent)",
  );
  await driver.waitFor(
    "not shared yet",
    "return document.querySelector('#gallery-sharing')?.dataset.sharing === 'off' && document.querySelector('#gallery-share')?.textContent === 'Share'",
  );
  const [stored] = await call("list_galleries", { projectId: 1 });
  assert.equal(stored.sales.whatsapp, "6281234567890");
  assert.equal(stored.maxLoves, 3);
  assert.deepEqual(
    stored.sales.prints.map((p) => [p.label, p.price, typeof p.id]),
    [["20 × 30 cm", 25000, "number"]],
  );
  assert.equal((await call("studio_profile")).extraPrice, 15000);
  // The next gallery starts from the studio profile.
  await driver.keys("n");
  await driver.waitFor(
    "the new dialog, prefilled",
    "return document.querySelector('#gallery-extra-price')?.value === '15000' && document.querySelector('#gallery-sizes .size-label')?.value === '20 × 30 cm' && document.querySelector('#gallery-sizes .gallery-size').dataset.sizeId === ''",
  );
  await driver.keys(Keys.Escape);
  await driver.waitFor("the dialog closed", "return !document.querySelector('#gallery-dialog')");
});

test("a refused number keeps the dialog open with the reason, in both languages", async () => {
  await driver.keys("e");
  await driver.waitFor("the edit dialog", "return document.querySelector('#gallery-name')?.value === 'Garden party'");
  const sizeId = await driver.script("return document.querySelector('#gallery-sizes .gallery-size').dataset.sizeId");
  assert.match(sizeId, /^\d+$/, "the stored size keeps its id in the form");
  await driver.script("const w = document.querySelector('#gallery-whatsapp'); w.select();");
  await driver.type("#gallery-whatsapp", "12345");
  await driver.click("#gallery-save");
  await driver.waitFor(
    "the refusal",
    "return document.querySelector('#gallery-problem')?.textContent === 'the WhatsApp number must be 8–15 digits, with the country code'",
  );
  await shot("02-refused-en");
  await driver.keys(Keys.Escape);
  await driver.waitFor("the dialog closed", "return !document.querySelector('#gallery-dialog')");
  assert.equal((await call("list_galleries", { projectId: 1 }))[0].sales.whatsapp, "6281234567890");

  await driver.script("document.querySelector('#galleries-view').focus()");
  await driver.keys(Keys.Escape);
  await driver.switchLanguage("id");
  await driver.click("#open-galleries");
  await driver.waitFor(
    "the view in Indonesian",
    "return document.querySelector('#galleries-view h2')?.textContent === 'Galeri klien' && !!document.querySelector('#gallery-detail')",
  );
  await driver.keys("e");
  await driver.waitFor("the edit dialog", "return document.querySelector('#gallery-name')?.value === 'Garden party'");
  await driver.script("const w = document.querySelector('#gallery-whatsapp'); w.select();");
  await driver.type("#gallery-whatsapp", "12345");
  await driver.click("#gallery-save");
  await driver.waitFor(
    "the refusal in Indonesian",
    "return document.querySelector('#gallery-problem')?.textContent === 'nomor WhatsApp harus 8–15 angka, dengan kode negara'",
  );
  await shot("03-refused-id");
  await driver.keys(Keys.Escape);
  await driver.waitFor("the dialog closed", "return !document.querySelector('#gallery-dialog')");
  await shot("04-gallery-id");
  await driver.script("document.querySelector('#galleries-view').focus()");
  await driver.keys(Keys.Escape);
  await driver.switchLanguage("en");
});

test("a client's hearts select photos in the grid, and the paid order is frozen", async () => {
  // Two hearts of one client, written as the phone site stores them.
  execFileSync("sqlite3", [catalog()], {
    input: `PRAGMA busy_timeout = 5000;
      INSERT INTO proof_loves (gallery_id, photo_id, viewer, loved_at)
        SELECT g.id, p.photo_id, 'Sari', 1781000000000 + p.position FROM proof_galleries g
        JOIN proof_photos p ON p.gallery_id = g.id WHERE p.position IN (2, 5);
      INSERT INTO proof_loves (gallery_id, photo_id, viewer, loved_at)
        SELECT g.id, p.photo_id, '<img src=x onerror=window.__hurt=1>', 1770000000000 FROM proof_galleries g
        JOIN proof_photos p ON p.gallery_id = g.id WHERE p.position = 1;`,
  });
  await driver.click("#open-galleries");
  await driver.waitFor(
    "the client and her hearts",
    "return document.querySelector('#viewer-list .viewer-name')?.textContent === 'Sari' && /^2 hearts/.test(document.querySelector('#viewer-list .viewer-line').textContent)",
  );
  // A name typed on a phone is drawn as the text it is.
  await driver.waitFor(
    "the second client, as text",
    "return document.querySelectorAll('#viewer-list .viewer-name')[1]?.textContent === '<img src=x onerror=window.__hurt=1>' && !document.querySelector('#viewer-list img') && window.__hurt === undefined",
  );
  await driver.waitFor(
    "her order summary",
    "return /Sari/.test(document.querySelector('#viewer-summary')?.textContent ?? '')",
  );
  await driver.keys("m");
  await driver.waitFor(
    "paid",
    "return document.querySelector('#viewer-list .pill')?.textContent === 'Paid' && document.querySelector('.viewer-paid').textContent === 'Not paid'",
  );
  await shot("05-client-paid");
  const paid = (await call("list_galleries", { projectId: 1 }))[0].viewers.find((v) => v.name === "Sari");
  assert.equal(paid.status, "paid");
  assert.ok(paid.paidAt > 0);
  await driver.keys("l");
  await driver.waitFor(
    "the grid with her two photos selected",
    "return !document.querySelector('#galleries-view') && document.querySelectorAll('.cell.selected').length === 2",
  );
  const names = await driver.script(
    "return [...document.querySelectorAll('.cell.selected')].map(c => c.querySelector('.name').textContent).sort()",
  );
  assert.deepEqual(names, ["DSC_1002.jpg", "DSC_1005.jpg"]);
});

test("a client's typed list selects the photos found and lists the rest", async () => {
  await driver.keys([Keys.Shift, "G"]);
  await driver.waitFor("the galleries view", "return !!document.querySelector('#gallery-detail')");
  await driver.keys("t");
  await driver.waitFor("the list box", "return document.activeElement?.id === 'list-text'");
  await driver.type("#list-text", "DSC_1001, 1003 s/d 1004, 9999");
  await driver.click("#list-match");
  await driver.waitFor(
    "the result",
    "return document.querySelector('#list-summary')?.textContent === '3 photos found, 1 not found' && document.querySelector('#list-missing li')?.textContent === '9999'",
  );
  await shot("06-list-matched");
  await driver.keys(Keys.Escape);
  await driver.keys(Keys.Escape);
  await driver.waitFor(
    "three selected in the grid",
    "return !document.querySelector('#galleries-view') && document.querySelectorAll('.cell.selected').length === 3",
  );
});

test("a shared gallery answers at its link with a QR code, and stops when unshared", async () => {
  await driver.keys([Keys.Shift, "G"]);
  await driver.waitFor(
    "the share button",
    "return document.querySelector('#gallery-share')?.textContent === 'Share' && !document.querySelector('#gallery-share').disabled",
  );
  await driver.keys("s");
  await driver.waitFor(
    "the links and their QR codes",
    "return document.querySelector('#gallery-sharing').dataset.sharing === 'on' && document.querySelectorAll('#gallery-links .gallery-link svg.gallery-qr path').length > 0",
  );
  const [gallery] = await call("list_galleries", { projectId: 1 });
  const links = await driver.script(
    `return [...document.querySelectorAll('#gallery-links .gallery-link')].map(li => ({
       interface: li.dataset.interface,
       url: li.querySelector('.gallery-link-url').textContent,
       qr: li.querySelector('svg.gallery-qr').getAttribute('aria-label'),
       modules: Number(li.querySelector('svg.gallery-qr').dataset.modules),
       drawn: li.querySelector('svg.gallery-qr path').getAttribute('d').length,
     }))`,
  );
  const share = await call("gallery_share", { galleryId: gallery.id });
  assert.equal(share.sharing, true);
  assert.ok(share.links.length > 0, "this machine has a network interface with an address");
  assert.deepEqual(
    links.map((l) => ({ interface: l.interface, url: l.url })),
    share.links,
  );
  const port = new URL(links[0].url).port;
  for (const link of links) {
    assert.match(link.url, new RegExp(`^http://\\d+\\.\\d+\\.\\d+\\.\\d+:${port}/g/${gallery.token}$`));
    assert.equal(link.qr, `QR code of ${link.url}`);
    assert.ok(link.modules >= 29 && (link.modules - 17) % 4 === 0, `a QR code of ${link.modules} modules`);
    assert.ok(link.drawn > 1000, "the code has its modules drawn");
  }
  const page = await fetch(`http://127.0.0.1:${port}/g/${gallery.token}`);
  assert.equal(page.status, 200);
  assert.match(await page.text(), /Garden party/);
  await shot("08-shared-en");

  await language("id");
  await driver.waitFor(
    "still shared, in Indonesian",
    "return document.querySelector('#gallery-share')?.textContent === 'Hentikan berbagi' && document.querySelectorAll('#gallery-links .gallery-link').length > 0 && /^Dibagikan/.test(document.querySelector('#gallery-sharing-state').textContent)",
  );
  await shot("09-shared-id");
  await driver.keys("s");
  await driver.waitFor(
    "no longer shared",
    "return document.querySelector('#gallery-sharing').dataset.sharing === 'off' && document.querySelector('#gallery-share').textContent === 'Bagikan' && !document.querySelector('#gallery-links')",
  );
  await shot("10-unshared-id");
  assert.deepEqual(await call("gallery_share", { galleryId: gallery.id }), { sharing: false, links: [] });
  // The last shared gallery took the server with it: the port is closed.
  await assert.rejects(fetch(`http://127.0.0.1:${port}/g/${gallery.token}`, { signal: AbortSignal.timeout(5000) }));
  await language("en");
  await driver.script("document.querySelector('#galleries-view').focus()");
  await driver.keys(Keys.Escape);
  await driver.waitFor("the grid", "return !document.querySelector('#galleries-view')");
});

test("deleting asks first, then the gallery is gone", async () => {
  await driver.keys([Keys.Shift, "G"]);
  await driver.waitFor("the galleries view", "return !!document.querySelector('#gallery-detail')");
  await driver.keys(Keys.Delete);
  await driver.waitFor(
    "the question",
    "return /Delete “Garden party”\\?/.test(document.querySelector('.dialog h2')?.textContent ?? '') && document.activeElement === document.querySelector('.dialog button[type=submit]')",
  );
  await shot("07-delete-asked");
  await driver.keys(Keys.Enter);
  await driver.waitFor("no gallery", "return !!document.querySelector('#galleries-view .gallery-empty')");
  assert.deepEqual(await call("list_galleries", { projectId: 1 }), []);
});
