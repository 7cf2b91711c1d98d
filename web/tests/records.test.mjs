// The back end's records against web/src/bridge.ts. BFX_RECORD_SHAPES names
// the program that writes the records' field tables (bfx_record_shapes).
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { checkRecords } from "./records_check.mjs";

const bridgePath = join(dirname(fileURLToPath(import.meta.url)), "..", "src", "bridge.ts");

test("every record agrees with bridge.ts", () => {
  const program = process.env.BFX_RECORD_SHAPES;
  assert.ok(program, "BFX_RECORD_SHAPES names the program that writes the records' shapes");
  const shapes = JSON.parse(execFileSync(program, { encoding: "utf8" }));
  assert.ok(shapes.length > 0);
  assert.deepEqual(checkRecords(shapes, readFileSync(bridgePath, "utf8"), bridgePath), []);
});

const bridge = `
export type Tone = "warm" | "cool";
export interface Inner { n: number; }
export interface Rec {
  id: number;
  name: string | null;
  tone: Tone;
  items: Inner[];
  note?: string;
}
`;
const shape = (fields) => [
  {
    name: "Rec",
    fields: [
      { key: "id", type: "number", required: true },
      { key: "name", type: "null | string", required: false },
      { key: "tone", type: "Tone", required: false },
      { key: "items", type: "Inner[]", required: false },
      { key: "note", type: "string", required: false },
      ...fields,
    ].filter((f) => !f.drop),
  },
];

test("a missing, extra or mistyped key is a fault", () => {
  const cases = [
    { fields: [], faults: [] },
    { fields: [{ key: "size", type: "number" }], faults: ["Rec.size (number) is missing in bridge.ts"] },
    {
      fields: [{ key: "id", type: "string", required: true }],
      faults: ["Rec.id is string in the back end but number in bridge.ts"],
    },
    { fields: [{ key: "tone", type: "string" }], faults: ["Rec.tone is string in the back end but Tone in bridge.ts"] },
    {
      fields: [{ key: "name", type: "string" }],
      faults: ["Rec.name is string in the back end but string | null in bridge.ts"],
    },
    {
      fields: [{ key: "note", type: "string", required: true }],
      faults: ["Rec.note is optional in bridge.ts but the back end requires it"],
    },
    { fields: [{ key: "items", type: "Other[]" }], faults: ["a record names a type bridge.ts lacks"] },
  ];
  for (const c of cases) {
    // A later entry replaces the field of the same key.
    const [record] = shape([]);
    const fields = record.fields.filter((f) => !c.fields.some((g) => g.key === f.key)).concat(c.fields);
    const faults = checkRecords([{ name: "Rec", fields }], bridge, "/nowhere/bridge.ts");
    assert.equal(faults.length >= c.faults.length, true, JSON.stringify(faults));
    for (const expected of c.faults) {
      assert.ok(
        faults.some((f) => f.startsWith(expected)),
        `${JSON.stringify(c.fields)}: ${JSON.stringify(faults)}`,
      );
    }
    if (c.faults.length === 0) assert.deepEqual(faults, []);
  }
  const withoutNote = shape([]).map((r) => ({ ...r, fields: r.fields.filter((f) => f.key !== "note") }));
  assert.deepEqual(checkRecords(withoutNote, bridge, "/nowhere/bridge.ts"), [
    "Rec.note is in bridge.ts but the back end has no such key",
  ]);
  assert.deepEqual(checkRecords([{ name: "Gone", fields: [] }], bridge, "/nowhere/bridge.ts"), [
    "bridge.ts declares no Gone",
  ]);
});
