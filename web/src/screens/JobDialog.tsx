// The frame the dialogs of a background job share (export, card ingest): the
// options, then the run with its Stop, then the outcome or the failure with
// Done. Escape stops a running job, else closes; Enter (the form) starts, or
// closes once the job has ended.
import type { ComponentChildren } from "preact";
import { useEffect, useRef } from "preact/hooks";
import { listen, type Events } from "../bridge";
import { t } from "../logic/i18n";
import { JobEvents } from "../logic/jobs";
import { useDocumentKeys } from "../ui";

export type JobStage = "options" | "running" | "done" | "failed";

// Hands the channel's events of the started job to `take` (the newest one
// given); call the returned function with the number the start answered.
export function useJobEvents<K extends "export" | "ingest" | "post-export">(
  channel: K,
  take: (e: Events[K]) => void,
): (jobId: number) => void {
  const latest = useRef(take);
  latest.current = take;
  const events = useRef<JobEvents<Events[K]> | null>(null);
  if (!events.current) events.current = new JobEvents<Events[K]>((e) => latest.current(e));
  useEffect(() => listen(channel, (e) => events.current!.receive(e)), []);
  return (jobId) => events.current!.started(jobId);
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
  useEffect(() => startButton.current?.focus(), [p.ready]);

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
