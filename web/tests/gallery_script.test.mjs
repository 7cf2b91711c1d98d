// The phone script of the client galleries in jsdom, against a stand-in
// server whose answers each test holds back or lets through.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { JSDOM } from "jsdom";

const script = readFileSync(new URL("../../core/proofing/site/gallery.js", import.meta.url), "utf8");
const token = "0123456789abcdef0123456789abcdef";

const texts = {
  all: "All",
  chooseFirst: "Love at least one photo first.",
  done: "Done choosing",
  extraNote: "Photos beyond the 2 in your package are Rp50.000 each.",
  full: "You have chosen {max} photos, the most for this gallery. Remove one to choose another.",
  less: "One fewer {size}",
  love: "Love",
  loved: "Loved",
  max: 2,
  more: "One more {size}",
  namePlaceholder: "Your name",
  notYou: "Not {name}? Change",
  offline: "Not connected.",
  order: "Order",
  paidLocked: "This order is paid.",
  payTitle: "How to pay",
  printsRemoved: "Its prints were removed too.",
  saving: "One moment",
  sent: "Sent ✓",
  sentToast: "Sent.",
  start: "Start choosing",
  statusPaid: "Paid. Thank you.",
  token,
  total: "Total",
  unlove: "Remove from loved",
  who: "Who is choosing?",
};

function order(extra = {}) {
  return {
    loves: 1,
    extras: 0,
    prints: [],
    sizes: [{ id: 7, label: "4R" }],
    line: "1 of 2",
    lines: [],
    totalText: "Rp0",
    status: "choosing",
    summary: "Photo order — G\nName: Ann",
    ...extra,
  };
}

function shop(extra = {}) {
  return {
    beyond: "paid",
    package: 2,
    sizes: [{ id: 7, label: "4R", price: 5000, priceText: "Rp5.000" }],
    whatsapp: "6281234567890",
    payment: "<b>x</b>",
    labels: ["IMG_1", "IMG_2", "IMG_3"],
    ...extra,
  };
}

// A page with the script running; `answer(request)` gives {status, body} or a
// promise of it. Every request is recorded.
function page({ name = "Ann", answer }) {
  const html =
    '<!doctype html><html><body><main><header><h1>G</h1><p id="hint">Tap</p></header>' +
    '<div id="app" hidden></div><script type="application/json" id="texts"></script></main></body></html>';
  const dom = new JSDOM(html, { url: "http://127.0.0.1:8790/g/" + token, runScripts: "outside-only" });
  const { window } = dom;
  window.document.getElementById("texts").textContent = JSON.stringify(texts);
  if (name !== null) window.localStorage.setItem("bfx.gallery.viewer." + token, name);
  const requests = [];
  window.fetch = async (url, init = {}) => {
    const request = { url: String(url), method: init.method || "GET" };
    requests.push(request);
    const { status, body } = await answer(request);
    return { ok: status >= 200 && status < 300, status, json: async () => body };
  };
  window.eval(script);
  return { window, document: window.document, requests };
}

const settle = () => new Promise((done) => setTimeout(done, 0));
async function until(check) {
  for (let i = 0; i < 200; i++) {
    if (check()) return;
    await settle();
  }
  assert.fail("timed out");
}
const toastText = (document) => document.querySelector(".toast")?.textContent;

test("the name is asked, cleaned of extra spaces and kept per gallery", async () => {
  const { window, document, requests } = page({
    name: null,
    answer: () => ({ status: 200, body: { photos: [1], loved: [], videos: [] } }),
  });
  assert.equal(document.getElementById("hint").hidden, true);
  const input = document.querySelector(".ask input");
  assert.equal(input.getAttribute("maxlength"), "40");
  input.value = "   ";
  document.querySelector(".ask").dispatchEvent(new window.Event("submit", { cancelable: true }));
  assert.equal(requests.length, 0);
  input.value = "  Ann \t  Lee ";
  document.querySelector(".ask").dispatchEvent(new window.Event("submit", { cancelable: true }));
  assert.equal(window.localStorage.getItem("bfx.gallery.viewer." + token), "Ann Lee");
  await until(() => document.querySelector(".grid"));
  assert.equal(requests[0].url, `/g/${token}/state?v=Ann%20Lee`);
  assert.equal(document.querySelector(".tile img").getAttribute("src"), `/g/${token}/t/1.jpg`);
  assert.equal(document.querySelector(".who").textContent, "Not Ann Lee? Change");
});

test("a heart changes only once the server accepts it, and the limit shows full", async () => {
  let release;
  const { document, requests } = page({
    answer: (r) => {
      if (r.url.includes("/state")) return { status: 200, body: { photos: [1, 2, 3], loved: [1, 2], videos: [] } };
      if (r.url.includes("/love/3")) return { status: 409, body: { count: 2, error: "full" } };
      return new Promise((done) => (release = () => done({ status: 200, body: { loved: false, count: 1 } })));
    },
  });
  await until(() => document.querySelector(".grid"));
  const heart = (id) => document.querySelector(`.grid [data-heart="${id}"]`);
  heart(1).click();
  await until(() => release);
  assert.equal(heart(1).getAttribute("aria-pressed"), "true");
  release();
  await until(() => heart(1).getAttribute("aria-pressed") === "false");
  assert.equal(heart(1).textContent, "♡");
  assert.equal(requests[1].url, `/g/${token}/love/1?on=0&v=Ann`);
  assert.equal(requests[1].method, "POST");
  heart(3).click();
  await until(() => toastText(document));
  assert.equal(
    toastText(document),
    "You have chosen 2 photos, the most for this gallery. Remove one to choose another.",
  );
  assert.equal(heart(3).getAttribute("aria-pressed"), "false");
  assert.equal(document.querySelector(".count").textContent, "♥ 1 / 2");
});

test("quick plus taps go one after another and only the last answer sets the order", async () => {
  const held = [];
  const { document, requests } = page({
    answer: (r) => {
      if (r.url.includes("/state")) {
        return { status: 200, body: { photos: [1], loved: [1], videos: [], shop: shop(), order: order() } };
      }
      return new Promise((done) => held.push(done));
    },
  });
  await until(() => document.querySelector(".bar"));
  document.querySelector('[data-tab="order"]').click();
  const plus = () => document.querySelector('.step button[aria-label="One more 4R"]');
  const qty = () => document.querySelector('[data-qty="1:7"]').textContent;
  plus().click();
  plus().click();
  plus().click();
  assert.equal(qty(), "3");
  await until(() => held.length === 1);
  assert.equal(document.querySelector("a.secondary").getAttribute("aria-disabled"), "true");
  held[0]({ status: 200, body: { order: order({ prints: [{ photo: 1, size: 7, quantity: 1 }], totalText: "A" }) } });
  await until(() => held.length === 2);
  held[1]({ status: 200, body: { order: order({ prints: [{ photo: 1, size: 7, quantity: 2 }], totalText: "B" }) } });
  await until(() => held.length === 3);
  assert.equal(qty(), "3");
  assert.equal(document.querySelector(".totalrow .amount").textContent, "Rp0");
  const last = order({
    prints: [{ photo: 1, size: 7, quantity: 3 }],
    lines: [{ text: "Prints 4R: 3 × Rp5.000", amount: "Rp15.000" }],
    totalText: "Rp15.000",
  });
  held[2]({ status: 200, body: { order: last } });
  await until(() => document.querySelector(".totalrow .amount").textContent === "Rp15.000");
  const prints = requests.filter((r) => r.url.includes("/print/")).map((r) => new URL(r.url, "http://x").searchParams);
  assert.deepEqual(
    prints.map((p) => p.get("q")),
    ["1", "2", "3"],
  );
  assert.equal(document.querySelector(".lrow").textContent, "Prints 4R: 3 × Rp5.000Rp15.000");
  assert.equal(qty(), "3");
});

test("the order tab shows the payment text as text, the WhatsApp link and a paid order locked", async () => {
  let status = "choosing";
  const { document } = page({
    answer: (r) => {
      if (r.url.includes("/done")) {
        status = "submitted";
        return { status: 200, body: { order: order({ status }) } };
      }
      return { status: 200, body: { photos: [1], loved: [1], videos: [], shop: shop(), order: order({ status }) } };
    },
  });
  await until(() => document.querySelector(".bar"));
  document.querySelector('[data-tab="order"]').click();
  const pay = document.querySelector(".pay");
  assert.equal(pay.querySelector("b").textContent, "How to pay");
  assert.equal(pay.querySelectorAll("b").length, 1);
  assert.ok(pay.textContent.endsWith("<b>x</b>"));
  const link = document.querySelector("a.secondary");
  assert.equal(
    link.getAttribute("href"),
    "https://wa.me/6281234567890?text=" + encodeURIComponent("Photo order — G\nName: Ann"),
  );
  assert.equal(link.getAttribute("aria-disabled"), "false");
  assert.equal(link.getAttribute("rel"), "noopener noreferrer");
  const done = document.querySelector(".order button.primary");
  done.click();
  await until(() => done.textContent === "Sent ✓");
  assert.equal(done.disabled, true);
  assert.equal(toastText(document), "Sent.");

  const paid = page({
    answer: () => ({
      status: 200,
      body: { photos: [1], loved: [1], videos: [], shop: shop(), order: order({ status: "paid" }) },
    }),
  });
  await until(() => paid.document.querySelector(".bar"));
  paid.document.querySelector('[data-tab="order"]').click();
  const steppers = [...paid.document.querySelectorAll(".step button")];
  assert.equal(steppers.length, 2);
  assert.ok(steppers.every((b) => b.disabled));
  assert.equal(paid.document.querySelector(".status").textContent, "Paid. Thank you.");
});

test("the extra-photo note shows once, and unloving a printed photo drops its prints", async () => {
  let extras = 0;
  const { document } = page({
    answer: (r) => {
      if (r.url.includes("/state")) {
        const first = order({ loves: 2, prints: [{ photo: 1, size: 7, quantity: 2 }] });
        return { status: 200, body: { photos: [1, 2, 3, 4], loved: [1, 2], videos: [], shop: shop(), order: first } };
      }
      if (r.url.includes("on=1")) extras += 1;
      const prints = r.url.includes("/love/1?") ? [] : [{ photo: 1, size: 7, quantity: 2 }];
      return { status: 200, body: { loved: true, count: 2 + extras, order: order({ extras, prints }) } };
    },
  });
  await until(() => document.querySelector(".grid"));
  const heart = (id) => document.querySelector(`.grid [data-heart="${id}"]`);
  heart(3).click();
  await until(() => toastText(document));
  assert.equal(toastText(document), texts.extraNote);
  document.querySelector(".toast").remove();
  heart(4).click();
  await until(() => heart(4).getAttribute("aria-pressed") === "true");
  assert.equal(toastText(document), undefined);
  heart(1).click();
  await until(() => toastText(document));
  assert.equal(toastText(document), "Its prints were removed too.");
});

test("the viewer opens from a tile and follows Escape and the arrow keys", async () => {
  const { window, document } = page({
    answer: () => ({ status: 200, body: { photos: [1, 2, 3], loved: [], videos: [3] } }),
  });
  await until(() => document.querySelector(".grid"));
  document.querySelectorAll(".tile")[0].click();
  const count = () => document.querySelector(".view .count")?.textContent;
  assert.equal(count(), "1 / 3");
  assert.equal(document.querySelector(".view img").getAttribute("src"), `/g/${token}/p/1.jpg`);
  const key = (k) => document.dispatchEvent(new window.KeyboardEvent("keydown", { key: k }));
  key("ArrowLeft");
  assert.equal(count(), "3 / 3");
  assert.ok(document.querySelector(".view .wait"));
  key("ArrowRight");
  assert.equal(count(), "1 / 3");
  key("Escape");
  assert.equal(document.querySelector(".view"), null);
});
