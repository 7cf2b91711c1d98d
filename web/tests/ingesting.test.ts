import assert from "node:assert/strict";
import { test } from "node:test";
import type { CardStatus, IngestPreview } from "../src/bridge";
import {
  cardStatusText,
  chosenTotals,
  DEFAULT_INGEST,
  dayLines,
  examplePath,
  parseTemplate,
  renderName,
  spaceProblem,
  toggleDay,
} from "../src/logic/ingesting";
import { setLanguage } from "../src/logic/i18n";

const fields = { date: "2026-06-14", time: "162000", job: "Wedding", original: "DSC_1001", camera: "Z 6_2", seq: 7 };

test("names are made from the template as the copy makes them; an empty token takes its separator along", () => {
  const cases: [string, Partial<typeof fields>, string | null][] = [
    ["{date}_{job}_{seq}", {}, "2026-06-14_Wedding_0007"],
    ["{date}_{job}_{seq}", { job: "" }, "2026-06-14_0007"],
    ["{job}-{original}", { job: "" }, "DSC_1001"],
    ["{camera} {time}", { camera: "" }, "162000"],
    ["{job}", { job: " a/b " }, "a-b"],
    ["_{job}_", { job: "" }, "DSC_1001"],
    ["{seq", {}, null],
    ["plain", {}, null],
  ];
  for (const [template, change, want] of cases)
    assert.equal(renderName(template, { ...fields, ...change }), want, template);
});

test("a template the copy would refuse is refused with the back end's words", () => {
  setLanguage("en");
  const cases: [string, RegExp][] = [
    ["", /Enter a naming template/],
    [".{seq}", /start with a dot/],
    ["a:{seq}", /cannot contain “:”/],
    ["{seq}}", /no matching/],
    ["{nope}", /“\{nope\}” is not a naming token/],
    ["{seq", /not closed/],
    ["name", /at least one token/],
  ];
  for (const [template, want] of cases) assert.match(String(parseTemplate(template)), want, template);
  assert.ok(Array.isArray(parseTemplate("{date}_{seq}")));
});

test("the example path shows the folder levels and the first name the options give", () => {
  const sample = { fileName: "DSC_1001.NEF", date: "2026-06-14", time: "162000", camera: "Z 6_2" };
  const cases: [Partial<typeof DEFAULT_INGEST>, string | null, string][] = [
    [{}, null, "2026-06-14/DSC_1001.NEF"],
    [{ dateFolders: false }, null, "DSC_1001.NEF"],
    [{ jobName: "Ana & Ben", jobFolder: true }, null, "Ana & Ben/2026-06-14/DSC_1001.NEF"],
    [{ jobName: "Ana", jobFolder: false, rename: true }, null, "2026-06-14/2026-06-14_Ana_0001.NEF"],
    [{ cameraFolders: true }, "Nikon Z 6_2", "2026-06-14/Nikon Z 6_2/DSC_1001.NEF"],
    [{ folderNames: { "day:2026-06-14": " Ceremony " } }, null, "Ceremony/DSC_1001.NEF"],
    [{ rename: true, template: "{camera}_{seq}" }, null, "2026-06-14/Z 6_2_0001.NEF"],
  ];
  for (const [change, camera, want] of cases)
    assert.equal(examplePath({ ...DEFAULT_INGEST, ...change }, sample, camera), want, JSON.stringify(change));
});

test("the days show newest first; a day left out leaves the totals and comes back when chosen again", () => {
  const preview: IngestPreview = {
    folders: [],
    cameras: [],
    days: [
      { date: "2026-06-13", photos: 10, videos: 1, bytes: 1000 },
      { date: "2026-06-14", photos: 5, videos: 0, bytes: 300 },
    ],
  };
  let options = DEFAULT_INGEST;
  assert.deepEqual(
    dayLines(preview, options).map((d) => d.date),
    ["2026-06-14", "2026-06-13"],
  );
  assert.deepEqual(chosenTotals(dayLines(preview, options)), { photos: 15, videos: 1, bytes: 1300 });
  options = toggleDay(options, "2026-06-13");
  assert.deepEqual(options.skipDays, ["2026-06-13"]);
  assert.deepEqual(chosenTotals(dayLines(preview, options)), { photos: 5, videos: 0, bytes: 300 });
  options = toggleDay(options, "2026-06-13");
  assert.deepEqual(options.skipDays, []);
});

test("free space and the card's status are said in plain words; safe to format only when it is", () => {
  setLanguage("en");
  assert.equal(spaceProblem(null, 10, "destination"), null);
  assert.equal(spaceProblem(2000, 1000, "backup"), null);
  assert.match(spaceProblem(1000, 2000, "backup") ?? "", /backup has 1.0 KB free; the copy needs 2.0 KB/);
  const status: CardStatus = {
    files: 4,
    bytes: 100,
    missing: 0,
    missingBytes: 0,
    missingPhotos: 0,
    missingVideos: 0,
    others: 0,
    destination: "/a",
    backup: "/b",
    unplugged: null,
    safeToFormat: true,
  };
  const cases: [Partial<CardStatus>, RegExp][] = [
    [{}, /^Safe to format$/],
    [
      { safeToFormat: false, missing: 2, missingBytes: 2000 },
      /Not safe to format: 2 files are not copied yet \(2.0 KB\)/,
    ],
    [{ safeToFormat: false, unplugged: "/b" }, /Not safe.*\/b is not connected/],
    [{ safeToFormat: false, others: 1 }, /1 other file on the card/],
    [{ safeToFormat: false }, /Not safe to format yet/],
  ];
  for (const [change, want] of cases) assert.match(cardStatusText({ ...status, ...change }), want);
  setLanguage("id");
  assert.equal(cardStatusText(status), "Aman untuk diformat");
  setLanguage("en");
});
