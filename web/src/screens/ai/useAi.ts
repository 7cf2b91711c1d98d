// The AI's status, shared by the panel and the library's notice: read when
// the first of them shows, and again after every change either makes (an
// import in the panel clears the notice at once), after a download ends and
// when the language changes (its texts come in the language of the moment).
// The running downloads come from the "ai-download" jobs' events.
import { useEffect, useState } from "preact/hooks";
import { invoke, listen, type AiStatus } from "../../bridge";
import { applyDownload, type DownloadState } from "../../logic/ai";
import { onLanguage } from "../../logic/i18n";
import { showError } from "../../ui";

let status: AiStatus | null = null;
let downloads: Record<string, DownloadState> = {};
const watchers = new Set<() => void>();
let stop: (() => void) | null = null;

const publish = () => {
  for (const w of watchers) w();
};

export async function reloadAiStatus(): Promise<void> {
  try {
    status = await invoke("ai_status");
    publish();
  } catch (error) {
    showError(error);
  }
}

function start() {
  const offLanguage = onLanguage(() => void reloadAiStatus());
  const offDownload = listen("ai-download", (event) => {
    downloads = applyDownload(downloads, event);
    publish();
    if (event.type === "finished" && !event.cancelled) void reloadAiStatus();
  });
  stop = () => {
    offLanguage();
    offDownload();
  };
}

export function useAiStatus(): {
  status: AiStatus | null;
  downloads: Record<string, DownloadState>;
  reload: () => Promise<void>;
} {
  const [, redraw] = useState(0);
  useEffect(() => {
    const watch = () => redraw((n) => n + 1);
    watchers.add(watch);
    if (!stop) start();
    void reloadAiStatus();
    return () => {
      watchers.delete(watch);
      if (watchers.size === 0) {
        stop?.();
        stop = null;
      }
    };
  }, []);
  return { status, downloads, reload: reloadAiStatus };
}
