// How the score was made, under the big number: each component's share in
// the preset, the components left out (their share spread over the rest)
// and the caps that held the score down.
import type { ScoreBreakdown } from "../../bridge";
import { scoreShares } from "../../logic/findings";
import { t } from "../../logic/i18n";
import { useLanguage } from "../../ui";

export function ScoreReasons({ breakdown }: { breakdown: ScoreBreakdown | null }) {
  useLanguage();
  if (!breakdown) return null;
  const shares = scoreShares(breakdown);
  return (
    <div class="score-reasons" id="score-reasons">
      <ul class="muted small component-reasons">
        {shares.map((s) => (
          <li key={s.component} data-component={s.component}>
            {s.text}
          </li>
        ))}
      </ul>
      {breakdown.caps.length > 0 && (
        <ul class="issues-list small">
          {breakdown.caps.map((c) => (
            <li key={c}>{t(`Held down: ${c}`, `Ditahan: ${c}`)}</li>
          ))}
        </ul>
      )}
    </div>
  );
}
