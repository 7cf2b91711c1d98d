// The remote control's phone script (a plain file of core/booth/remote) in
// jsdom, with the timers and the server in the test's hands.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { JSDOM, VirtualConsole } from "jsdom";

const script = readFileSync(new URL("../../core/booth/remote/site/remote.js", import.meta.url), "utf8");
const token = "0123456789abcdef0123456789abcdef";
const offlineText = "Not connected.";

const pinBody =
  `<form id="unlock" class="card idle pin" data-offline="${offlineText}"><label for="pin">Operator PIN</label>` +
  '<input type="password" id="pin" maxlength="8" required><p id="pin-error" class="note warn" hidden></p>' +
  '<button type="submit">Unlock</button></form>';
const remoteBody =
  '<section id="status" class="card idle"><p id="headline">…</p><p id="detail" hidden></p></section>' +
  '<p id="note" class="note warn" hidden></p><figure id="picture" hidden><img alt=""><figcaption></figcaption>' +
  '</figure><section id="choices" hidden><h2>Template</h2><div class="chips"></div></section>' +
  `<p id="offline" class="note warn" hidden>${offlineText}</p><div id="actions"></div>`;

function view(extra = {}) {
  return {
    event: "Garden Party",
    headline: "Waiting for guests",
    detail: null,
    tone: "idle",
    picture: null,
    caption: null,
    template: null,
    choices: [],
    actions: [{ action: "start", label: "Start session", primary: true, shot: null }],
    note: null,
    ...extra,
  };
}

// A page with the script running at /r/{token}/ (a final slash, as a phone
// may type it). `answer(request)` gives {status, body}, a promise of it, or
// throws for a network failure.
function page(body, answer) {
  const virtualConsole = new VirtualConsole();
  const reloads = [];
  virtualConsole.on("jsdomError", (error) => {
    if (String(error.message).includes("navigation")) reloads.push(error);
  });
  const dom = new JSDOM(`<!doctype html><html><body><main>${body}</main></body></html>`, {
    url: `http://127.0.0.1:8788/r/${token}/`,
    runScripts: "outside-only",
    pretendToBeVisual: true,
    virtualConsole,
  });
  const { window } = dom;
  const timers = [];
  window.setTimeout = (fn, ms) => {
    timers.push({ fn, ms });
    return timers.length;
  };
  window.clearTimeout = (id) => {
    if (timers[id - 1]) timers[id - 1].fn = null;
  };
  const requests = [];
  window.fetch = async (url, init = {}) => {
    const request = { url: String(url), method: init.method || "GET", headers: init.headers || {}, cache: init.cache };
    requests.push(request);
    const { status, body } = await answer(request);
    return { ok: status >= 200 && status < 300, status, json: async () => body };
  };
  window.eval(script);
  // Runs the last scheduled timer still pending; gives its delay.
  const tick = () => {
    const last = [...timers].reverse().find((t) => t.fn);
    if (!last) return null;
    const fn = last.fn;
    last.fn = null;
    fn();
    return last.ms;
  };
  const pending = () => timers.some((t) => t.fn);
  return { window, document: window.document, requests, reloads, tick, pending };
}

const settle = () => new Promise((done) => setTimeout(done, 0));
async function until(check) {
  for (let i = 0; i < 200; i++) {
    if (check()) return;
    await settle();
  }
  assert.fail("timed out");
}

function submit(window, document, typed) {
  document.getElementById("pin").value = typed;
  document.getElementById("unlock").dispatchEvent(new window.Event("submit", { cancelable: true }));
}

test("the PIN goes in a header, digits only, and a refusal is shown", async () => {
  const answers = [
    { status: 403, body: { error: "That PIN is not correct." } },
    { status: 200, body: {} },
  ];
  const { window, document, requests, reloads } = page(pinBody, () => answers.shift());
  submit(window, document, " a-b ");
  assert.equal(requests.length, 0);
  assert.equal(document.activeElement, document.getElementById("pin"));
  submit(window, document, "12 34");
  assert.equal(document.querySelector("#unlock button").disabled, true);
  await until(() => !document.getElementById("pin-error").hidden);
  assert.equal(
    JSON.stringify(requests[0]),
    JSON.stringify({
      url: `/r/${token}/unlock`,
      method: "POST",
      headers: { "X-Movra-Pin": "1234" },
      cache: "no-store",
    }),
  );
  assert.equal(document.getElementById("pin-error").textContent, "That PIN is not correct.");
  assert.equal(document.getElementById("pin").value, "");
  assert.equal(document.querySelector("#unlock button").disabled, false);
  assert.equal(reloads.length, 0);
  submit(window, document, "2468");
  await until(() => reloads.length === 1);
});

test("a network failure on unlock shows the not-connected text; a 404 reloads", async () => {
  let mode = "down";
  const { window, document, reloads } = page(pinBody, () => {
    if (mode === "down") throw new TypeError("network");
    return { status: 404, body: null };
  });
  submit(window, document, "1234");
  await until(() => !document.getElementById("pin-error").hidden);
  assert.equal(document.getElementById("pin-error").textContent, offlineText);
  assert.equal(document.querySelector("#unlock button").disabled, false);
  mode = "off";
  submit(window, document, "1234");
  await until(() => reloads.length === 1);
});

test("a view is shown as sent, texts as text", async () => {
  const sent = view({
    headline: "<b>Guests</b> are reviewing",
    detail: "Someone may have blinked in photo 1, 3.",
    tone: "busy",
    picture: "m/review-1.jpg",
    note: "The printer is offline.",
    actions: [
      { action: "accept", label: "Print", primary: true, shot: null },
      { action: "retake", label: "Retake photo 1", primary: false, shot: 1 },
      { action: "cancel", label: "Cancel session", primary: false, shot: null },
    ],
  });
  const { document, requests } = page(remoteBody, () => ({ status: 200, body: sent }));
  await until(() => document.querySelectorAll("#actions button").length === 3);
  assert.equal(requests[0].url, `/r/${token}/state`);
  assert.equal(requests[0].cache, "no-store");
  assert.equal(document.getElementById("status").className, "card busy");
  assert.equal(document.getElementById("headline").textContent, "<b>Guests</b> are reviewing");
  assert.equal(document.getElementById("headline").children.length, 0);
  assert.equal(document.getElementById("detail").hidden, false);
  assert.equal(document.getElementById("note").textContent, "The printer is offline.");
  assert.equal(document.getElementById("picture").hidden, false);
  assert.equal(document.querySelector("#picture img").getAttribute("src"), `/r/${token}/m/review-1.jpg`);
  assert.equal(document.getElementById("choices").hidden, true);
  const buttons = [...document.querySelectorAll("#actions button")];
  assert.deepEqual(
    buttons.map((b) => [b.textContent, b.className]),
    [
      ["Print", "primary"],
      ["Retake photo 1", ""],
      ["Cancel session", ""],
    ],
  );
});

test("polling keeps its pace, and the offline note follows three failures", async () => {
  let fail = false;
  const { window, document, requests, tick, pending } = page(remoteBody, () => {
    if (fail) throw new TypeError("network");
    return { status: 200, body: view() };
  });
  await until(() => document.querySelector("#actions button"));
  await settle();
  assert.equal(tick(), 700);
  await until(() => requests.length === 2);
  Object.defineProperty(window.document, "hidden", { configurable: true, get: () => true });
  await until(pending);
  fail = true;
  assert.equal(tick(), 3000);
  Object.defineProperty(window.document, "hidden", { configurable: true, get: () => false });
  for (let i = 0; i < 3; i++) {
    if (i === 2) fail = false;
    await until(() => requests.length === 3 + i && pending());
    assert.equal(document.getElementById("offline").hidden, i < 2, `failure ${i + 1}`);
    tick();
  }
  await until(() => requests.length === 6);
  await until(() => document.getElementById("offline").hidden);
});

test("tapping posts the command with its query, ignoring polls meanwhile", async () => {
  let release;
  let holdPolls = false;
  const { document, requests, tick } = page(remoteBody, (r) => {
    if (r.url.endsWith("/state")) {
      if (holdPolls) return new Promise(() => {});
      return {
        status: 200,
        body: view({
          choices: [
            { id: "strip-3", name: "Strip 3", chosen: true },
            { id: "my grid", name: "My Grid", chosen: false },
          ],
          actions: [
            { action: "start", label: "Start session", primary: true, shot: null },
            { action: "retake", label: "Retake photo 2", primary: false, shot: 2 },
          ],
        }),
      };
    }
    return new Promise((done) => (release = () => done({ status: 200, body: view({ headline: "Photo 1 of 3" }) })));
  });
  await until(() => document.querySelectorAll("#choices button").length === 2);
  assert.equal(document.getElementById("choices").hidden, false);
  assert.equal(document.querySelector("#choices button").getAttribute("aria-pressed"), "true");
  document.querySelectorAll("#choices button")[1].click();
  await until(() => release);
  assert.equal(requests.at(-1).url, `/r/${token}/do/choose?template=my%20grid`);
  assert.equal(requests.at(-1).method, "POST");
  assert.ok([...document.querySelectorAll("button")].every((b) => b.disabled));
  // A second tap while the first is on its way sends nothing.
  document.querySelectorAll("#actions button")[0].click();
  const before = requests.length;
  tick();
  await settle();
  await settle();
  assert.equal(document.getElementById("headline").textContent, "Waiting for guests");
  assert.equal(requests.filter((r) => r.method === "POST").length, 1);
  assert.ok(requests.length >= before);
  // The answer's view is shown, then the state is asked for again.
  holdPolls = true;
  const polls = requests.length;
  release();
  await until(() => document.getElementById("headline").textContent === "Photo 1 of 3");
  await until(() => requests.length === polls + 1);
  assert.ok(requests.at(-1).url.endsWith("/state"));
  assert.ok([...document.querySelectorAll("button")].every((b) => !b.disabled));
  holdPolls = false;
  release = null;
  // Becoming visible asks at once.
  document.dispatchEvent(new document.defaultView.Event("visibilitychange"));
  await until(() => document.querySelectorAll("#actions button").length === 2);
  document.querySelectorAll("#actions button")[1].click();
  await until(() => release);
  assert.equal(requests.at(-1).url, `/r/${token}/do/retake?shot=2`);
});

test("a locked or turned-off site reloads the page", async () => {
  for (const status of [401, 404]) {
    const { reloads } = page(remoteBody, () => ({ status, body: { locked: true } }));
    await until(() => reloads.length === 1);
  }
});
