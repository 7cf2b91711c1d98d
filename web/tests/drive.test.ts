import assert from "node:assert/strict";
import { test } from "node:test";
import type { DriveEntry, DriveFolder, DriveListing } from "../src/bridge";
import {
  baseName,
  crumbs,
  markAll,
  markedFiles,
  moveTargets,
  parentOf,
  rowsOf,
  storageText,
  ThumbnailLoader,
  toggleMark,
} from "../src/logic/drive";
import { setLanguage } from "../src/logic/i18n";

const folder = (id: string, name = id, shared = false): DriveFolder => ({
  id,
  name,
  link: `https://drive.google.com/drive/folders/${id}`,
  createdAt: null,
  modifiedAt: null,
  shared,
});
const entry = (id: string, kind: DriveEntry["kind"] = "folder", size: number | null = null): DriveEntry => ({
  id,
  name: id,
  kind,
  link: `https://drive.google.com/file/d/${id}`,
  size,
  modifiedAt: null,
  shared: false,
  thumbnail: false,
});
const listing = (path: string[], entries: DriveEntry[]): DriveListing => ({
  path: path.map((p) => folder(p)),
  entries,
});

test("the path starts at the program's folder and up leads one level higher", () => {
  const cases: [DriveListing | null, string[], string | null][] = [
    [null, ["Movra"], null],
    [listing(["trips"], []), ["Movra", "trips"], null],
    [listing(["trips", "bali", "day1"], []), ["Movra", "trips", "bali", "day1"], "bali"],
  ];
  for (const [shown, names, up] of cases) {
    assert.deepEqual(
      crumbs(shown).map((c) => c.name),
      names,
    );
    assert.equal(parentOf(shown), up);
  }
  assert.equal(crumbs(null)[0].id, null);
});

test("the top lists the program's folders; a folder lists its entries", () => {
  const top = rowsOf(null, [folder("a", "A", true)], null);
  assert.deepEqual(
    top.map((r) => [r.id, r.folder, r.top, r.shared]),
    [["a", true, true, true]],
  );
  const inside = rowsOf("a", [folder("a")], listing(["a"], [entry("sub"), entry("p.jpg", "image", 2048)]));
  assert.deepEqual(
    inside.map((r) => [r.id, r.folder, r.top, r.size]),
    [
      ["sub", true, false, null],
      ["p.jpg", false, false, 2048],
    ],
  );
});

test("an item moves to a folder other than its own and the one it is in", () => {
  const shown = listing(["trips", "bali"], [entry("day1"), entry("day2"), entry("p.jpg", "image")]);
  const targets = moveTargets("day1", [folder("trips"), folder("weddings")], shown).map((f) => f.id);
  assert.deepEqual(targets, ["trips", "day2", "weddings"]);
  assert.deepEqual(
    moveTargets("p.jpg", [folder("trips")], listing(["trips"], [entry("p.jpg", "image")])).map((f) => f.id),
    [],
  );
});

test("storage reads with and without a limit", () => {
  setLanguage("en");
  assert.deepEqual(storageText({ used: 1_500_000_000, limit: 15_000_000_000, inDrive: 0, inTrash: 0 }), {
    text: "1.5 GB of 15.0 GB used",
    share: 0.1,
  });
  assert.deepEqual(storageText({ used: 100, limit: null, inDrive: 60, inTrash: 0 }), {
    text: "100 B used",
    share: null,
  });
  setLanguage("id");
  assert.equal(storageText({ used: 100, limit: null, inDrive: 60, inTrash: 0 }).text, "100 B terpakai");
  setLanguage("en");
});

test("only files are marked, and a library download takes them in the rows' order", () => {
  const rows = rowsOf(
    "a",
    [folder("a")],
    listing(["a"], [entry("sub"), entry("b.jpg", "image"), entry("a.jpg", "image")]),
  );
  let marked = toggleMark(new Set(), rows[2]);
  marked = toggleMark(marked, rows[0]); // a folder: never marked
  marked = toggleMark(marked, rows[1]);
  assert.deepEqual([...marked].sort(), ["a.jpg", "b.jpg"]);
  assert.deepEqual(
    markedFiles(rows, marked).map((r) => r.id),
    ["b.jpg", "a.jpg"],
  );
  marked = toggleMark(marked, rows[1]);
  assert.deepEqual([...marked], ["a.jpg"]);
  assert.deepEqual([...toggleMark(marked, undefined)], ["a.jpg"]);
  assert.equal(baseName("/home/ana/Downloads/Report 2.pdf"), "Report 2.pdf");
  // Every file, then none; folders never.
  assert.deepEqual([...markAll(rows, marked)].sort(), ["a.jpg", "b.jpg"]);
  assert.deepEqual([...markAll(rows, new Set(["a.jpg", "b.jpg"]))], []);
});

test("thumbnails are fetched a few at a time, once each, and only while wanted", async () => {
  const asked: string[] = [];
  const answers = new Map<string, (url: string | null) => void>();
  const loader = new ThumbnailLoader(
    (id) =>
      new Promise((resolve, reject) => {
        asked.push(id);
        answers.set(id, id === "bad" ? () => reject(new Error("offline")) : resolve);
      }),
    2,
  );
  const got: string[] = [];
  const tell = (id: string) => (url: string | null) => got.push(`${id}=${url}`);
  loader.want("a", tell("a"));
  loader.want("a", tell("a again"));
  loader.want("bad", tell("bad"));
  const stopC = loader.want("c", tell("c"));
  loader.want("d", tell("d"));
  assert.deepEqual(asked, ["a", "bad"]);
  stopC(); // scrolled away before its turn: never fetched
  answers.get("a")!("data:image/png;base64,AA");
  answers.get("bad")!(null);
  await new Promise((r) => setTimeout(r, 0));
  assert.deepEqual(asked, ["a", "bad", "d"]);
  assert.deepEqual(got.sort(), ["a again=data:image/png;base64,AA", "a=data:image/png;base64,AA", "bad=null"]);
  assert.equal(loader.picture("a"), "data:image/png;base64,AA");
  assert.equal(loader.picture("c"), undefined);
  // Known pictures answer at once, with no new request.
  loader.want("a", tell("a later"));
  assert.ok(got.includes("a later=data:image/png;base64,AA"));
  assert.deepEqual(asked, ["a", "bad", "d"]);
});
