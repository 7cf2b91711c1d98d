import assert from "node:assert/strict";
import { test } from "node:test";
import type { AutoCullPlan, AutoCullRules } from "../src/bridge";
import {
  cardReason,
  DEFAULT_RULES,
  parseWhole,
  planFigures,
  reasonsByPhoto,
  ruleError,
  RULE_FIELDS,
} from "../src/logic/autocull";
import { setLanguage } from "../src/logic/i18n";

test("the rules are refused as the back end refuses them, in plain words", () => {
  const cases: [Partial<AutoCullRules>, RegExp | null][] = [
    [{}, null],
    [{ groupTopN: 10, minPicksPerMoment: 50, minPicksPerVip: 50, tasteWeight: 100 }, null],
    [{ groupTopN: 0 }, /Photos to pick per group.*1 to 10/],
    [{ groupTopN: 11 }, /1 to 10/],
    [{ minPicksPerMoment: 51 }, /every moment.*0 to 50/],
    [{ minPicksPerVip: 51 }, /every VIP/],
    [{ groupMinScore: 101 }, /0 to 100/],
    [{ tasteWeight: 2.5 }, /whole number/],
    [{ singlePickMin: Number.NaN }, /whole number/],
    [{ singlePickMin: 40, singleRejectMax: 40 }, /Reject score must be below the Pick score/],
    [{ singlePickMin: 40, singleRejectMax: 39 }, null],
  ];
  for (const [change, want] of cases) {
    const error = ruleError({ ...DEFAULT_RULES, ...change });
    if (want === null) assert.equal(error, null, JSON.stringify(change));
    else assert.match(error ?? "", want, JSON.stringify(change));
  }
  // Every rule the back end reads has a field, and every field names a rule.
  assert.deepEqual(RULE_FIELDS.map((f) => f.key).sort(), Object.keys(DEFAULT_RULES).sort());
  setLanguage("id");
  assert.match(ruleError({ ...DEFAULT_RULES, groupTopN: 0 }) ?? "", /harus bilangan bulat dari 1 sampai 10/);
  setLanguage("en");
});

test("a typed number is a whole number or nothing", () => {
  const cases: [string, number | null][] = [
    ["42", 42],
    [" 7 ", 7],
    ["0", 0],
    ["", null],
    ["-3", null],
    ["2.5", null],
    ["1e3", null],
    ["abc", null],
  ];
  for (const [text, want] of cases) assert.equal(parseWhole(text), want, text);
});

const plan: AutoCullPlan = {
  total: 7,
  pick: [1, 2],
  reject: [3, 4, 5],
  review: [6],
  skipped: [7],
  reasons: [
    { outcome: "reject", code: "group.other:1", text: "Not the best of its group", count: 2, photoIds: [3, 4] },
    { outcome: "pick", code: "group.best:60", text: "Best Shot of its group", count: 1, photoIds: [1] },
    { outcome: "pick", code: "single.high:75", text: "Not in a group, 75 or more", count: 1, photoIds: [2] },
    { outcome: "reject", code: "technical:1", text: "Severe technical problem: blur", count: 1, photoIds: [5] },
    { outcome: "review", code: "single.middle:35:75", text: "Between", count: 1, photoIds: [6] },
    { outcome: "skip", code: "skip.decided", text: "Already decided by you", count: 1, photoIds: [7] },
  ],
  changes: 4,
  overwrites: 1,
  analysisPending: 0,
};

test("the plan's figures and each photo's own reason", () => {
  assert.deepEqual(planFigures(plan), { picks: 2, rejects: 3, unchanged: 3, changes: 4, overwrites: 1, pending: 0 });
  const reasons = reasonsByPhoto(plan);
  assert.equal(reasons.size, 7);
  assert.deepEqual(reasons.get(5), { outcome: "reject", text: "Severe technical problem: blur" });
  assert.deepEqual(reasons.get(2), { outcome: "pick", text: "Not in a group, 75 or more" });
  assert.equal(reasons.get(6)?.outcome, "review");
});

test("a card shows the auto-cull's reason only while it keeps the mark auto-cull gave", () => {
  const pick = { outcome: "pick" as const, text: "Best Shot" };
  const reject = { outcome: "reject" as const, text: "Blur" };
  const cases: [typeof pick | typeof reject | undefined, "pick" | "reject" | "unset", boolean][] = [
    [pick, "pick", true],
    [pick, "unset", false], // undone
    [pick, "reject", false], // the photographer's own mark since
    [reject, "reject", true],
    [reject, "pick", false],
    [{ outcome: "review" as never, text: "Between" }, "unset", false],
    [undefined, "pick", false],
  ];
  for (const [reason, decision, shown] of cases) assert.equal(cardReason(reason, decision) !== null, shown);
});
