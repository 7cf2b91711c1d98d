// The library's status line: how many photos the list holds and how many are
// selected, and the processing run's progress with its pause and resume.
import { invoke, type ProcessingStatus } from "../../bridge";
import { count, t } from "../../logic/i18n";
import type { PhotoStore } from "../../logic/photos";
import { summarize } from "../../logic/progress";
import { Icon, showError, useStore } from "../../ui";

interface Props {
  projectId: number;
  store: PhotoStore;
  progress: ProcessingStatus | null;
  problems: number | null; // the Problems section's count
}

export function StatusBar({ projectId, store, progress, problems }: Props) {
  const photos = useStore(store, (s) => s.ids.length);
  const chosen = useStore(store, (s) => s.selection.selected.size);
  const line = progress ? summarize(progress, problems) : null;
  return (
    <footer class="statusbar">
      <span id="photo-count">
        {count(photos, "photo", "photos", "foto")}
        {chosen > 1 ? ` · ${chosen.toLocaleString()} ${t("selected", "dipilih")}` : ""}
      </span>
      <span class="spacer" />
      {line && (
        <div
          class={`progress ${line.running ? "running" : "idle"}`}
          id="progress"
          data-running={line.running ? "1" : "0"}
        >
          <span class="progress-label">{line.label}</span>
          {line.running && (
            <span class="bar">
              <span
                class={`fill ${line.fraction < 0 ? "indeterminate" : ""}`}
                style={line.fraction >= 0 ? { width: `${line.fraction * 100}%` } : undefined}
              />
            </span>
          )}
          {line.running && line.total > 0 && (
            <span class="muted">
              {line.done.toLocaleString()} / {line.total.toLocaleString()}
            </span>
          )}
          {line.detail && (
            <span class="muted" id="progress-detail">
              {line.detail}
            </span>
          )}
          {line.running ? (
            <button
              class="button ghost tiny"
              title={t("Pause processing", "Jeda pemrosesan")}
              onClick={() => invoke("cancel_processing", { projectId }).catch(showError)}
            >
              <Icon name="pause" size={12} />
            </button>
          ) : progress?.cancelled ? (
            <button
              class="button ghost tiny"
              title={t("Resume processing", "Lanjutkan pemrosesan")}
              onClick={() => invoke("resume_processing", { projectId }).catch(showError)}
            >
              <Icon name="play" size={12} />
            </button>
          ) : null}
        </div>
      )}
    </footer>
  );
}
