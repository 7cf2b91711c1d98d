import assert from "node:assert/strict";
import { test } from "node:test";
import type { ImportOutcome, Project } from "../src/bridge";
import {
  applyDrop,
  batches,
  lutImportLines,
  MAX_FOLDERS,
  splitCubes,
  withoutCubes,
  type DropCommands,
} from "../src/logic/drop";

const project = (id: number): Project => ({
  id,
  uuid: `u${id}`,
  name: "Wedding",
  description: null,
  createdAt: 0,
  updatedAt: 0,
  lastOpenedAt: null,
  scoringPreset: "balanced",
  photoCount: 0,
  folders: [],
});

// The commands as the back end answers them, with every call written down.
function fake(fail?: string) {
  const calls: string[] = [];
  const outcome = (paths: string[]): ImportOutcome[] =>
    paths.map((path, i) => ({ path, folderId: i + 1, error: null }));
  const commands: DropCommands = {
    async importFolders(projectId, paths) {
      calls.push(`import ${projectId} ${paths.length} ${paths[0]}`);
      if (fail === "import") throw new Error("the folder cannot be read");
      return outcome(paths);
    },
    async createFromFolders(paths) {
      calls.push(`create ${paths.length} ${paths[0]}`);
      if (fail === "create") throw new Error("no folder could be added");
      return { project: project(7), outcomes: outcome(paths) };
    },
  };
  return { calls, commands };
}

const folders = (n: number) => Array.from({ length: n }, (_, i) => `/photos/day ${i}`);

test("folders dropped on an open project are added to it, at most 64 a call", async () => {
  const cases: [number, string[]][] = [
    [1, ["import 3 1 /photos/day 0"]],
    [MAX_FOLDERS, ["import 3 64 /photos/day 0"]],
    [130, ["import 3 64 /photos/day 0", "import 3 64 /photos/day 64", "import 3 2 /photos/day 128"]],
  ];
  for (const [n, want] of cases) {
    const { calls, commands } = fake();
    const result = await applyDrop(commands, 3, { paths: folders(n), ignored: 2 });
    assert.deepEqual(calls, want, `${n} folders`);
    assert.equal(result.kind, "added");
    if (result.kind === "added") {
      assert.equal(result.outcomes.length, n);
      assert.equal(result.ignored, 2);
      assert.equal(result.projectId, 3);
    }
  }
});

test("folders dropped on the projects screen make a project, the rest added to it", async () => {
  const { calls, commands } = fake();
  const result = await applyDrop(commands, null, { paths: folders(70), ignored: 0 });
  assert.deepEqual(calls, ["create 64 /photos/day 0", "import 7 6 /photos/day 64"]);
  assert.equal(result.kind, "created");
  if (result.kind === "created") {
    assert.equal(result.project.id, 7);
    assert.equal(result.outcomes.length, 70);
  }
});

test("a drop with no folder calls nothing; the same folder twice is added once", async () => {
  const none = fake();
  assert.deepEqual(await applyDrop(none.commands, 3, { paths: [], ignored: 4 }), { kind: "nothing", ignored: 4 });
  assert.deepEqual(none.calls, []);
  const twice = fake();
  await applyDrop(twice.commands, null, { paths: ["/a", "/a", ""], ignored: 0 });
  assert.deepEqual(twice.calls, ["create 1 /a"]);
});

test("a refused command ends the drop with its error", async () => {
  for (const [where, open] of [
    ["import", 3],
    ["create", null],
  ] as const) {
    const { commands } = fake(where);
    await assert.rejects(applyDrop(commands, open, { paths: folders(2), ignored: 0 }), /cannot be read|no folder/);
  }
  // A later batch failing stops the drop there.
  const { calls, commands } = fake();
  let n = 0;
  const failing: DropCommands = {
    ...commands,
    importFolders: async (id, paths) => {
      if (++n === 2) throw new Error("the disk is gone");
      return commands.importFolders(id, paths);
    },
  };
  await assert.rejects(applyDrop(failing, 3, { paths: folders(200), ignored: 0 }), /disk is gone/);
  assert.equal(calls.length, 1);
});

test("batches cut a list in order", () => {
  assert.deepEqual(batches([1, 2, 3, 4, 5], 2), [[1, 2], [3, 4], [5]]);
  assert.deepEqual(batches([], 2), []);
});

test("dropped LUT files are taken out of a drop, and what their import did is said in both languages", () => {
  const cases: { files: string[]; ignored: number; cubes: string[]; rest: string[]; left: number }[] = [
    { files: [], ignored: 0, cubes: [], rest: [], left: 0 },
    { files: ["/a/Film.cube", "/a/b.CUBE"], ignored: 2, cubes: ["/a/Film.cube", "/a/b.CUBE"], rest: [], left: 0 },
    {
      files: ["/a/x.jpg", "/a/y.cube", "/a/cube"],
      ignored: 4,
      cubes: ["/a/y.cube"],
      rest: ["/a/x.jpg", "/a/cube"],
      left: 3,
    },
    { files: ["/a/y.cube.txt"], ignored: 1, cubes: [], rest: ["/a/y.cube.txt"], left: 1 },
  ];
  for (const c of cases) {
    assert.deepEqual(splitCubes(c.files), { cubes: c.cubes, rest: c.rest });
    const left = withoutCubes({ paths: ["/f"], ignored: c.ignored, files: c.files });
    assert.deepEqual(left, { paths: ["/f"], ignored: c.left, files: c.rest });
  }
  const done = {
    imported: [{ name: "Film" }, { name: "Teal" }],
    failed: [["bad.cube", "no LUT_3D_SIZE"]] as [string, string][],
  };
  const en = (e: string) => e;
  const id = (_: string, i: string) => i;
  assert.deepEqual(lutImportLines(done, en), ["Imported: Film, Teal", "Not imported: bad.cube: no LUT_3D_SIZE"]);
  assert.deepEqual(lutImportLines(done, id), ["Diimpor: Film, Teal", "Tidak diimpor: bad.cube: no LUT_3D_SIZE"]);
  assert.deepEqual(lutImportLines({ imported: [], failed: [] }, en), []);
});
