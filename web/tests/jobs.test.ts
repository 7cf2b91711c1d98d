import assert from "node:assert/strict";
import { test } from "node:test";
import { JobEvents } from "../src/logic/jobs";

interface Event {
  jobId: number;
  n: number;
}

test("a job's events reach the dialog in order, also those sent before its start was answered", () => {
  const cases: { name: string; before: Event[]; job: number; after: Event[]; taken: number[] }[] = [
    { name: "all after the start", before: [], job: 1, after: [{ jobId: 1, n: 1 }], taken: [1] },
    {
      name: "the whole job before the start",
      before: [
        { jobId: 4, n: 1 },
        { jobId: 4, n: 2 },
      ],
      job: 4,
      after: [],
      taken: [1, 2],
    },
    {
      name: "early ones first, then the live ones",
      before: [{ jobId: 2, n: 1 }],
      job: 2,
      after: [{ jobId: 2, n: 2 }],
      taken: [1, 2],
    },
    {
      name: "another job's events are not this one's",
      before: [
        { jobId: 8, n: 1 },
        { jobId: 3, n: 2 },
      ],
      job: 3,
      after: [{ jobId: 9, n: 3 }],
      taken: [2],
    },
  ];
  for (const c of cases) {
    const taken: number[] = [];
    const events = new JobEvents<Event>((e) => {
      assert.equal(e.jobId, c.job, c.name);
      taken.push(e.n);
    });
    for (const e of c.before) events.receive(e);
    events.started(c.job);
    for (const e of c.after) events.receive(e);
    assert.deepEqual(taken, c.taken, c.name);
  }
});

test("the events kept for other numbers do not come back when a later job starts", () => {
  const taken: Event[] = [];
  const events = new JobEvents<Event>((e) => taken.push(e));
  events.receive({ jobId: 6, n: 1 });
  events.started(5);
  events.started(6);
  assert.deepEqual(taken, []);
  events.receive({ jobId: 7, n: 2 });
  events.started(7);
  assert.deepEqual(taken, [{ jobId: 7, n: 2 }]);
});
