// The frame the dialogs of a background job share (export, post export, card
// ingest) and the hook that runs their job: the options, then the run with
// its Stop, then the outcome or the failure with Done. Escape stops a running job, else closes; Enter (the form) starts, or
// closes once the job has ended.
import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { invoke, listen, type ErrorPayload, type Events, type JobEvent } from "../bridge";
import { t } from "../logic/i18n";
import { JobEvents } from "../logic/jobs";
import { keysFor, matches } from "../logic/shortcuts";
import { showError, useDocumentKeys, useFocusOnShow } from "../ui";

export type JobStage = "options" | "running" | "done" | "failed";

type JobKindName = "export" | "ingest" | "post-export";
type Progress<K extends JobKindName> = Extract<Events[K], { type: "progress" }>["progress"];
// The end a kind's job reports: its summary and the kind's own fields.
export type Finished<K extends JobKindName> = Extract<Events[K], { type: "finished" }>;

// Where a dialog's job stands.
export type JobRun<K extends JobKindName> =
  | { kind: "options" }
  | { kind: "running"; jobId: number; started: number; progress: Progress<K> | null }
  | { kind: "done"; jobId: number; result: Finished<K> }
  | { kind: "failed"; jobId: number; error: ErrorPayload };

const kindCommands = {
  export: { cancel: "cancel_export", reveal: "reveal_export" },
  ingest: { cancel: "cancel_ingest", reveal: "reveal_ingest" },
  "post-export": { cancel: "cancel_post_export", reveal: "reveal_post_export" },
} as const;

// Hands the kind's events of the started job to `take` (the newest one
// given); call the returned function with the number the start answered.
function useJobEvents<K extends JobKindName>(kind: K, take: (e: Events[K]) => void): (jobId: number) => void {
  const latest = useRef(take);
  latest.current = take;
  const events = useRef<JobEvents<Events[K]> | null>(null);
  if (!events.current) events.current = new JobEvents<Events[K]>((e) => latest.current(e));
  useEffect(() => listen(kind, (e) => events.current!.receive(e)), []);
  return (jobId) => events.current!.started(jobId);
}

export interface JobKindRun<K extends JobKindName> {
  run: JobRun<K>;
  // The number the start answered: the job runs from now on.
  started: (jobId: number) => void;
  // Stops the running job ("cancel_<kind>").
  cancel: () => void;
  // Shows the ended job's folder in the file manager ("reveal_<kind>").
  reveal: () => void;
  // The kind's keys the dialog shares (the reveal key once the job is done);
  // true when one was taken.
  key: (e: KeyboardEvent) => boolean;
}

// One job of a kind the windows follow, for its dialog: its events, its run,
// cancel and reveal, and the reveal key of the dialog's screen (`revealKey`,
// its English name in the key sheet). `onFinished` hears the end as it comes.
export function useJobKind<K extends JobKindName>(
  kind: K,
  options: { revealKey?: string; onFinished?: (result: Finished<K>) => void } = {},
): JobKindRun<K> {
  const [run, setRun] = useState<JobRun<K>>({ kind: "options" });
  const onFinished = useRef(options.onFinished);
  onFinished.current = options.onFinished;
  const follow = useJobEvents(kind, (event) => {
    const e = event as JobEvent<Progress<K>, unknown, ErrorPayload>;
    const jobId = e.jobId;
    if (e.type === "progress") {
      const progress = e.progress;
      setRun((r) => (r.kind === "running" && r.jobId === jobId ? { ...r, progress } : r));
    } else if (e.type === "failed") setRun({ kind: "failed", jobId, error: e.error });
    else {
      const result = event as Finished<K>;
      setRun({ kind: "done", jobId, result });
      onFinished.current?.(result);
    }
  });
  const reveal = () => {
    if (run.kind === "done") invoke(kindCommands[kind].reveal, { jobId: run.jobId }).catch(showError);
  };
  return {
    run,
    started: (jobId) => {
      setRun({ kind: "running", jobId, started: Date.now(), progress: null });
      follow(jobId);
    },
    cancel: () => {
      if (run.kind === "running") invoke(kindCommands[kind].cancel, { jobId: run.jobId }).catch(showError);
    },
    reveal,
    key: (e) => {
      if (!options.revealKey || run.kind !== "done" || !matches(e, keysFor(kind, options.revealKey))) return false;
      reveal();
      return true;
    },
  };
}

interface Props {
  // The dialog's ids and class start with it: "export-dialog", "export-start".
  name: string;
  title: string;
  stage: JobStage;
  startLabel: string;
  canStart: boolean;
  // The start button takes the focus when this turns true.
  ready: boolean;
  onStart: () => void;
  onCancel: () => void;
  onClose: () => void;
  // The dialog's other keys; true when one was taken.
  onKey: (e: KeyboardEvent) => boolean;
  // The buttons before Done once the job has ended.
  endButtons?: ComponentChildren;
  children: ComponentChildren;
}

export function JobDialog(p: Props) {
  const startButton = useRef<HTMLButtonElement>(null);
  const keys = (e: KeyboardEvent) => {
    if (e.key === "Escape") {
      e.preventDefault();
      if (p.stage === "running") p.onCancel();
      else p.onClose();
    } else if (p.onKey(e)) e.preventDefault();
  };
  useDocumentKeys(keys);
  useFocusOnShow(startButton, [p.ready]);

  return (
    <div
      class="scrim"
      onKeyDown={(e) => {
        // The dialog's keys, wherever the focus is in it; none goes on to the window below.
        keys(e);
        e.stopPropagation();
      }}
    >
      <form
        class={`dialog ${p.name}-dialog`}
        id={`${p.name}-dialog`}
        role="dialog"
        aria-modal="true"
        data-stage={p.stage}
        onSubmit={(e) => {
          e.preventDefault();
          if (p.stage === "options") p.onStart();
          else if (p.stage !== "running") p.onClose();
        }}
      >
        <h2>{p.title}</h2>
        {p.children}
        <div class="dialog-buttons">
          {p.stage === "options" && (
            <>
              <button type="button" class="button ghost" onClick={p.onClose}>
                {t("Close", "Tutup")}
              </button>
              <button
                type="submit"
                class="button primary"
                id={`${p.name}-start`}
                ref={startButton}
                disabled={!p.canStart}
              >
                {p.startLabel}
              </button>
            </>
          )}
          {p.stage === "running" && (
            <button type="button" class="button danger" id={`${p.name}-cancel`} onClick={p.onCancel}>
              {t("Stop", "Hentikan")}
            </button>
          )}
          {(p.stage === "done" || p.stage === "failed") && (
            <>
              {p.endButtons}
              <button type="submit" class="button primary" id={`${p.name}-close`}>
                {t("Done", "Selesai")}
              </button>
            </>
          )}
        </div>
      </form>
    </div>
  );
}
