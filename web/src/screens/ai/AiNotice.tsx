// The library's line about the AI when it cannot give every score: which
// scores are left out and why, in plain words, and the way to the panel.
import { useState } from "preact/hooks";
import type { Preferences } from "../../bridge";
import { aiNotice } from "../../logic/ai";
import { t } from "../../logic/i18n";
import { Icon, useLanguage } from "../../ui";
import { useAiStatus } from "./useAi";
import "./ai.css";

// Asks the window to open the preferences at the AI panel.
export const OPEN_AI_SETTINGS = "bfx-open-ai-settings";

export function AiNotice({ prefs }: { prefs: Preferences }) {
  useLanguage();
  const { status } = useAiStatus();
  const [hidden, setHidden] = useState(false);
  const notice = aiNotice(status, prefs.aiEnabled);
  if (!notice || hidden) return null;
  return (
    <div class={`ai-notice ${notice.severity}`} id="ai-notice" role="status">
      <Icon name="alert" size={15} />
      <div class="ai-notice-text">
        {notice.lines.map((line) => (
          <p key={line}>{line}</p>
        ))}
      </div>
      <button
        class="button tiny"
        id="ai-notice-open"
        onClick={() => document.dispatchEvent(new CustomEvent(OPEN_AI_SETTINGS))}
      >
        {t("AI and models…", "AI dan model…")}
      </button>
      <button class="button ghost tiny" title={t("Hide", "Sembunyikan")} onClick={() => setHidden(true)}>
        <Icon name="close" size={13} />
      </button>
    </div>
  );
}
