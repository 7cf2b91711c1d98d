// The projects: list, create (by name or from a folder), rename, delete, open.
import { useState } from "preact/hooks";
import { invoke, type Project } from "../bridge";
import { number, when } from "../logic/format";
import { count, t } from "../logic/i18n";
import { ask, confirmAction, Icon, notify, showError, useLanguage } from "../ui";

interface Props {
  projects: Project[];
  refresh: () => Promise<void>;
  open: (project: Project, started?: boolean) => void;
}

export function importReport(outcomes: { path: string; error: string | null }[]) {
  const failed = outcomes.filter((o) => o.error);
  for (const f of failed) notify(`${f.path}: ${f.error}`, "error");
  const taken = outcomes.length - failed.length;
  if (taken > 0) notify(count(taken, "folder added", "folders added", "folder ditambahkan"));
}

export function Projects({ projects, refresh, open }: Props) {
  useLanguage();
  const [name, setName] = useState("");
  const [folder, setFolder] = useState("");
  const [busy, setBusy] = useState(false);

  const create = async (e: Event) => {
    e.preventDefault();
    if (!name.trim()) return;
    setBusy(true);
    try {
      const project = await invoke("create_project", { name: name.trim() });
      setName("");
      await refresh();
      notify(t(`Project “${project.name}” created`, `Proyek “${project.name}” dibuat`));
    } catch (error) {
      showError(error);
    } finally {
      setBusy(false);
    }
  };

  // The folder dialog: one folder fills the field (to be seen, then
  // created), several make the project at once.
  const browse = async () => {
    try {
      const chosen = await invoke("choose_photo_folders");
      if (chosen.length === 1) setFolder(chosen[0]);
      else if (chosen.length > 1) await createFrom(chosen);
    } catch (error) {
      showError(error);
    }
  };

  const fromFolder = async (e: Event) => {
    e.preventDefault();
    await createFrom(
      folder
        .split("\n")
        .map((p) => p.trim())
        .filter(Boolean),
    );
  };

  const createFrom = async (paths: string[]) => {
    if (paths.length === 0) return;
    setBusy(true);
    try {
      const made = await invoke("create_project_from_folders", { paths });
      setFolder("");
      importReport(made.outcomes);
      await refresh();
      open(
        made.project,
        made.outcomes.some((o) => o.folderId !== null),
      );
    } catch (error) {
      showError(error);
    } finally {
      setBusy(false);
    }
  };

  const rename = async (p: Project) => {
    const value = await ask({
      title: t("Rename project", "Ganti nama proyek"),
      input: p.name,
      confirm: t("Rename", "Ganti nama"),
    });
    if (value === null) return;
    try {
      await invoke("rename_project", { projectId: p.id, name: value.trim() });
      await refresh();
    } catch (error) {
      showError(error);
    }
  };

  const remove = async (p: Project) => {
    const sure = await confirmAction({
      title: t(`Delete “${p.name}”?`, `Hapus “${p.name}”?`),
      message: t(
        "The project, its marks and its cached pictures are removed. The photo files stay where they are.",
        "Proyek, tanda, dan gambar cache-nya dihapus. Berkas foto tetap di tempatnya.",
      ),
      confirm: t("Delete project", "Hapus proyek"),
      danger: true,
    });
    if (!sure) return;
    try {
      await invoke("delete_project", { projectId: p.id });
      await refresh();
    } catch (error) {
      showError(error);
    }
  };

  const sorted = [...projects].sort((a, b) => (b.lastOpenedAt ?? b.createdAt) - (a.lastOpenedAt ?? a.createdAt));
  return (
    <div class="projects-screen">
      <section class="hero">
        <div>
          <h1>{t("Projects", "Proyek")}</h1>
          <p class="muted">
            {t(
              "Each shoot is a project. Open one to cull it, or start a new one from a folder of photos.",
              "Setiap pemotretan adalah proyek. Buka salah satunya untuk diseleksi, atau mulai yang baru dari folder foto.",
            )}
          </p>
        </div>
        <div class="create-forms">
          <form class="inline-form" onSubmit={fromFolder}>
            <Icon name="folder" />
            <input
              id="folder-path"
              class="field"
              placeholder={t(
                "Folder of photos, e.g. /home/me/Pictures/Wedding",
                "Folder foto, mis. /home/saya/Gambar/Pernikahan",
              )}
              value={folder}
              onInput={(e) => setFolder(e.currentTarget.value)}
              autocomplete="off"
              spellcheck={false}
            />
            <button type="button" id="browse-folder" class="button" disabled={busy} onClick={browse}>
              {t("Browse…", "Telusuri…")}
            </button>
            <button id="create-from-folder" class="button primary" disabled={busy || !folder.trim()}>
              {t("Create from folder", "Buat dari folder")}
            </button>
          </form>
          <form class="inline-form" onSubmit={create}>
            <Icon name="plus" />
            <input
              id="project-name"
              class="field"
              placeholder={t("New empty project", "Proyek kosong baru")}
              value={name}
              onInput={(e) => setName(e.currentTarget.value)}
              autocomplete="off"
            />
            <button id="create" class="button" disabled={busy || !name.trim()}>
              {t("Create project", "Buat proyek")}
            </button>
          </form>
        </div>
      </section>
      {sorted.length === 0 ? (
        <div class="empty">
          <Icon name="folder" size={40} />
          <p>{t("No projects yet.", "Belum ada proyek.")}</p>
        </div>
      ) : (
        <ul class="project-list">
          {sorted.map((p) => (
            <li key={p.id} class="project-row" data-project={p.name} onDblClick={() => open(p)}>
              <div class="project-main">
                <span class="project-name">{p.name}</span>
                <span class="muted small">
                  {p.folders.length === 0
                    ? t("No folders", "Tanpa folder")
                    : p.folders.length === 1
                      ? p.folders[0].path
                      : `${p.folders[0].path} ${t(`and ${p.folders.length - 1} more`, `dan ${p.folders.length - 1} lainnya`)}`}
                </span>
              </div>
              <span class="project-stat">
                <strong>{number(p.photoCount)}</strong> {t(p.photoCount === 1 ? "photo" : "photos", "foto")}
              </span>
              <span class="project-stat muted small">
                {p.lastOpenedAt
                  ? `${t("Opened", "Dibuka")} ${when(p.lastOpenedAt)}`
                  : `${t("Created", "Dibuat")} ${when(p.createdAt)}`}
              </span>
              <div class="row-actions">
                <button class="button primary open" onClick={() => open(p)}>
                  {t("Open", "Buka")}
                </button>
                <button class="button ghost" title={t("Rename", "Ganti nama")} onClick={() => rename(p)}>
                  <Icon name="edit" />
                </button>
                <button class="button ghost" title={t("Delete", "Hapus")} onClick={() => remove(p)}>
                  <Icon name="trash" />
                </button>
              </div>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
