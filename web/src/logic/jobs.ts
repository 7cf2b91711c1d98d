// A background job's events (export, card ingest), by the job's number. A
// short job can end before its start is answered: the events of numbers not
// known yet wait, and go on in their order once the start names the number.
export class JobEvents<E extends { jobId: number }> {
  private running: number | null = null;
  private early = new Map<number, E[]>();

  constructor(private readonly take: (e: E) => void) {}

  // An event as it comes.
  receive(e: E): void {
    if (e.jobId === this.running) return this.take(e);
    this.early.set(e.jobId, [...(this.early.get(e.jobId) ?? []), e]);
  }

  // The job the start answered: what it sent so far, then the rest as it
  // comes; what other jobs sent before it is dropped.
  started(jobId: number): void {
    this.running = jobId;
    for (const e of this.early.get(jobId) ?? []) this.take(e);
    this.early.clear();
  }
}
