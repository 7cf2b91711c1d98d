// What the AI and the analysis found, as the screens show it: the grid's
// badges from a card, and the loupe's faces (box, eyes, expression,
// sharpness) from the photo's analysis.
import type { AnalysisFace, EyeObservation, PhotoCard, ScoreBreakdown } from "../bridge";
import { t } from "./i18n";

// The analysis's technical flags the badges read.
export const FLAGS = {
  severeBlur: 0x1,
  motionBlur: 0x2,
  focusMissed: 0x4,
  eyesClosed: 0x80,
  faceNotSharp: 0x100,
} as const;

export type BadgeKind = "eyes" | "blur" | "face-soft" | "duplicate" | "issues";

export interface Badge {
  kind: BadgeKind;
  text: string; // short, on the card
  title: string; // the whole sentence, on hover and for screen readers
}

// The card's badges, most telling first. Other screens add their own badges
// (the group's stack, its best) beside these in the badge row.
export function badgesFor(card: Pick<PhotoCard, "technicalFlags" | "group" | "eyesPartial">): Badge[] {
  const out: Badge[] = [];
  const f = card.technicalFlags;
  if (f & FLAGS.eyesClosed) {
    out.push({ kind: "eyes", text: t("Eyes", "Mata"), title: t("Eyes closed", "Mata terpejam") });
  } else if (card.eyesPartial) {
    out.push({ kind: "eyes", text: t("Eyes ½", "Mata ½"), title: t("Eyes half closed", "Mata setengah terpejam") });
  }
  if (f & (FLAGS.severeBlur | FLAGS.motionBlur | FLAGS.focusMissed)) {
    const title =
      f & FLAGS.motionBlur
        ? t("Motion blur", "Kabur karena gerakan")
        : f & FLAGS.focusMissed
          ? t("Focus missed", "Fokus meleset")
          : t("Blurred", "Kabur");
    out.push({ kind: "blur", text: t("Blur", "Kabur"), title });
  }
  if (f & FLAGS.faceNotSharp) {
    out.push({ kind: "face-soft", text: t("Face", "Wajah"), title: t("Faces not sharp", "Wajah tidak tajam") });
  }
  if (card.group && (card.group.kind === "exact" || card.group.kind === "visual")) {
    out.push({
      kind: "duplicate",
      text: t("Dup", "Dup"),
      title:
        card.group.kind === "exact"
          ? t("An exact duplicate of another photo", "Duplikat persis dari foto lain")
          : t("A near-duplicate of another photo", "Hampir sama dengan foto lain"),
    });
  }
  // Any other finding (exposure, noise, a tilted horizon, damage) as one
  // mark; the loupe's analysis names it.
  const named = FLAGS.severeBlur | FLAGS.motionBlur | FLAGS.focusMissed | FLAGS.eyesClosed | FLAGS.faceNotSharp;
  if (f & ~named) {
    out.push({ kind: "issues", text: "!", title: t("Technical issues", "Masalah teknis") });
  }
  return out;
}

export interface FaceView {
  // The box in percent of the picture: left, top, width, height.
  box: [number, number, number, number];
  eyes: EyeObservation["state"] | null;
  eyesText: string;
  expression: string | null;
  sharpness: number | null;
  counted: boolean; // large and clear enough to count in the score
}

export function eyeText(state: EyeObservation["state"] | null): string {
  switch (state) {
    case "open":
      return t("Eyes open", "Mata terbuka");
    case "partial":
      return t("Eyes half closed", "Mata setengah terpejam");
    case "closed":
      return t("Eyes closed", "Mata terpejam");
    default:
      return t("Eyes not assessed", "Mata tidak dinilai");
  }
}

const EXPRESSIONS: Record<string, string> = {
  angry: "marah",
  disgust: "jijik",
  fearful: "takut",
  happy: "senang",
  neutral: "netral",
  sad: "sedih",
  surprised: "terkejut",
};

function clamp01(v: number): number {
  return Number.isFinite(v) ? Math.max(0, Math.min(1, v)) : 0;
}

// The faces of an analysis, their boxes kept inside the picture; an analysis
// without the AI's faces gives none.
export function facesOf(faces: AnalysisFace[] | null | undefined): FaceView[] {
  if (!Array.isArray(faces)) return [];
  return faces.map((f) => {
    const [x, y, w, h] = f.bbox.map(clamp01);
    const left = x;
    const top = y;
    const width = Math.min(w, 1 - left);
    const height = Math.min(h, 1 - top);
    const eyes = f.eyes?.state ?? null;
    const label = f.expression?.label ?? null;
    return {
      box: [left * 100, top * 100, width * 100, height * 100],
      eyes,
      eyesText: eyeText(eyes),
      expression:
        label === null
          ? null
          : `${t(label, EXPRESSIONS[label] ?? label)} ${Math.round((f.expression?.confidence ?? 0) * 100)}%`,
      sharpness: f.sharpness ?? null,
      counted: f.significant,
    };
  });
}

const COMPONENTS: Record<string, { en: string; id: string }> = {
  sharpness: { en: "Sharpness", id: "Ketajaman" },
  exposure: { en: "Exposure", id: "Eksposur" },
  noise: { en: "Noise", id: "Derau" },
  composition: { en: "Composition", id: "Komposisi" },
  faces: { en: "Faces", id: "Wajah" },
  eyes: { en: "Eyes", id: "Mata" },
  aesthetic: { en: "Aesthetic", id: "Estetika" },
};

export function componentName(component: string): string {
  const c = COMPONENTS[component];
  return c ? t(c.en, c.id) : component;
}

// One line a component: its score and its share of the total, then the
// components left out, whose share went to the others.
export function scoreShares(b: ScoreBreakdown): { component: string; text: string }[] {
  const out = b.contributions
    .filter((c) => c.effectiveWeight > 0)
    .map((c) => {
      const share = Math.round(c.effectiveWeight * 100);
      return {
        component: c.component,
        text: t(
          `${componentName(c.component)} ${Math.round(c.score)}, ${share} % of the score`,
          `${componentName(c.component)} ${Math.round(c.score)}, ${share} % dari skor`,
        ),
      };
    });
  for (const m of b.missing) {
    out.push({
      component: m,
      text: t(
        `${componentName(m)} left out: its share went to the others`,
        `${componentName(m)} tidak dihitung: bagiannya dibagi ke yang lain`,
      ),
    });
  }
  return out;
}
