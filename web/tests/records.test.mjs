// The back end's records against web/src/bridge.ts. BFX_RECORD_SHAPES names
// the program that writes the records' field tables (bfx_record_shapes).
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { checkRecords, checkSamples } from "./records_check.mjs";

const bridgePath = join(dirname(fileURLToPath(import.meta.url)), "..", "src", "bridge.ts");

test("every record agrees with bridge.ts", () => {
  const program = process.env.BFX_RECORD_SHAPES;
  assert.ok(program, "BFX_RECORD_SHAPES names the program that writes the records' shapes");
  const shapes = JSON.parse(execFileSync(program, { encoding: "utf8" }));
  assert.ok(shapes.length > 0);
  assert.deepEqual(checkRecords(shapes, readFileSync(bridgePath, "utf8"), bridgePath), []);
});

test("the records written by writers of their own agree with bridge.ts", () => {
  const program = process.env.BFX_RECORD_SAMPLES;
  assert.ok(program, "BFX_RECORD_SAMPLES names the program that writes the record samples");
  const samples = JSON.parse(execFileSync(program, { encoding: "utf8" }));
  const phases = new Set(samples.filter((s) => s.type === "BoothState").map((s) => s.value.phase.kind));
  assert.equal(phases.size, 9, "every phase is written once");
  assert.deepEqual(checkSamples(samples, readFileSync(bridgePath, "utf8"), bridgePath), []);
});

test("a sample with a key too many, a key too few or a wrong type is a fault", () => {
  const text = `
export type Shape = { kind: "dot" } | { kind: "line"; length: number };
export interface Holder { shape: Shape; label: string | null; }
`;
  const cases = [
    { value: { shape: { kind: "dot" }, label: null }, fault: null },
    { value: { shape: { kind: "line", length: 2 }, label: "a" }, fault: null },
    { value: { shape: { kind: "dot", length: 2 }, label: null }, fault: "length" },
    { value: { shape: { kind: "line" }, label: null }, fault: "length" },
    { value: { shape: { kind: "arc" }, label: null }, fault: "arc" },
    { value: { shape: { kind: "dot" } }, fault: "label" },
    { value: { shape: { kind: "dot" }, label: 3 }, fault: "number" },
  ];
  for (const c of cases) {
    const faults = checkSamples([{ name: "one", type: "Holder", value: c.value }], text, "/nowhere/bridge.ts");
    const said = `${JSON.stringify(c.value)}: ${JSON.stringify(faults)}`;
    if (c.fault === null) assert.deepEqual(faults, [], said);
    else {
      assert.equal(faults.length, 1, said);
      assert.ok(faults[0].startsWith('Holder sample "one": '), said);
      assert.ok(faults[0].includes(c.fault), said);
    }
  }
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
const fields = [
  { key: "id", type: "number", required: true },
  { key: "name", type: "null | string", required: false },
  { key: "tone", type: "Tone", required: false },
  { key: "items", type: "Inner[]", required: false },
  { key: "note", type: "string", required: false },
];
// The record with some fields replaced (same key), added or left out (`drop`).
const record = (direction, changed = []) => ({
  name: "Rec",
  direction,
  declared: true,
  fields: fields
    .filter((f) => !changed.some((g) => g.key === f.key))
    .concat(changed)
    .filter((f) => !f.drop),
});

test("a missing, extra or mistyped key is a fault", () => {
  const cases = [
    { direction: "written", changed: [], faults: [] },
    { direction: "both", changed: [], faults: [] },
    { direction: "written", changed: [{ key: "size", type: "number" }], faults: ["Rec.size (number) is missing"] },
    { direction: "written", changed: [{ key: "note", drop: true }], faults: ["Rec.note is in bridge.ts but"] },
    { direction: "read", changed: [{ key: "note", drop: true }], faults: ["Rec.note is in bridge.ts but"] },
    { direction: "written", changed: [{ key: "id", type: "string" }], faults: ["Rec.id is string in the back end"] },
    { direction: "written", changed: [{ key: "tone", type: "string" }], faults: ["Rec.tone is string in the back"] },
    { direction: "read", changed: [{ key: "tone", type: "string" }], faults: [] },
    { direction: "read", changed: [{ key: "tone", type: '"warm"' }], faults: ['Rec.tone is "warm" in the back'] },
    { direction: "written", changed: [{ key: "name", type: "string" }], faults: ["Rec.name is string in the back"] },
    { direction: "read", changed: [{ key: "size", type: "number" }], faults: [] },
    { direction: "read", changed: [{ key: "size", type: "number", required: true }], faults: ["Rec.size (number)"] },
    { direction: "both", changed: [{ key: "note", type: "string", required: true }], faults: ["Rec.note is optional"] },
    { direction: "written", changed: [{ key: "items", type: "Other[]" }], faults: ["a record names a type"] },
  ];
  for (const c of cases) {
    const faults = checkRecords([record(c.direction, c.changed)], bridge, "/nowhere/bridge.ts");
    const said = `${c.direction} ${JSON.stringify(c.changed)}: ${JSON.stringify(faults)}`;
    assert.equal(faults.length, c.faults.length, said);
    c.faults.forEach((expected, i) => assert.ok(faults[i].startsWith(expected), said));
  }
  // A record bridge.ts must declare, and one it may declare later.
  const gone = (declared) => ({ name: "Gone", direction: "written", declared, fields: [] });
  assert.deepEqual(checkRecords([gone(true)], bridge, "/nowhere/bridge.ts"), ["bridge.ts declares no Gone"]);
  assert.deepEqual(checkRecords([gone(false)], bridge, "/nowhere/bridge.ts"), []);
});
