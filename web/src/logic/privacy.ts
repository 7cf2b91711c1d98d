// The privacy panel's words: what the face data of a project is, what its
// removal takes away (said before it is confirmed), the withheld photos and
// the face-data expiry with its last run.
import type { FaceDataSummary, PurgeReport, RetentionRun, WithheldCount } from "../bridge";
import { when } from "./format";
import { count, t } from "./i18n";

// The retention choices the back end honours; null keeps face data.
export const RETENTION_DAYS: (number | null)[] = [null, 30, 90, 180];

export function retentionName(days: number | null): string {
  return days === null
    ? t("Keep face data", "Simpan data wajah")
    : t(`Remove after ${days} days unopened`, `Hapus setelah ${days} hari tidak dibuka`);
}

export function summaryText(s: FaceDataSummary): string {
  if (s.removedAt !== null && s.faces === 0 && s.people === 0)
    return t(
      `Face data removed on ${when(s.removedAt)}; recognition is paused.`,
      `Data wajah dihapus pada ${when(s.removedAt)}; pengenalan dijeda.`,
    );
  return [
    count(s.faces, "face", "faces", "wajah") +
      ` ${t("in", "di")} ` +
      count(s.photosWithFaces, "photo", "photos", "foto"),
    count(s.people, "person", "people", "orang") + ` (${count(s.named, "named", "named", "bernama")})`,
    count(s.privatePeople, "marked Do not share", "marked Do not share", "ditandai Jangan dibagikan"),
  ].join(" · ");
}

// The confirmation's words: exactly what goes, and what stays.
export function removalText(s: FaceDataSummary): string {
  return t(
    `This removes ${count(s.faces, "face", "faces", "wajah")} and ${count(s.people, "person", "people", "orang")} with their names from this project, and pauses recognition until you resume it. The photos, their marks and their edits stay. Photos showing someone marked Do not share stay withheld.`,
    `Ini menghapus ${count(s.faces, "face", "faces", "wajah")} dan ${count(s.people, "person", "people", "orang")} beserta namanya dari proyek ini, dan menjeda pengenalan sampai Anda melanjutkannya. Foto, tandanya, dan editannya tetap ada. Foto yang memuat orang yang ditandai Jangan dibagikan tetap ditahan.`,
  );
}

export function removedText(r: PurgeReport): string {
  return t(
    `Removed ${count(r.faces, "face", "faces", "wajah")} and ${count(r.people, "person", "people", "orang")}.`,
    `${count(r.faces, "face", "faces", "wajah")} dan ${count(r.people, "person", "people", "orang")} dihapus.`,
  );
}

export function withheldText(w: WithheldCount): string {
  if (w.leftOut + w.waiting === 0) return t("No photo is withheld.", "Tidak ada foto yang ditahan.");
  const parts: string[] = [];
  if (w.leftOut > 0)
    parts.push(
      count(
        w.leftOut,
        "photo shows someone marked Do not share",
        "photos show someone marked Do not share",
        "foto memuat orang yang ditandai Jangan dibagikan",
      ),
    );
  if (w.waiting > 0)
    parts.push(
      count(
        w.waiting,
        "photo waits for its faces to be recognised",
        "photos wait for their faces to be recognised",
        "foto menunggu wajahnya dikenali",
      ),
    );
  return `${t("Withheld from sharing", "Ditahan dari berbagi")}: ${parts.join("; ")}.`;
}

export function lastRunText(run: RetentionRun | null): string {
  if (!run) return t("Old face data has not been removed yet.", "Data wajah lama belum pernah dihapus.");
  return t(
    `Last removal ${when(run.at)} (${run.days} days): ${count(run.faces, "face", "faces", "wajah")} from ${count(run.projects.length, "project", "projects", "proyek")}${run.projects.length ? ` (${run.projects.join(", ")})` : ""}.`,
    `Penghapusan terakhir ${when(run.at)} (${run.days} hari): ${count(run.faces, "face", "faces", "wajah")} dari ${count(run.projects.length, "project", "projects", "proyek")}${run.projects.length ? ` (${run.projects.join(", ")})` : ""}.`,
  );
}
