import assert from "node:assert/strict";
import { test } from "node:test";
import type { Moment } from "../src/bridge";
import { setLanguage } from "../src/logic/i18n";
import { canMerge, momentName, momentSpan, stepMoment } from "../src/logic/moments";
import { defaultQuery, normalize, activeFilters } from "../src/logic/query";

const at = (iso: string) => Date.parse(`${iso}Z`);
const moment = (id: number, index: number, patch: Partial<Moment> = {}): Moment => ({
  id,
  index,
  name: null,
  pinned: false,
  firstAt: at("2026-06-14T16:20:00"),
  lastAt: at("2026-06-14T16:45:30"),
  count: 10,
  picks: 0,
  rejected: 0,
  coverId: null,
  ...patch,
});

test("a moment reads as its name, else by its number, in the language shown", () => {
  assert.equal(momentName(moment(7, 0, { name: "Vows" })), "Vows");
  assert.equal(momentName(moment(7, 1)), "Moment 1");
  assert.equal(momentName(moment(7, 3)), "Moment 3");
  setLanguage("id");
  assert.equal(momentName(moment(7, 3)), "Momen 3");
  setLanguage("en");
});

test("a moment's span names the day once, both days over midnight, nothing without times", () => {
  const cases: [Partial<Moment>, string][] = [
    [{}, "Jun 14, 2026, 16:20–16:45"],
    [{ lastAt: at("2026-06-14T16:20:10") }, "Jun 14, 2026, 16:20"],
    [{ lastAt: null }, "Jun 14, 2026, 16:20"],
    [
      { firstAt: at("2026-06-14T23:50:00"), lastAt: at("2026-06-15T00:10:00") },
      "Jun 14, 2026, 23:50 – Jun 15, 2026, 00:10",
    ],
    [{ firstAt: null, lastAt: null }, ""],
  ];
  for (const [patch, want] of cases) assert.equal(momentSpan(moment(1, 0, patch)), want, JSON.stringify(patch));
});

test("the keys step through the moments and past either end show them all", () => {
  const list = [moment(10, 0), moment(20, 1), moment(30, 2)];
  const cases: [number | undefined, 1 | -1, number | undefined][] = [
    [undefined, 1, 10],
    [undefined, -1, 30],
    [10, 1, 20],
    [20, -1, 10],
    [30, 1, undefined],
    [10, -1, undefined],
    [99, 1, 10], // a moment merged away: start again
  ];
  for (const [shown, delta, want] of cases) assert.equal(stepMoment(list, shown, delta), want, `${shown} ${delta}`);
  assert.equal(stepMoment([], undefined, 1), undefined);
  assert.equal(canMerge(list, 10), false, "the first has nothing before it");
  assert.equal(canMerge(list, 20), true);
  assert.equal(canMerge(list, undefined), false);
  assert.equal(canMerge(list, 99), false);
});

test("the moment and person filters reach the back end but are not counted as filter values", () => {
  const q = normalize({ ...defaultQuery(), filter: { momentId: 4, personId: 9, minRating: 2 } });
  assert.deepEqual(q.filter, { minRating: 2, momentId: 4, personId: 9 });
  assert.equal(activeFilters({ momentId: 4, personId: 9, minRating: 2 }), 1);
  assert.equal(activeFilters({ momentId: 0 }), 0);
});
