import assert from "node:assert/strict";
import { test } from "node:test";
import type { FaceDataSummary } from "../src/bridge";
import { setLanguage } from "../src/logic/i18n";
import { lastRunText, removalText, summaryText, withheldText } from "../src/logic/privacy";

const summary: FaceDataSummary = {
  people: 4,
  named: 3,
  privatePeople: 1,
  faces: 27,
  photosWithFaces: 12,
  removedAt: null,
  heldBack: 0,
  heldBackUnrecognised: 0,
};

test("the face data and its removal are said with what goes and what stays", () => {
  setLanguage("en");
  assert.equal(summaryText(summary), "27 faces in 12 photos · 4 people (3 named) · 1 marked Do not share");
  assert.match(
    summaryText({ ...summary, faces: 0, people: 0, removedAt: 0 }),
    /^Face data removed on .*recognition is paused/,
  );
  const removal = removalText(summary);
  assert.match(removal, /removes 27 faces and 4 people with their names/);
  assert.match(removal, /photos, their marks and their edits stay/);
  setLanguage("id");
  assert.match(removalText(summary), /menghapus 27 wajah dan 4 orang/);
  setLanguage("en");
});

test("withheld photos are counted by reason; the last expiry names its projects", () => {
  setLanguage("en");
  const cases: [number, number, string][] = [
    [0, 0, "No photo is withheld."],
    [2, 0, "Withheld from sharing: 2 photos show someone marked Do not share."],
    [
      1,
      3,
      "Withheld from sharing: 1 photo shows someone marked Do not share; 3 photos wait for their faces to be recognised.",
    ],
  ];
  for (const [leftOut, waiting, want] of cases) assert.equal(withheldText({ leftOut, waiting }), want);
  assert.match(lastRunText(null), /not been removed yet/);
  assert.match(
    lastRunText({ at: 0, days: 90, projects: ["Old wedding", "Gala"], faces: 40, people: 5 }),
    /\(90 days\): 40 faces from 2 projects \(Old wedding, Gala\)\.$/,
  );
});
