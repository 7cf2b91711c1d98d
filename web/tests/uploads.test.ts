import assert from "node:assert/strict";
import { test } from "node:test";
import type { DriveUpload, UploadState } from "../src/bridge";
import { setLanguage } from "../src/logic/i18n";
import {
  actionsOf,
  applyEvent,
  messageOf,
  progressShare,
  progressText,
  unfinished,
  UploadList,
} from "../src/logic/uploads";

const upload = (id: string, state: UploadState, extra: Partial<DriveUpload> = {}): DriveUpload => ({
  id,
  projectId: 1,
  folderName: `Folder ${id}`,
  account: "ana@example.com",
  createdAt: 100,
  state,
  progress: { done: 0, total: 2, bytesDone: 0, bytesTotal: 300, current: null },
  error: null,
  share: null,
  withheld: 0,
  picked: false,
  ...extra,
});
const ids = (list: readonly DriveUpload[]) => list.map((u) => `${u.id}:${u.state}`).join(" ");

test("the list keeps the queue's order as uploads are added, change and leave", () => {
  const cases: [DriveUpload[], Parameters<typeof applyEvent>[1], string][] = [
    [[], { type: "changed", upload: upload("a", "queued") }, "a:queued"],
    // by creation time, then by id
    [
      [upload("b", "queued", { createdAt: 5 })],
      { type: "changed", upload: upload("a", "queued", { createdAt: 9 }) },
      "b:queued a:queued",
    ],
    [[upload("b", "queued")], { type: "changed", upload: upload("a", "queued") }, "a:queued b:queued"],
    // a change replaces the upload in its place
    [
      [upload("a", "queued"), upload("b", "queued")],
      { type: "changed", upload: upload("a", "uploading") },
      "a:uploading b:queued",
    ],
    [[upload("a", "done"), upload("b", "queued")], { type: "removed", id: "a" }, "b:queued"],
    [[upload("a", "done")], { type: "removed", id: "gone" }, "a:done"],
  ];
  for (const [list, event, want] of cases) assert.equal(ids(applyEvent(list, event)), want, JSON.stringify(event));
});

test("events that come before the first list are replayed over it", () => {
  const list = new UploadList();
  let told = 0;
  list.subscribe(() => (told += 1));
  list.receive({ type: "changed", upload: upload("a", "uploading") });
  list.receive({ type: "changed", upload: upload("a", "done") });
  list.receive({ type: "removed", id: "b" });
  assert.equal(told, 0);
  assert.equal(list.loaded, false);
  // The list was read while "a" was still queued and "b" not yet gone.
  list.load([upload("b", "paused"), upload("a", "queued")]);
  assert.equal(ids(list.uploads), "a:done");
  assert.equal(told, 1);
  list.receive({ type: "changed", upload: upload("c", "queued", { createdAt: 200 }) });
  assert.equal(ids(list.uploads), "a:done c:queued");
  assert.equal(list.find("c")?.state, "queued");
  assert.equal(unfinished(list.uploads), 1);
});

test("what may be done with an upload in each state", () => {
  const share = { folderName: "Wedding", link: "https://drive.google.com/drive/folders/x", files: 2 };
  const cases: [DriveUpload, [boolean, boolean, string, string | null]][] = [
    [upload("a", "queued"), [true, false, "discard", null]],
    [upload("a", "uploading"), [true, false, "discard", null]],
    [upload("a", "offline"), [true, false, "discard", null]],
    [upload("a", "paused"), [false, true, "discard", null]],
    [upload("a", "done", { share }), [false, false, "remove", share.link]],
  ];
  for (const [u, want] of cases) {
    const can = actionsOf(u);
    assert.deepEqual([can.pause, can.resume, can.discard, can.link], want, u.state);
  }
});

test("progress and messages read in both languages", () => {
  const p = { done: 1, total: 3, bytesDone: 1500, bytesTotal: 6000, current: "day1/b.jpg" };
  setLanguage("en");
  assert.equal(progressText(p), "1 of 3 files · 1.5 KB of 6.0 KB");
  assert.equal(progressShare(p), 0.25);
  assert.equal(progressShare({ done: 0, total: 0, bytesDone: 0, bytesTotal: 0, current: null }), 1);
  assert.equal(progressShare({ done: 0, total: 1, bytesDone: 0, bytesTotal: 0, current: null }), 0);
  const offline = "Could not reach Google Drive: timed out";
  assert.equal(messageOf(upload("a", "offline", { error: offline })), offline);
  assert.equal(messageOf(upload("a", "paused")), "Paused. Resume to go on.");
  assert.equal(messageOf(upload("a", "uploading", { progress: p })), "day1/b.jpg");
  const done = upload("a", "done", { share: { folderName: "Wedding", link: "https://x", files: 1 } });
  assert.equal(messageOf(done), "1 file in “Wedding”, shared by link");
  setLanguage("id");
  assert.equal(progressText(p), "1 dari 3 file · 1,5 KB dari 6,0 KB");
  assert.equal(messageOf(upload("a", "paused")), "Dijeda. Lanjutkan untuk meneruskan.");
  assert.equal(messageOf(done), "1 file di “Wedding”, dibagikan lewat tautan");
  setLanguage("en");
});
