import assert from "node:assert/strict";
import { test } from "node:test";
import { date, when } from "../src/logic/format";
import { setLanguage } from "../src/logic/i18n";

// The window tests and this one run in a zone east of UTC too, where a
// capture time formatted in the computer's zone reads hours late.
test("a capture time reads as the camera's clock showed it, in either language and any zone", () => {
  const cases: [string, number, RegExp][] = [
    ["en", Date.UTC(2026, 5, 13, 10, 2), /^Jun 13, 2026, 10:02\sAM$/u],
    ["id", Date.UTC(2026, 5, 13, 10, 2), /^13 Jun 2026,? 10[.:]02$/u],
    ["en", Date.UTC(2026, 5, 14, 23, 59), /^Jun 14, 2026, 11:59\sPM$/u],
    ["id", Date.UTC(2026, 5, 14, 23, 59), /^14 Jun 2026,? 23[.:]59$/u],
    ["en", Date.UTC(2026, 0, 1, 0, 0), /^Jan 1, 2026, 12:00\sAM$/u],
  ];
  for (const [lang, ms, want] of cases) {
    setLanguage(lang);
    assert.match(date(ms), want, `${lang} ${new Date(ms).toISOString()}`);
  }
  setLanguage("en");
  assert.equal(date(null), "");
});

test("an instant of this computer's clock reads in its own zone", () => {
  setLanguage("en");
  const ms = Date.UTC(2026, 5, 14, 9, 0);
  const local = new Date(ms);
  const hour = local.getHours() % 12 || 12;
  assert.match(when(ms), new RegExp(`, ${hour}:00\\s[AP]M$`, "u"));
  // Away from UTC the two differ by the zone, as they must.
  if (local.getTimezoneOffset() !== 0) assert.notEqual(when(ms), date(ms));
  assert.equal(when(null), "");
});
