// The main window for now: the projects, and what the back end reports.
"use strict";

let english = true;
const t = (en, id) => (english ? en : id);
const $ = (id) => document.getElementById(id);

function showError(e) {
  const box = $("error");
  box.hidden = false;
  box.textContent = typeof e === "string" ? e : `${e.message} (${e.code})`;
}

function status(line) { $("status").textContent = line; }

function projectRow(p) {
  const li = document.createElement("li");
  const name = document.createElement("span");
  name.className = "name";
  name.textContent = p.name;
  const count = document.createElement("span");
  count.className = "count";
  count.textContent = `${p.photoCount} ${t("photos", "foto")}`;
  const open = document.createElement("button");
  open.textContent = t("Open", "Buka");
  open.onclick = () => bfx.invoke("open_project", { projectId: p.id }).then(refresh, showError);
  const rename = document.createElement("button");
  rename.textContent = t("Rename", "Ganti nama");
  rename.onclick = () => {
    const value = prompt(t("New name", "Nama baru"), p.name);
    if (value !== null) bfx.invoke("rename_project", { projectId: p.id, name: value }).then(refresh, showError);
  };
  const remove = document.createElement("button");
  remove.textContent = t("Delete", "Hapus");
  remove.onclick = () => {
    if (confirm(t(`Delete “${p.name}”?`, `Hapus “${p.name}”?`))) {
      bfx.invoke("delete_project", { projectId: p.id }).then(refresh, showError);
    }
  };
  li.append(name, count, open, rename, remove);
  return li;
}

async function refresh() {
  $("error").hidden = true;
  const list = $("projects");
  list.replaceChildren(...(await bfx.invoke("list_projects")).map(projectRow));
}

async function start() {
  const info = await bfx.invoke("app_info");
  const about = await bfx.invoke("about_info");
  english = about.language !== "id";
  document.documentElement.lang = about.language;
  $("version").textContent = `${info.version} (${info.build})`;
  $("project-name").placeholder = t("New project name", "Nama proyek baru");
  $("create").textContent = t("Create project", "Buat proyek");
  $("note").textContent = t("The library, culling and export screens are not part of this version yet.",
                            "Layar pustaka, seleksi, dan ekspor belum ada di versi ini.");
  $("new-project").onsubmit = (event) => {
    event.preventDefault();
    bfx.invoke("create_project", { name: $("project-name").value })
      .then(() => { $("project-name").value = ""; return refresh(); }, showError);
  };
  bfx.listen("engine", (e) => status(e.type === "progress"
    ? `${t("Processing", "Memproses")}: ${e.activeStage || t("done", "selesai")}`
    : `${e.type} (${e.projectId})`));
  bfx.listen("menu", (id) => status(`${t("Menu", "Menu")}: ${id}`));
  bfx.listen("open-settings", () => status(t("Settings", "Pengaturan")));
  await refresh();
  await bfx.invoke("frontend_ready");
}

start().catch(showError);
