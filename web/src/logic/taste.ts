// The taste panel's words: what the taste model learned from and when, or
// how many more marks it needs before it can learn.
import type { TasteStatus } from "../bridge";
import { when } from "./format";
import { count, t } from "./i18n";

export interface TasteSummary {
  learned: string | null; // from what and when, once a model exists
  waiting: string | null; // what it needs before it can learn
  newMarks: number; // own picks and rejects made since it learned
  canLearn: boolean;
}

export function tasteSummary(s: TasteStatus): TasteSummary {
  const canLearn = s.enabled && s.picks >= s.minEach && s.rejects >= s.minEach;
  const learned = s.model
    ? t(
        `Learned from ${count(s.model.picks, "pick", "picks", "pick")} and ${count(s.model.rejects, "reject", "rejects", "reject")} on ${when(s.model.trainedAt)}.`,
        `Dipelajari dari ${count(s.model.picks, "pick", "picks", "pick")} dan ${count(s.model.rejects, "reject", "rejects", "reject")} pada ${when(s.model.trainedAt)}.`,
      )
    : null;
  let waiting: string | null = null;
  if (!s.enabled) {
    waiting = t("Taste is turned off.", "Selera dimatikan.");
  } else if (!canLearn) {
    const picks = Math.max(0, s.minEach - s.picks);
    const rejects = Math.max(0, s.minEach - s.rejects);
    const needs = [
      picks > 0 ? count(picks, "more pick", "more picks", "pick lagi") : "",
      rejects > 0 ? count(rejects, "more reject", "more rejects", "reject lagi") : "",
    ].filter(Boolean);
    waiting = t(
      `Taste learns from your own picks and rejects: it needs ${needs.join(" and ")}.`,
      `Selera belajar dari pick dan reject Anda sendiri: masih perlu ${needs.join(" dan ")}.`,
    );
  }
  const newMarks = s.model ? Math.max(0, s.picks + s.rejects - s.model.picks - s.model.rejects) : 0;
  return { learned, waiting, newMarks, canLearn };
}
