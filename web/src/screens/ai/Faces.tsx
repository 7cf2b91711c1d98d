// The faces the AI found, in the loupe: their boxes over the picture (each
// coloured by its eyes) and, in the analysis panel, each face's eyes,
// expression and sharpness.
import type { AnalysisFace } from "../../bridge";
import { facesOf } from "../../logic/findings";
import { t } from "../../logic/i18n";
import { useLanguage } from "../../ui";
import "./ai.css";

export function FaceBoxes({ faces }: { faces: AnalysisFace[] | null }) {
  const shown = facesOf(faces);
  if (shown.length === 0) return null;
  return (
    <div class="face-boxes" id="face-boxes">
      {shown.map((f, i) => (
        <div
          key={i}
          class={`face-box eyes-${f.eyes ?? "unknown"} ${f.counted ? "" : "minor"}`}
          data-eyes={f.eyes ?? "unknown"}
          style={{ left: `${f.box[0]}%`, top: `${f.box[1]}%`, width: `${f.box[2]}%`, height: `${f.box[3]}%` }}
        >
          <span class="face-label">{i + 1}</span>
        </div>
      ))}
    </div>
  );
}

export function FaceList({ faces }: { faces: AnalysisFace[] | null }) {
  useLanguage();
  const shown = facesOf(faces);
  if (faces === null) return null;
  return (
    <div class="face-list" id="face-list">
      <h4>
        {shown.length === 0
          ? t("No faces found", "Tidak ada wajah ditemukan")
          : t(`Faces (${shown.length})`, `Wajah (${shown.length})`)}
      </h4>
      {shown.map((f, i) => (
        <div key={i} class={`face-row eyes-${f.eyes ?? "unknown"}`} data-eyes={f.eyes ?? "unknown"}>
          <span class="face-number">{i + 1}</span>
          <span>{f.eyesText}</span>
          {f.expression && <span class="muted">{f.expression}</span>}
          {f.sharpness !== null && (
            <span class="muted">
              {t("sharpness", "ketajaman")} {Math.round(f.sharpness)}
            </span>
          )}
          {!f.counted && <span class="muted">{t("too small to count", "terlalu kecil untuk dihitung")}</span>}
        </div>
      ))}
    </div>
  );
}

export function FaceIcon() {
  return (
    <svg
      class="icon"
      width={16}
      height={16}
      viewBox="0 0 24 24"
      aria-hidden="true"
      fill="none"
      stroke="currentColor"
      stroke-width="1.8"
      stroke-linecap="round"
    >
      <path d="M4 8V4h4M16 4h4v4M20 16v4h-4M8 20H4v-4M9 10h.01M15 10h.01M9 15c1.7 1.3 4.3 1.3 6 0" />
    </svg>
  );
}
