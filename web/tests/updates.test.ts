import assert from "node:assert/strict";
import { test } from "node:test";
import type { UpdateProgress, UpdateStatus } from "../src/bridge";
import { setLanguage } from "../src/logic/i18n";
import { actionOf, lastState, notesOf, progressText, withProgress } from "../src/logic/updates";

const available = { version: "0.7.0", pubDate: "2025-03-01", notesEn: "Fixes", notesId: "Perbaikan" };
const status = (over: Partial<UpdateStatus> = {}): UpdateStatus => ({
  enabled: true,
  canInstall: true,
  currentVersion: "0.6.9",
  build: "269",
  server: "https://updates.example",
  lastCheckedAt: null,
  available,
  installing: false,
  download: null,
  ...over,
});
const progress = (over: Partial<UpdateProgress>): UpdateProgress => ({
  version: "0.7.0",
  phase: "downloading",
  downloaded: 0,
  total: null,
  error: null,
  ...over,
});

test("the button downloads first, installs a held package, and is gone while work runs", () => {
  const cases: [string, UpdateStatus, ReturnType<typeof actionOf>][] = [
    ["nothing found", status({ available: null }), null],
    ["a build that cannot install", status({ canInstall: false }), null],
    ["found", status(), "download"],
    ["downloading", withProgress(status(), progress({ downloaded: 5 })), null],
    ["ready", withProgress(status(), progress({ phase: "ready", downloaded: 9, total: 9 })), "install"],
    ["ready with an install error", withProgress(status(), progress({ phase: "ready", error: "No." })), "install"],
    ["failed", withProgress(status(), progress({ phase: "failed", error: "No." })), "download"],
    ["ready for an older find", status({ download: progress({ version: "0.6.10", phase: "ready" }) }), "download"],
    ["restarting", withProgress(status(), progress({ phase: "restarting" })), null],
    [
      "a finished download job",
      withProgress(status(), lastState({ type: "finished", jobId: 1, ...progress({ phase: "ready", total: 9 }) })),
      "install",
    ],
  ];
  for (const [name, s, expected] of cases) assert.equal(actionOf(s), expected, name);
});

test("the progress line and the notes follow the language", () => {
  setLanguage("en");
  assert.equal(progressText(progress({ downloaded: 500, total: 2000 })), "Downloading 0.7.0: 25% of 2.0 KB");
  assert.equal(progressText(progress({ downloaded: 1500 })), "Downloading 0.7.0: 1.5 KB");
  assert.equal(progressText(progress({ phase: "failed", error: "It broke." })), "It broke.");
  assert.equal(progressText(progress({ phase: "ready", error: "Refused." })), "Refused.");
  assert.equal(progressText(null), null);
  assert.equal(notesOf(available), "Fixes");
  setLanguage("id");
  assert.equal(progressText(progress({ phase: "installing" })), "Menginstal 0.7.0…");
  assert.equal(notesOf(available), "Perbaikan");
  setLanguage("en");
});

test("a finished update job's event gives its last state without the envelope", () => {
  const end = progress({ phase: "ready", downloaded: 9, total: 9 });
  assert.deepEqual(lastState({ type: "finished", jobId: 3, ...end }), end);
});
