// A small WebDriver client for WebKitGTK's WebKitWebDriver, which starts the
// real program in automation mode and drives its main window.
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { createServer } from "node:net";
import { setTimeout as sleep } from "node:timers/promises";
import { fileURLToPath } from "node:url";

const ELEMENT = "element-6066-11e4-a52f-4a6f9ca5b2e1";
export const Keys = {
  Enter: "\uE007",
  Escape: "\uE00C",
  Backspace: "\uE003",
  Space: "\uE00D",
  Control: "\uE009",
  Shift: "\uE008",
  Alt: "\uE00A",
  Right: "\uE014",
  Left: "\uE012",
  ArrowUp: "\uE013",
  ArrowDown: "\uE015",
  Home: "\uE011",
  End: "\uE010",
  Tab: "\uE004",
  PageUp: "\uE00E",
  PageDown: "\uE00F",
  Delete: "\uE017",
};

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// The processes the driver started (Linux: the kernel lists a thread's children).
function childrenOf(pid) {
  try {
    return readFileSync(`/proc/${pid}/task/${pid}/children`, "utf8").split(" ").filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

export const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

// SIGTERM first, so the program runs its exit sequence; SIGKILL after 10 s.
async function stopProcess(pid) {
  if (!alive(pid)) return;
  process.kill(pid, "SIGTERM");
  for (let waited = 0; waited < 10_000 && alive(pid); waited += 100) await sleep(100);
  if (alive(pid)) process.kill(pid, "SIGKILL");
}

export class Driver {
  // A session of WebKitWebDriver running `program`, or of another W3C driver
  // (`command`) with the session's own `capabilities`.
  // With `startTimeout` (ms), a program that never opens its window (it
  // stopped at start) fails the start instead of holding the test to its end.
  static async start({ program, env, log, command = "WebKitWebDriver", capabilities, startTimeout }) {
    const port = await freePort();
    const child = spawn(command, [`--port=${port}`], { env, stdio: ["ignore", "pipe", "pipe"] });
    child.stdout.on("data", (d) => log?.(String(d)));
    child.stderr.on("data", (d) => log?.(String(d)));
    const driver = new Driver(`http://127.0.0.1:${port}`, child);
    // The driver listens once it is up.
    for (let i = 0; ; i++) {
      try {
        await driver.raw("GET", "/status");
        break;
      } catch (error) {
        if (i > 100 || child.exitCode !== null) throw new Error(`${command} did not start: ${error}`);
        await sleep(100);
      }
    }
    const session = driver.raw("POST", "/session", {
      capabilities: capabilities ?? {
        alwaysMatch: { "webkitgtk:browserOptions": { binary: program, args: ["--automation"] } },
      },
    });
    let timer;
    const made = await (startTimeout
      ? Promise.race([
          session,
          new Promise((_, reject) => {
            timer = setTimeout(() => {
              child.kill("SIGKILL");
              reject(new Error(`${program} did not open its window in ${startTimeout / 1000} s`));
            }, startTimeout);
          }),
        ]).finally(() => clearTimeout(timer))
      : session);
    driver.session = made.sessionId;
    driver.browsers = childrenOf(child.pid);
    return driver;
  }

  constructor(base, child) {
    this.base = base;
    this.child = child;
    this.session = null;
  }

  async raw(method, path, body) {
    const response = await fetch(this.base + path, {
      method,
      headers: body ? { "Content-Type": "application/json" } : undefined,
      body: body ? JSON.stringify(body) : undefined,
    });
    const json = await response.json();
    if (!response.ok || (json.value && json.value.error)) {
      throw new Error(`${method} ${path}: ${json.value?.error ?? response.status} ${json.value?.message ?? ""}`);
    }
    return json.value;
  }

  cmd(method, path, body) {
    return this.raw(method, `/session/${this.session}${path}`, body);
  }

  // Runs a function body in the page; `arguments` are passed as given.
  script(body, ...args) {
    return this.cmd("POST", "/execute/sync", { script: body, args });
  }

  // Runs an async body whose last argument is the callback to call with the result.
  asyncScript(body, ...args) {
    return this.cmd("POST", "/execute/async", { script: body, args });
  }

  // Polls the page until the body returns a truthy value; that value is returned.
  async waitFor(what, body, { timeout = 90_000, args = [] } = {}) {
    const end = Date.now() + timeout;
    let last;
    for (;;) {
      try {
        last = await this.script(body, ...args);
        if (last) return last;
      } catch (error) {
        last = error;
      }
      if (Date.now() > end) {
        // The messages on screen usually say why.
        const shown = await this.script(
          `return [...document.querySelectorAll('.toast')].map(t => t.textContent).join(' / ')
          + ' | cells: ' + [...document.querySelectorAll('.cell')].map(c => c.dataset.decision[0] + c.dataset.rating + (c.classList.contains('focused') ? '*' : '')).join(' ')
          + ' | active: ' + (document.activeElement && document.activeElement.id)`,
        ).catch(() => "");
        throw new Error(`timed out waiting for ${what} (last: ${last}; messages: ${shown})`);
      }
      await sleep(150);
    }
  }

  // From now on a wait that times out first leaves a picture of the screen
  // through `shot(name)`, so the failure shows what was there.
  shootTimeouts(shot) {
    const wait = this.waitFor.bind(this);
    this.waitFor = (what, body, options) =>
      wait(what, body, options).catch(async (error) => {
        await shot(`timeout-${what.replace(/[^a-z0-9]+/gi, "-")}`).catch(() => undefined);
        throw error;
      });
  }

  // Types a folder on the projects screen and makes a project of its photos.
  async createProjectFrom(folder) {
    await this.type("#folder-path", folder);
    await this.waitFor("the button enabled", "return !document.querySelector('#create-from-folder').disabled");
    await this.click("#create-from-folder");
  }

  async find(css) {
    const found = await this.cmd("POST", "/element", { using: "css selector", value: css });
    // The W3C key, or the older one some drivers still send.
    return found[ELEMENT] ?? found.ELEMENT ?? Object.values(found)[0];
  }

  async click(css) {
    const id = await this.find(css);
    await this.cmd("POST", `/element/${id}/click`, {});
  }

  async type(css, text) {
    const id = await this.find(css);
    await this.cmd("POST", `/element/${id}/value`, { text });
  }

  // A field's text replaced, as typing over a selected value does.
  async fill(css, text) {
    await this.script(
      "const el = document.querySelector(arguments[0]); el.focus(); el.select(); el.value = ''; el.dispatchEvent(new Event('input', {bubbles: true}))",
      css,
    );
    await this.type(css, text);
  }

  // The mouse pressed on the middle of `from`, moved in two steps and let go
  // on the middle of `to` (or `by` pixels away).
  async drag(from, { to, by }) {
    const middle = (css) =>
      this.script(
        "const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]",
        css,
      );
    const [x0, y0] = await middle(from);
    const [x1, y1] = to ? await middle(to) : [x0 + by[0], y0 + by[1]];
    const half = { x: Math.round((x0 + x1) / 2), y: Math.round((y0 + y1) / 2) };
    await this.cmd("POST", "/actions", {
      actions: [
        {
          type: "pointer",
          id: "mouse",
          parameters: { pointerType: "mouse" },
          actions: [
            { type: "pointerMove", origin: "viewport", x: x0, y: y0 },
            { type: "pointerDown", button: 0 },
            { type: "pointerMove", origin: "viewport", ...half, duration: 60 },
            { type: "pointerMove", origin: "viewport", x: x1, y: y1, duration: 60 },
            { type: "pointerUp", button: 0 },
          ],
        },
      ],
    });
    await this.cmd("DELETE", "/actions");
  }

  // Key presses through the window, as the photographer's keyboard sends them.
  async keys(...sequence) {
    const actions = [];
    for (const key of sequence) {
      const parts = Array.isArray(key) ? key : [key];
      for (const p of parts) actions.push({ type: "keyDown", value: p });
      for (const p of [...parts].reverse()) actions.push({ type: "keyUp", value: p });
    }
    await this.cmd("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions }] });
    await this.cmd("DELETE", "/actions");
  }

  // A back-end command called from the page: { ok: value } or { error: message }.
  invoke(command, args = {}) {
    return this.asyncScript(
      `const done = arguments[arguments.length - 1];
     window.bfx.invoke(arguments[0], arguments[1]).then(v => done({ok: v}), e => done({error: String(e && e.message || e)}));`,
      command,
      args,
    );
  }

  // A command that must succeed: its value, or a failure naming the command and its error.
  async ok(command, args = {}) {
    const answer = await this.invoke(command, args);
    if (!("ok" in answer)) throw new Error(`${command}: ${answer.error}`);
    return answer.ok;
  }

  // The interface's language chosen in the preferences ("en", "id"), the sheet closed again.
  async switchLanguage(lang) {
    await this.click("#settings-button");
    await this.waitFor("the preferences", `return !!document.querySelector('#preferences #lang-${lang}')`);
    await this.click(`#lang-${lang}`);
    await this.waitFor(`the language ${lang}`, `return document.documentElement.lang === '${lang}'`);
    await this.keys(Keys.Escape);
    await this.waitFor("the sheet closed", "return !document.querySelector('#preferences')");
  }

  async screenshot() {
    return Buffer.from(await this.cmd("GET", "/screenshot"), "base64");
  }

  // Two frames drawn, so what the page has just changed is on screen.
  settle() {
    return this.asyncScript(
      "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)))",
    );
  }

  // A screenshot after two frames, so it shows what the page has just drawn.
  async drawnScreenshot() {
    await this.settle().catch(() => undefined);
    return this.screenshot();
  }

  // A select moved by the arrow keys, as the keyboard does it: towards the
  // wanted option, one key at a time, each drawn before the next.
  async choose(css, value) {
    // Focused again each time: a dialog that has just opened focuses its first field after drawing.
    const where = `const s = document.querySelector(${JSON.stringify(css)});
      if (document.activeElement !== s) s.focus();
      return [s.selectedIndex, [...s.options].findIndex(o => o.value === ${JSON.stringify(value)})]`;
    for (let i = 0; i < 30; i++) {
      const [now, wanted] = await this.script(where);
      if (wanted < 0) throw new Error(`${css} has no option ${value}`);
      if (now === wanted) return;
      await this.keys(now < wanted ? Keys.ArrowDown : Keys.ArrowUp);
      await this.settle();
    }
    throw new Error(`${css} never took ${value}`);
  }

  async quit() {
    try {
      // A program that hangs while closing must not hold the test past its end:
      // after 10 s the driver is stopped regardless.
      if (this.session) {
        let timer;
        await Promise.race([
          this.raw("DELETE", `/session/${this.session}`),
          new Promise((resolve) => (timer = setTimeout(resolve, 10_000))),
        ]).finally(() => clearTimeout(timer));
      }
    } catch {
      // The program may already have gone.
    }
    this.child.kill("SIGTERM");
    await new Promise((resolve) => {
      if (this.child.exitCode !== null) return resolve();
      const timer = setTimeout(() => {
        this.child.kill("SIGKILL");
        resolve();
      }, 5000);
      this.child.on("exit", () => {
        clearTimeout(timer);
        resolve();
      });
    });
    // The driver kills the program when the session ends in time; a driver
    // stopped before that leaves it running, holding the driver's output pipes
    // open, and the test process would never end.
    for (const pid of this.browsers ?? []) await stopProcess(pid);
    this.child.stdout?.destroy();
    this.child.stderr?.destroy();
  }
}

// The environment of a program run on a fresh home: its folders and language
// come from HOME and LANG alone, whatever the machine running the tests sets,
// and its automatic update check asks this machine only, a day on (a test of
// updates names its own settings).
const UPDATES_OFF = fileURLToPath(new URL("../../app/tests/updates_off.json", import.meta.url));
export function freshHome(home, extra = {}) {
  const env = { ...process.env, HOME: home, LANG: "C", BFX_UPDATE_TEST: UPDATES_OFF, ...extra };
  for (const name of ["XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "LC_ALL", "LC_MESSAGES"])
    delete env[name];
  return env;
}

// The program (BFX_PROGRAM) started on the fresh home `home` with `env` added
// to its environment, the window sized to `size` (null: the display's own),
// and its first screen `screen` (a restart with a project open shows the
// library) drawn and visible. `shot` makes a wait that times out leave a
// picture; a program that never opens its window fails after `startTimeout`.
// Every window test starts the program here (WebUnit.e2e_start holds it).
export async function startProgram(
  home,
  { env, log, shot, size = { width: 1480, height: 920 }, screen = ".projects-screen", startTimeout = 120_000 } = {},
) {
  const program = process.env.BFX_PROGRAM;
  if (!program) throw new Error("BFX_PROGRAM names the program");
  if (!home) throw new Error("the program starts on a home of the test's own");
  const driver = await Driver.start({ program, env: freshHome(home, env), log, startTimeout });
  if (shot) driver.shootTimeouts(shot);
  if (size) await driver.cmd("POST", "/window/rect", size).catch(() => undefined);
  await driver.waitFor(
    screen === ".projects-screen" ? "the projects screen" : `the screen ${screen}`,
    "return !!document.querySelector(arguments[0]) && document.visibilityState === 'visible'",
    { args: [screen] },
  );
  return driver;
}

// A link the program reports (at this machine's network address) as a test
// may follow it: the same port and path on 127.0.0.1, so no test sends
// anything off this machine.
export function onThisMachine(link) {
  const url = new URL(link);
  url.hostname = "127.0.0.1";
  return url.href;
}
