// Commands on a project's files and chosen photos, with their dialogs. Each
// reports what changed, so the library can update what it shows.
import { invoke, type PhotoCard } from "../../bridge";
import { count, t } from "../../logic/i18n";
import { ask, confirmAction, notify, showError } from "../../ui";
import { importReport } from "../Projects";

// True once folders were added.
export async function importFolders(projectId: number): Promise<boolean> {
  try {
    importReport(await invoke("pick_and_import_folders", { projectId }));
    return true;
  } catch (error) {
    showError(error);
    return false;
  }
}

// True once the photos went to the Trash.
export async function trashPhotos(projectId: number, chosen: number[]): Promise<boolean> {
  if (chosen.length === 0) return false;
  const sure = await confirmAction({
    title:
      chosen.length === 1
        ? t("Move this photo to the Trash?", "Pindahkan foto ini ke Tempat Sampah?")
        : t(`Move ${chosen.length} photos to the Trash?`, `Pindahkan ${chosen.length} foto ke Tempat Sampah?`),
    message: t(
      "The files and their sidecars go to the Trash and leave the project.",
      "Berkas beserta sidecar-nya masuk ke Tempat Sampah dan keluar dari proyek.",
    ),
    confirm: t("Move to Trash", "Pindahkan ke Tempat Sampah"),
    danger: true,
  });
  if (!sure) return false;
  try {
    await invoke("delete_photos", { projectId, photoIds: chosen, toTrash: true });
    return true;
  } catch (error) {
    showError(error);
    return false;
  }
}

// The photos whose cards changed with the new name (its sidecars' twins too).
export async function renamePhoto(projectId: number, card: PhotoCard | undefined): Promise<number[]> {
  if (!card) return [];
  const name = await ask({
    title: t("Rename photo", "Ganti nama foto"),
    message: t(
      "Sidecars and RAW+JPEG twins are renamed with it.",
      "Sidecar dan pasangan RAW+JPEG ikut diganti namanya.",
    ),
    input: card.fileName,
    confirm: t("Rename", "Ganti nama"),
  });
  if (name === null || name === card.fileName) return [];
  try {
    const outcome = await invoke("rename_photo", { projectId, photoId: card.id, name: name.trim() });
    return outcome.photoIds;
  } catch (error) {
    showError(error);
    return [];
  }
}

export function revealPhotos(chosen: number[]): void {
  if (chosen.length > 0) invoke("reveal_photos", { photoIds: chosen }).catch(showError);
}

export function sharePhotos(chosen: number[], e: MouseEvent): void {
  if (chosen.length > 0) invoke("share_photos", { photoIds: chosen, x: e.clientX, y: e.clientY }).catch(showError);
}

export function rescanFolders(projectId: number): void {
  invoke("rescan_project", { projectId }).catch(showError);
}

// Finds the photos whose files are gone and offers a rescan or their removal;
// true once some were removed from the project.
export async function findMissing(projectId: number): Promise<boolean> {
  try {
    const found = await invoke("missing_photos", { projectId });
    if (found.photos === 0) {
      notify(t("Every photo file is in its place.", "Semua berkas foto ada di tempatnya."));
      return false;
    }
    const choice = await ask({
      title: count(found.photos, "photo is missing", "photos are missing", "foto tidak ditemukan"),
      message: t(
        "Reconnect the drive or move the files back, then rescan to relink them; or take them out of the project.",
        "Sambungkan kembali drive atau kembalikan berkasnya, lalu pindai ulang untuk menautkannya; atau keluarkan dari proyek.",
      ),
      confirm: t("Rescan folders", "Pindai ulang folder"),
      cancel: t("Not now", "Nanti saja"),
    });
    if (choice !== null) {
      await invoke("rescan_project", { projectId });
      return false;
    }
    const remove = await confirmAction({
      title: t("Remove the missing photos from the project?", "Keluarkan foto yang tidak ditemukan dari proyek?"),
      message: t(
        "Their marks are removed; files that turn up again are imported anew.",
        "Tandanya dihapus; berkas yang muncul lagi diimpor ulang.",
      ),
      confirm: t("Remove", "Keluarkan"),
      danger: true,
    });
    if (!remove) return false;
    const n = await invoke("remove_missing_photos", { projectId });
    notify(count(n, "photo removed", "photos removed", "foto dikeluarkan"));
    return true;
  } catch (error) {
    showError(error);
    return false;
  }
}
