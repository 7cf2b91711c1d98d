// The window tests start the program only through `startProgram` of
// web/e2e/webdriver.mjs, so a fresh home, the window's size and the wait for
// its first screen are made in one place: a test file that reads the
// program's path itself, or opens a WebDriver session of it, is refused.
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import { test } from "node:test";

const E2E = new URL("../e2e/", import.meta.url);

// Where `text` starts the program without the helper: "file:line what".
export function rawStarts(name, text) {
  const found = [];
  const lineOf = (at) => text.slice(0, at).split("\n").length;
  for (const m of text.matchAll(/BFX_PROGRAM|brimcott_framesift\b(?!_lib)/g)) {
    // A comment may name the program; code may not reach it but through the helper.
    const line = text.slice(text.lastIndexOf("\n", m.index) + 1, m.index);
    if (!line.trimStart().startsWith("//")) found.push(`${name}:${lineOf(m.index)} names the program`);
  }
  // A session of another browser names its driver (`command`) or its binary as a literal path.
  for (const m of text.matchAll(/Driver\.start\(/g)) {
    const call = text.slice(m.index, m.index + 600);
    if (!/\bcommand:|\bprogram:\s*"\//.test(call)) found.push(`${name}:${lineOf(m.index)} opens a session itself`);
  }
  return found;
}

test("no window test starts the program but through startProgram", () => {
  const files = readdirSync(E2E).filter((f) => f.endsWith(".mjs") && f !== "webdriver.mjs");
  assert.ok(files.length > 20, `the window tests are found (${files.length})`);
  const found = files.flatMap((f) => rawStarts(f, readFileSync(new URL(f, E2E), "utf8")));
  assert.deepEqual(found, []);
});

test("the copies the check refuses", () => {
  const cases = [
    ["driver = await Driver.start({ program: PROGRAM, env: freshHome(home) });", 1],
    ["const PROGRAM = process.env.BFX_PROGRAM;", 1],
    ["driver = await Driver.start({\n  program,\n  env,\n});", 1],
    ['Driver.start({ program: "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser", log });', 0],
    ['Driver.start({ command: "chromedriver", log, capabilities: {} });', 0],
    ["// WebKitWebDriver starts brimcott_framesift on a fresh home", 0],
    ["driver = await startProgram(home, { shot });", 0],
  ];
  for (const [text, refused] of cases) assert.equal(rawStarts("t.mjs", text).length, refused, text);
});
