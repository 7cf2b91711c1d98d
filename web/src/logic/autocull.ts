// Auto-cull as its dialog uses it: the rules' fields with the limits the
// back end accepts, the plan's figures, and each photo's reason, shown in the
// plan and on the cards once the plan is applied.
import type { AutoCullOutcome, AutoCullPlan, AutoCullRules, Decision } from "../bridge";
import { t } from "./i18n";

// The dialog's rules: every key present (the back end lets a sender leave some out).
export type CullRules = Required<AutoCullRules>;

export const DEFAULT_RULES: CullRules = {
  onlyUnrated: true,
  skipReviewedGroups: true,
  groupTopN: 1,
  groupMinScore: 60,
  rejectGroupOthers: true,
  rejectTechnical: true,
  singlePickMin: 75,
  singleRejectMax: 35,
  minPicksPerMoment: 0,
  tasteWeight: 0,
  minPicksPerVip: 0,
};

export type RuleField =
  | { key: keyof AutoCullRules; kind: "toggle"; en: string; id: string }
  | { key: keyof AutoCullRules; kind: "number"; min: number; max: number; en: string; id: string };

export const RULE_FIELDS: RuleField[] = [
  {
    key: "onlyUnrated",
    kind: "toggle",
    en: "Only photos you have not decided or rated",
    id: "Hanya foto yang belum Anda putuskan atau beri rating",
  },
  {
    key: "skipReviewedGroups",
    kind: "toggle",
    en: "Leave groups you marked as reviewed",
    id: "Lewati grup yang sudah Anda tandai sebagai ditinjau",
  },
  {
    key: "groupTopN",
    kind: "number",
    min: 1,
    max: 10,
    en: "Photos to pick per group",
    id: "Foto yang di-Pick per grup",
  },
  {
    key: "groupMinScore",
    kind: "number",
    min: 0,
    max: 100,
    en: "Lowest score a group's pick needs",
    id: "Skor terendah untuk Pick di grup",
  },
  {
    key: "rejectGroupOthers",
    kind: "toggle",
    en: "Reject the rest of each group",
    id: "Reject sisa foto di setiap grup",
  },
  {
    key: "rejectTechnical",
    kind: "toggle",
    en: "Reject photos with severe technical problems",
    id: "Reject foto dengan masalah teknis berat",
  },
  {
    key: "singlePickMin",
    kind: "number",
    min: 0,
    max: 100,
    en: "Pick other photos scoring at least",
    id: "Pick foto lain dengan skor minimal",
  },
  {
    key: "singleRejectMax",
    kind: "number",
    min: 0,
    max: 100,
    en: "Reject other photos scoring below",
    id: "Reject foto lain dengan skor di bawah",
  },
  {
    key: "minPicksPerMoment",
    kind: "number",
    min: 0,
    max: 50,
    en: "Picks every moment gets at least",
    id: "Pick minimal untuk setiap momen",
  },
  {
    key: "tasteWeight",
    kind: "number",
    min: 0,
    max: 100,
    en: "Weight of your own taste (%)",
    id: "Bobot selera Anda sendiri (%)",
  },
  {
    key: "minPicksPerVip",
    kind: "number",
    min: 0,
    max: 50,
    en: "Picks every VIP gets at least",
    id: "Pick minimal untuk setiap VIP",
  },
];

// The first thing wrong with the rules, in plain words; null when the back
// end will take them. The back end checks again.
export function ruleError(rules: CullRules): string | null {
  for (const field of RULE_FIELDS) {
    const value = rules[field.key];
    if (field.kind === "toggle") {
      if (typeof value !== "boolean") return t(`“${field.en}” is not set`, `“${field.id}” belum diatur`);
      continue;
    }
    if (typeof value !== "number" || !Number.isInteger(value) || value < field.min || value > field.max) {
      return t(
        `“${field.en}” must be a whole number from ${field.min} to ${field.max}`,
        `“${field.id}” harus bilangan bulat dari ${field.min} sampai ${field.max}`,
      );
    }
  }
  if (rules.singleRejectMax >= rules.singlePickMin) {
    return t("the Reject score must be below the Pick score", "skor Reject harus lebih rendah daripada skor Pick");
  }
  return null;
}

// A field's text as typed: a whole number, or null for anything else.
export function parseWhole(text: string): number | null {
  const trimmed = text.trim();
  return /^\d+$/.test(trimmed) ? Number(trimmed) : null;
}

export interface PlanFigures {
  picks: number;
  rejects: number;
  unchanged: number; // left as they are: to review, skipped, or already so marked
  changes: number;
  overwrites: number;
  pending: number;
}

export function planFigures(plan: AutoCullPlan): PlanFigures {
  return {
    picks: plan.pick.length,
    rejects: plan.reject.length,
    unchanged: plan.total - plan.changes,
    changes: plan.changes,
    overwrites: plan.overwrites,
    pending: plan.analysisPending,
  };
}

export interface PhotoReason {
  outcome: AutoCullOutcome;
  text: string;
}

// Each photo's outcome and reason in the plan.
export function reasonsByPhoto(plan: AutoCullPlan): Map<number, PhotoReason> {
  const out = new Map<number, PhotoReason>();
  for (const r of plan.reasons) for (const id of r.photoIds) out.set(id, { outcome: r.outcome, text: r.text });
  return out;
}

// The reason a card shows: only while the photo still carries the mark the
// plan gave it (an undo or the photographer's own mark takes it away).
export function cardReason(reason: PhotoReason | undefined, decision: Decision): PhotoReason | null {
  if (!reason) return null;
  return (reason.outcome === "pick" && decision === "pick") || (reason.outcome === "reject" && decision === "reject")
    ? reason
    : null;
}

export function outcomeName(outcome: AutoCullOutcome): string {
  switch (outcome) {
    case "pick":
      return t("Pick", "Pick");
    case "reject":
      return t("Reject", "Reject");
    case "review":
      return t("To review", "Untuk ditinjau");
    case "skip":
      return t("Left alone", "Dibiarkan");
  }
}
