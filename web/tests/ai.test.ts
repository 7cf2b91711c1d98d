import assert from "node:assert/strict";
import { test } from "node:test";
import type { AiModelId, AiStatus, PhotoCard, ScoreBreakdown, TasteStatus } from "../src/bridge";
import { aiNotice, applyDownload, downloadFraction, MODEL_IDS } from "../src/logic/ai";
import { badgesFor, facesOf, scoreShares } from "../src/logic/findings";
import { setLanguage } from "../src/logic/i18n";
import { addShortcuts, nameScreen, shortcutSections } from "../src/logic/shortcuts";
import { tasteSummary } from "../src/logic/taste";

const status = (patch: Partial<AiStatus> = {}, missing: string[] = []): AiStatus => ({
  runtimeAvailable: true,
  runtimePath: "/opt/ort/libonnxruntime.so.1",
  runtimeError: null,
  gpuRequested: false,
  provider: "CPU",
  ready: missing.length === 0,
  models: MODEL_IDS.map((id, i) => ({
    id,
    name: `Model ${id}`,
    purpose: "",
    license: "MIT",
    attribution: null,
    optional: i >= 3,
    bytes: 1000,
    url: "",
    state: missing.includes(id)
      ? "missing"
      : id === "expression" && missing.includes("corrupt")
        ? "corrupt"
        : "installed",
  })),
  ...patch,
});

test("the library's AI notice says which scores are left out and why", () => {
  setLanguage("en");
  const cases: { name: string; status: AiStatus | null; enabled: boolean; severity: string | null; has: RegExp[] }[] = [
    { name: "not read yet", status: null, enabled: true, severity: null, has: [] },
    { name: "everything there", status: status(), enabled: true, severity: null, has: [] },
    {
      name: "AI off",
      status: status(),
      enabled: false,
      severity: "all",
      has: [/turned off/, /aesthetic score/],
    },
    {
      name: "no runtime",
      status: status({ runtimeAvailable: false, runtimeError: "ONNX Runtime library not found." }),
      enabled: true,
      severity: "all",
      has: [/cannot run/, /^ONNX Runtime library not found\.$/],
    },
    {
      name: "a required model missing",
      status: status({}, ["face_landmarks"]),
      enabled: true,
      severity: "all",
      has: [/^Model face_landmarks is not installed; left out: closed and half-closed eyes\.$/],
    },
    {
      name: "no model at all: one line, not six",
      status: status({}, [...MODEL_IDS]),
      enabled: true,
      severity: "all",
      has: [/^No AI model is installed yet: faces, eyes, .* are left out\.$/],
    },
    {
      name: "only optional ones missing or damaged",
      status: status({}, ["face_recognition", "corrupt"]),
      enabled: true,
      severity: "some",
      has: [/left out: people\.$/, /^Model expression is damaged; left out until .*: expressions\.$/],
    },
  ];
  for (const c of cases) {
    const notice = aiNotice(c.status, c.enabled);
    assert.equal(notice?.severity ?? null, c.severity, c.name);
    if (c.name.startsWith("no model")) assert.equal(notice?.lines.length, 1);
    for (const pattern of c.has)
      assert.ok(
        notice?.lines.some((l) => pattern.test(l)),
        `${c.name}: ${pattern} in ${JSON.stringify(notice?.lines)}`,
      );
  }
  setLanguage("id");
  assert.match(
    aiNotice(status({}, ["image_embedding"]), true)!.lines[0],
    /belum terpasang; tidak dihitung: skor estetika/,
  );
  setLanguage("en");
});

test("download jobs keep a running download by model, drop an ended one and keep a failure's words", () => {
  const progress = (jobId: number, model: AiModelId, done: number, total: number) =>
    ({ type: "progress", jobId, progress: { model, done, total } }) as const;
  let d = applyDownload({}, progress(1, "face_quality", 10, 40));
  d = applyDownload(d, progress(2, "expression", 0, 0));
  assert.equal(downloadFraction(d.face_quality), 0.25);
  assert.equal(downloadFraction(d.expression), -1);
  assert.equal(d.expression.jobId, 2);
  d = applyDownload(d, { type: "finished", jobId: 1, model: "face_quality", cancelled: false });
  assert.deepEqual(Object.keys(d), ["expression"]);
  // A failure names only its job.
  const refused = { code: "model", message: "model error: the server refused" } as const;
  d = applyDownload(d, { type: "failed", jobId: 2, error: refused });
  assert.equal(d.expression.state, "failed");
  assert.deepEqual(d.expression.error, refused);
  // Tried again: a new job, whose cancel ends it; an older job's end changes nothing.
  d = applyDownload(d, progress(3, "expression", 0, 9));
  assert.equal(d.expression.error, null);
  d = applyDownload(d, { type: "finished", jobId: 2, model: "expression", cancelled: true });
  assert.equal(d.expression.jobId, 3);
  d = applyDownload(d, { type: "finished", jobId: 3, model: "expression", cancelled: true });
  assert.deepEqual(d, {});
});

const card = (technicalFlags: number, group: PhotoCard["group"] = null, eyesPartial = false) => ({
  technicalFlags,
  group,
  eyesPartial,
});
const grouped = (kind: string) => ({ id: 1, label: 1, kind, role: "member", size: 3, isBest: false });

test("the grid's badges follow the analysis's flags and the group's kind", () => {
  const cases: [string, ReturnType<typeof card>, string[]][] = [
    ["nothing found", card(0), []],
    ["closed eyes", card(0x80), ["eyes"]],
    ["half-closed eyes", card(0, null, true), ["eyes"]],
    ["closed and half-closed: one eyes badge", card(0x80, null, true), ["eyes"]],
    ["motion blur and a soft face", card(0x2 | 0x100), ["blur", "face-soft"]],
    ["focus missed", card(0x4), ["blur"]],
    ["underexposed only", card(0x8), ["issues"]],
    ["an exact duplicate", card(0, grouped("exact")), ["duplicate"]],
    ["a burst is not a duplicate", card(0, grouped("burst")), []],
    ["eyes, a near-duplicate and noise", card(0x80 | 0x40, grouped("visual")), ["eyes", "duplicate", "issues"]],
  ];
  for (const [name, c, kinds] of cases)
    assert.deepEqual(
      badgesFor(c).map((b) => b.kind),
      kinds,
      name,
    );
  assert.equal(badgesFor(card(0x2)).find((b) => b.kind === "blur")?.title, "Motion blur");
  assert.equal(badgesFor(card(0x80, null, true))[0].title, "Eyes closed");
  assert.equal(badgesFor(card(0, null, true))[0].title, "Eyes half closed");
});

test("faces keep their boxes inside the picture and say their eyes and expression", () => {
  const face = {
    bbox: [0.8, -0.1, 0.5, 0.3] as [number, number, number, number],
    landmarks: [],
    score: 0.9,
    eyes: { ear: 0.1, earLeft: 0.1, earRight: 0.1, presence: 1, state: "partial" as const },
    quality: null,
    expression: { label: "happy", confidence: 0.83 },
    sharpness: 61.6,
    significant: true,
  };
  const [f] = facesOf([face]);
  assert.deepEqual(
    f.box.map((v) => Math.round(v * 10) / 10),
    [80, 0, 20, 30],
  );
  assert.equal(f.eyesText, "Eyes half closed");
  assert.equal(f.expression, "happy 83%");
  assert.equal(f.sharpness, 61.6);
  setLanguage("id");
  assert.equal(facesOf([face])[0].expression, "senang 83%");
  assert.equal(facesOf([{ ...face, eyes: null }])[0].eyesText, "Mata tidak dinilai");
  setLanguage("en");
  assert.deepEqual(facesOf(null), []);
});

test("the score's reasons give each component's share and the ones left out", () => {
  const b: ScoreBreakdown = {
    preset: "portrait",
    total: 71,
    uncapped: 71,
    contributions: [
      { component: "sharpness", weight: 0.24, effectiveWeight: 0.4, score: 80.4 },
      { component: "exposure", weight: 0.14, effectiveWeight: 0.6, score: 65 },
    ],
    missing: ["eyes"],
    caps: [],
    confidence: 0.6,
  };
  assert.deepEqual(
    scoreShares(b).map((s) => s.text),
    [
      "Sharpness 80, 40 % of the score",
      "Exposure 65, 60 % of the score",
      "Eyes left out: its share went to the others",
    ],
  );
});

test("taste says what it learned from, or how many more marks it needs", () => {
  const base: TasteStatus = { enabled: true, model: null, picks: 3, rejects: 12, minEach: 10 };
  const waiting = tasteSummary(base);
  assert.equal(waiting.canLearn, false);
  assert.equal(waiting.learned, null);
  assert.match(waiting.waiting!, /needs 7 more picks\.$/);
  const learned = tasteSummary({
    ...base,
    picks: 14,
    model: { feature: "clip", picks: 11, rejects: 12, accuracy: 0.8, trainedAt: Date.UTC(2026, 5, 14, 9) },
  });
  assert.equal(learned.canLearn, true);
  assert.match(learned.learned!, /^Learned from 11 picks and 12 rejects on /);
  assert.equal(learned.newMarks, 3);
  assert.equal(learned.waiting, null);
  assert.match(tasteSummary({ ...base, enabled: false }).waiting!, /turned off/);
});

test("the key list gathers every screen's keys and refuses a key given two meanings", () => {
  setLanguage("en");
  const sections = shortcutSections();
  assert.deepEqual(
    sections.slice(0, 3).map((s) => s.screen),
    ["general", "grid", "loupe"],
  );
  assert.ok(sections[0].entries.some((e) => e.keys.includes("?")));
  // Another screen adds its keys from its own module.
  nameScreen("compare-test", "Compare", "Bandingkan");
  addShortcuts({ screen: "compare-test", keys: ["Tab"], en: "Next photo in compare", id: "Foto berikutnya" });
  assert.equal(shortcutSections().at(-1)?.title, "Compare");
  // A key already given on the same screen, or everywhere, is refused.
  assert.throws(
    () => addShortcuts({ screen: "compare-test", keys: ["tab"], en: "Other", id: "Lain" }),
    /the key tab means both "Next photo in compare" and "Other"/,
  );
  assert.throws(() => addShortcuts({ screen: "loupe", keys: ["P"], en: "Play", id: "Putar" }), /means both "Pick"/);
  // The same key on two screens is fine; a search keeps what matches, in either language.
  addShortcuts({ screen: "compare-test", keys: ["Z"], en: "Zoom both", id: "Zoom keduanya" });
  assert.deepEqual(
    shortcutSections("face").map((s) => s.entries.map((e) => e.text)),
    [["Face boxes", "Say who a face is"]],
  );
  setLanguage("id");
  assert.equal(shortcutSections("kotak")[0].entries[0].text, "Kotak wajah");
  assert.equal(shortcutSections("tidak ada yang seperti ini").length, 0);
  setLanguage("en");
});
