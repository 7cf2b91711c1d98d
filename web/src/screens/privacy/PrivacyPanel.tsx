// The privacy panel in the preferences: the open project's withheld photos
// (counted, and released after a confirmation), its face data (summary,
// removal with a confirmation that says what goes, recognition resumed), and
// the face-data expiry of every project with its last run.
import { useEffect, useState } from "preact/hooks";
import { invoke, type FaceDataSummary, type Preferences, type RetentionRun, type WithheldCount } from "../../bridge";
import { count, t } from "../../logic/i18n";
import {
  lastRunText,
  removalText,
  removedText,
  RETENTION_DAYS,
  retentionName,
  summaryText,
  withheldText,
} from "../../logic/privacy";
import { confirmAction, notify, showError, useLanguage } from "../../ui";

interface Props {
  prefs: Preferences;
  onSaved: (prefs: Preferences) => void;
  projectId: number | null;
}

export function PrivacyPanel({ prefs, onSaved, projectId }: Props) {
  useLanguage();
  const [summary, setSummary] = useState<FaceDataSummary | null>(null);
  const [withheld, setWithheld] = useState<WithheldCount | null>(null);
  const [lastRun, setLastRun] = useState<RetentionRun | null | undefined>(undefined);
  const [busy, setBusy] = useState(false);

  const load = async () => {
    try {
      setLastRun(await invoke("face_retention_status"));
      if (projectId === null) return;
      const [s, ids] = await Promise.all([
        invoke("face_data_summary", { projectId }),
        invoke("query_photo_ids", {
          projectId,
          query: { section: "all", sort: "captureTime", descending: false, filter: {} },
        }),
      ]);
      setSummary(s);
      setWithheld(await invoke("count_withheld_photos", { projectId, photoIds: ids }));
    } catch (e) {
      showError(e);
    }
  };
  useEffect(() => void load(), [projectId]);

  const run = async (work: () => Promise<void>) => {
    setBusy(true);
    try {
      await work();
      await load();
    } catch (e) {
      showError(e);
    } finally {
      setBusy(false);
    }
  };

  const remove = () =>
    run(async () => {
      if (projectId === null || !summary) return;
      const sure = await confirmAction({
        title: t("Remove the face data?", "Hapus data wajah?"),
        message: removalText(summary),
        confirm: t("Remove face data", "Hapus data wajah"),
        danger: true,
      });
      if (!sure) return;
      notify(removedText(await invoke("remove_face_data", { projectId })));
    });
  const resume = () =>
    run(async () => {
      if (projectId === null) return;
      await invoke("resume_face_recognition", { projectId });
      notify(t("Faces are looked for again", "Wajah dicari lagi"));
    });
  const release = (which: "marked" | "unrecognised") =>
    run(async () => {
      if (projectId === null) return;
      const sure = await confirmAction({
        title: t("Release the withheld photos?", "Lepaskan foto yang ditahan?"),
        message:
          which === "marked"
            ? t(
                "The photos held back because they show someone marked Do not share may be shared and exported again.",
                "Foto yang ditahan karena memuat orang yang ditandai Jangan dibagikan dapat dibagikan dan diekspor lagi.",
              )
            : t(
                "The photos held back until their faces are recognised may be shared and exported again.",
                "Foto yang ditahan sampai wajahnya dikenali dapat dibagikan dan diekspor lagi.",
              ),
        confirm: t("Release", "Lepaskan"),
      });
      if (!sure) return;
      const n = await invoke("release_withheld_photos", { projectId, which });
      notify(count(n, "photo released", "photos released", "foto dilepaskan"));
    });
  const setRetention = (value: string) =>
    run(async () => {
      const days = value === "" ? null : Number(value);
      onSaved(await invoke("save_preferences", { preferences: { ...prefs, faceRetentionDays: days } }));
    });

  return (
    <section id="privacy-panel" class="privacy-panel">
      <h3>{t("Privacy", "Privasi")}</h3>
      {projectId !== null && summary && (
        <>
          <p id="face-data-summary">{summaryText(summary)}</p>
          <p class="small" id="withheld-count">
            {withheld ? withheldText(withheld) : "…"}
          </p>
          <div class="inline-form">
            <button
              class="button danger"
              id="remove-face-data"
              disabled={busy || (summary.faces === 0 && summary.people === 0)}
              onClick={remove}
            >
              {t("Remove face data…", "Hapus data wajah…")}
            </button>
            <button
              class="button"
              id="resume-recognition"
              disabled={busy || summary.removedAt === null}
              onClick={resume}
            >
              {t("Resume recognition", "Lanjutkan pengenalan")}
            </button>
          </div>
          {(summary.heldBack > 0 || summary.heldBackUnrecognised > 0) && (
            <div class="inline-form">
              {summary.heldBack > 0 && (
                <button class="button" disabled={busy} onClick={() => release("marked")}>
                  {t(
                    `Release ${summary.heldBack} kept for Do not share…`,
                    `Lepaskan ${summary.heldBack} (Jangan dibagikan)…`,
                  )}
                </button>
              )}
              {summary.heldBackUnrecognised > 0 && (
                <button class="button" disabled={busy} onClick={() => release("unrecognised")}>
                  {t(
                    `Release ${summary.heldBackUnrecognised} waiting for recognition…`,
                    `Lepaskan ${summary.heldBackUnrecognised} (menunggu pengenalan)…`,
                  )}
                </button>
              )}
            </div>
          )}
        </>
      )}
      <label class="inline-form">
        <span>{t("Face data of projects not opened", "Data wajah proyek yang tidak dibuka")}</span>
        <select
          class="field"
          id="face-retention"
          disabled={busy}
          value={prefs.faceRetentionDays === null ? "" : String(prefs.faceRetentionDays)}
          onChange={(e) => void setRetention(e.currentTarget.value)}
        >
          {RETENTION_DAYS.map((d) => (
            <option key={String(d)} value={d === null ? "" : String(d)}>
              {retentionName(d)}
            </option>
          ))}
        </select>
      </label>
      {lastRun !== undefined && (
        <p class="small muted" id="retention-last-run">
          {lastRunText(lastRun)}
        </p>
      )}
    </section>
  );
}
