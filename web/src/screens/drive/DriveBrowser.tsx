// The program's own folder in Google Drive: its folders at the top, a
// folder's contents (folders first) with the path above them. Items can be
// made, renamed, moved, trashed, shared by link and opened in the browser;
// every key of the sheet's "Google Drive" section acts on the row under the
// cursor. Files come down into Downloads (then shown in their folder), or
// several at once into the library's Drive folder, which can join the open
// project; files chosen on this computer go up into the folder shown. Rows
// in view show Drive's pictures. Drive holds only what the program made, so
// nothing here reaches the rest of the account.
import { useEffect, useRef, useState } from "preact/hooks";
import { invoke, type CommandError, type DriveFolder, type DriveListing } from "../../bridge";
import {
  baseName,
  crumbs,
  markAll,
  markedFiles,
  moveTargets,
  parentOf,
  rowsOf,
  ThumbnailLoader,
  toggleMark,
  type Place,
  type Row,
} from "../../logic/drive";
import { bytes } from "../../logic/format";
import { stepCursor } from "../../logic/galleries";
import { count, t } from "../../logic/i18n";
import { keysFor, matches } from "../../logic/shortcuts";
import { ask, confirmAction, Icon, notify, showError, useDocumentKeys, useLanguage } from "../../ui";
import { importReport } from "../Projects";
import { OPEN_UPLOADS } from "./UploadsPanel";

interface Props {
  onClose: () => void;
  projectId?: number | null; // the open project, which a library download may join
}

// Drive's picture of a file, asked for once its row scrolls into view.
function Thumb({ row, loader, list }: { row: Row; loader: ThumbnailLoader; list: HTMLElement | null }) {
  const [url, setUrl] = useState<string | null | undefined>(() => loader.picture(row.id));
  const box = useRef<HTMLSpanElement>(null);
  useEffect(() => {
    if (!row.thumbnail || url !== undefined || !box.current) return;
    let stop: () => void = () => undefined;
    const seen = new IntersectionObserver(
      (entries) => {
        if (!entries.some((e) => e.isIntersecting)) return stop();
        seen.disconnect();
        stop = loader.want(row.id, setUrl);
      },
      { root: list },
    );
    seen.observe(box.current);
    return () => {
      seen.disconnect();
      stop();
    };
  }, [row.id, row.thumbnail, list]);
  return (
    <span class="drive-thumb" ref={box}>
      {url ? <img src={url} alt="" /> : <Icon name={row.folder ? "folder" : "grid"} />}
    </span>
  );
}

export function DriveBrowser({ onClose, projectId = null }: Props) {
  useLanguage();
  const [place, setPlace] = useState<Place>(null);
  const [folders, setFolders] = useState<DriveFolder[]>([]);
  const [listing, setListing] = useState<DriveListing | null>(null);
  const [at, setAt] = useState(0);
  const [loading, setLoading] = useState(true);
  const [moving, setMoving] = useState<Row | null>(null);
  const [marked, setMarked] = useState<Set<string>>(new Set());
  const [busy, setBusy] = useState<string | null>(null); // what is being sent or fetched
  const [download, setDownload] = useState<string | null>(null); // the last file downloaded
  const [list, setList] = useState<HTMLUListElement | null>(null);
  const [loader] = useState(
    () =>
      new ThumbnailLoader((id) =>
        invoke("drive_thumbnail", { id, size: Math.max(64, Math.round(48 * (window.devicePixelRatio || 1))) }),
      ),
  );
  const root = useRef<HTMLDivElement>(null);

  // The place shown, read afresh; a folder gone since sends the view to the top.
  const load = async (to: Place = place) => {
    setLoading(true);
    try {
      const top = await invoke("drive_folders", {});
      setFolders(top);
      if (to === null) {
        setListing(null);
      } else {
        try {
          setListing(await invoke("drive_folder_contents", { id: to }));
        } catch (error) {
          showError(error);
          setListing(null);
          to = null;
        }
      }
      if (to !== place) {
        setAt(0);
        setMarked(new Set());
      }
      setPlace(to);
    } catch (error) {
      showError(error);
    } finally {
      setLoading(false);
    }
  };
  useEffect(() => {
    void load(null);
    root.current?.focus();
  }, []);

  const rows = rowsOf(place, folders, listing);
  const row: Row | undefined = rows[Math.min(at, rows.length - 1)];

  const work = async (action: () => Promise<unknown>, done?: string) => {
    try {
      await action();
      if (done) notify(done);
    } catch (error) {
      showError(error);
    }
    await load();
  };

  const newFolder = async () => {
    const name = await ask({ title: t("New folder", "Folder baru"), input: "", confirm: t("Make", "Buat") });
    if (name === null) return;
    await work(() =>
      place === null ? invoke("drive_create_folder", { name }) : invoke("drive_new_folder", { parent: place, name }),
    );
  };

  const rename = async (r: Row) => {
    const name = await ask({ title: t("Rename", "Ganti nama"), input: r.name, confirm: t("Rename", "Ganti nama") });
    if (name === null) return;
    await work(() =>
      r.top ? invoke("drive_rename_folder", { id: r.id, name }) : invoke("drive_rename", { id: r.id, name }),
    );
  };

  const trash = async (r: Row) => {
    const sure = await confirmAction({
      title: t(`Move “${r.name}” to the Drive trash?`, `Pindahkan “${r.name}” ke sampah Drive?`),
      message: t(
        "It can be restored from the trash in Google Drive.",
        "Masih bisa dipulihkan dari sampah di Google Drive.",
      ),
      confirm: t("Move to the trash", "Pindahkan ke sampah"),
      danger: true,
    });
    if (!sure) return;
    await work(
      () => (r.top ? invoke("drive_trash_folder", { id: r.id }) : invoke("drive_trash", { ids: [r.id] })),
      t("Moved to the Drive trash", "Dipindahkan ke sampah Drive"),
    );
  };

  const share = (r: Row) =>
    work(
      () => invoke("drive_share_folder", { id: r.id, shared: !r.shared }),
      r.shared ? t("No longer shared", "Tidak dibagikan lagi") : t("Shared by link", "Dibagikan lewat tautan"),
    );

  const openLink = (r: Row) => invoke("open_share_link", { url: r.link }).catch(showError);

  // One transfer at a time, told in the foot of the browser while it runs.
  const transfer = async (what: string, body: () => Promise<void>) => {
    if (busy) return notify(t(`Wait until this is done: ${busy}`, `Tunggu sampai ini selesai: ${busy}`));
    setBusy(what);
    try {
      await body();
    } catch (error) {
      showError(error);
    } finally {
      setBusy(null);
    }
  };

  const downloadOne = (r: Row | undefined) => {
    if (!r || r.folder) return notify(t("Only files can be downloaded.", "Hanya file yang bisa diunduh."));
    return transfer(t(`Downloading “${r.name}”…`, `Mengunduh “${r.name}”…`), async () => {
      const path = await invoke("drive_download", { id: r.id });
      setDownload(path);
      notify(t(`“${baseName(path)}” is in Downloads`, `“${baseName(path)}” ada di Unduhan`));
    });
  };

  const reveal = () => {
    if (!download) return notify(t("Nothing has been downloaded yet.", "Belum ada yang diunduh."));
    invoke("drive_reveal_download", { path: download }).catch(showError);
  };

  // The marked files, else the file under the cursor, into the library's
  // folder for this Drive folder; then the open project may take it in.
  const toLibrary = () => {
    let files = markedFiles(rows, marked);
    if (files.length === 0 && row && !row.folder) files = [row];
    if (files.length === 0) return notify(t("Select files first (Space).", "Pilih file terlebih dahulu (Spasi)."));
    const name = crumbs(listing).at(-1)?.name ?? "Drive";
    return transfer(
      count(files.length, "file is coming down…", "files are coming down…", "file sedang diunduh…"),
      async () => {
        const folder = await invoke("drive_download_to_library", { ids: files.map((f) => f.id), folderName: name });
        setMarked(new Set());
        if (projectId === null) {
          notify(t(`Downloaded into ${folder}`, `Diunduh ke ${folder}`));
          return;
        }
        const join = await confirmAction({
          title: t(
            "Add the downloaded files to the open project?",
            "Tambahkan file yang diunduh ke proyek yang terbuka?",
          ),
          message: folder,
          confirm: t("Add to the project", "Tambahkan ke proyek"),
          cancel: t("Not now", "Nanti saja"),
        });
        if (join) importReport(await invoke("import_folders", { projectId, paths: [folder] }));
      },
    );
  };

  // Files chosen on this computer, one after another, into the folder shown.
  const upload = async () => {
    const parent = place;
    if (parent === null) return notify(t("Open a folder to upload into it.", "Buka folder untuk mengunggah ke sana."));
    if (busy) return notify(t(`Wait until this is done: ${busy}`, `Tunggu sampai ini selesai: ${busy}`));
    let paths: string[];
    try {
      paths = await invoke("drive_pick_files");
    } catch (error) {
      return showError(error);
    }
    if (paths.length === 0) return;
    let sent = 0;
    await transfer(t("Uploading…", "Mengunggah…"), async () => {
      for (const [i, path] of paths.entries()) {
        setBusy(
          t(
            `Uploading ${i + 1} of ${paths.length}: “${baseName(path)}”…`,
            `Mengunggah ${i + 1} dari ${paths.length}: “${baseName(path)}”…`,
          ),
        );
        try {
          await invoke("drive_upload_file", { parent, path });
          sent += 1;
        } catch (error) {
          notify(
            t(
              `“${baseName(path)}” was not uploaded: ${(error as CommandError).message}`,
              `“${baseName(path)}” tidak terunggah: ${(error as CommandError).message}`,
            ),
            "error",
          );
        }
      }
    });
    if (sent > 0) notify(count(sent, "file uploaded", "files uploaded", "file diunggah"));
    await load();
  };

  const enter = (r: Row | undefined) => {
    if (r?.folder) void load(r.id);
  };

  const onKey = (e: KeyboardEvent) => {
    // A question asked over the browser takes its own keys.
    if (document.querySelectorAll(".scrim").length > 1 || moving) return;
    const key = (en: string) => matches(e, keysFor("drive", en));
    const act = (f: () => unknown) => {
      e.preventDefault();
      e.stopPropagation();
      void f();
    };
    if (e.key === "Escape") act(onClose);
    else if (e.key === "ArrowDown" || e.key === "ArrowUp")
      act(() => setAt(stepCursor(at, rows.length, e.key === "ArrowDown" ? 1 : -1)));
    else if (e.key === "Enter") act(() => enter(row));
    else if (e.key === "Backspace") act(() => place !== null && load(parentOf(listing)));
    else if (e.key === "F2") act(() => row && rename(row));
    else if (e.key === "Delete") act(() => row && trash(row));
    else if (key("New folder…")) act(newFolder);
    else if (key("Move to…")) act(() => row && setMoving(row));
    else if (key("Share by link, or stop")) act(() => row?.top && share(row));
    else if (key("Open in the browser")) act(() => row && openLink(row));
    else if (key("Select the file, or not")) act(() => setMarked(toggleMark(marked, row)));
    else if (key("Select every file, or none")) act(() => setMarked(markAll(rows, marked)));
    else if (key("Download to Downloads")) act(() => downloadOne(row));
    else if (key("Show the last download in its folder")) act(reveal);
    else if (key("Download the selected files into the library")) act(toLibrary);
    else if (key("Upload files here…")) act(upload);
  };
  useDocumentKeys(onKey, true);

  return (
    <div class="scrim" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div class="dialog drive-browser" id="drive-browser" role="dialog" aria-modal="true" ref={root} tabIndex={-1}>
        <header class="drive-head">
          <nav class="drive-path" id="drive-path">
            {crumbs(listing).map((c, i, all) => (
              <span key={c.id ?? "top"}>
                {i > 0 && <span class="muted"> › </span>}
                {i === all.length - 1 ? (
                  <strong>{c.name}</strong>
                ) : (
                  <button class="link" onClick={() => void load(c.id)}>
                    {c.name}
                  </button>
                )}
              </span>
            ))}
          </nav>
          <button class="button tiny" id="drive-new-folder" onClick={() => void newFolder()}>
            <Icon name="plus" /> {t("New folder…", "Folder baru…")}
          </button>
          {place !== null && (
            <button class="button tiny" id="drive-upload" disabled={!!busy} onClick={() => void upload()}>
              <Icon name="share" /> {t("Upload files here…", "Unggah file ke sini…")}
            </button>
          )}
          <button
            class="button tiny"
            id="drive-show-uploads"
            onClick={() => document.dispatchEvent(new CustomEvent(OPEN_UPLOADS))}
          >
            {t("Uploads", "Unggahan")}
          </button>
          <button class="button ghost" onClick={onClose} title={t("Close", "Tutup")}>
            <Icon name="close" />
          </button>
        </header>
        <ul class="drive-rows" id="drive-rows" ref={setList}>
          {rows.length === 0 && !loading && (
            <li class="muted drive-empty">
              {place === null
                ? t("Movra has made no folders in this Drive yet.", "Movra belum membuat folder di Drive ini.")
                : t("This folder is empty.", "Folder ini kosong.")}
            </li>
          )}
          {rows.map((r, i) => (
            <li
              key={r.id}
              class={`drive-row${i === at ? " cursor" : ""}`}
              data-id={r.id}
              data-kind={r.folder ? "folder" : "file"}
              data-marked={marked.has(r.id) ? "true" : undefined}
              onClick={() => setAt(i)}
              onDblClick={() => enter(r)}
            >
              {!r.folder && (
                <input
                  type="checkbox"
                  class="drive-mark"
                  title={t("Select", "Pilih")}
                  checked={marked.has(r.id)}
                  onClick={(e) => e.stopPropagation()}
                  onChange={() => setMarked(toggleMark(marked, r))}
                />
              )}
              <Thumb row={r} loader={loader} list={list} />
              <span class="drive-name">{r.name}</span>
              {r.shared && <span class="pill">{t("Shared", "Dibagikan")}</span>}
              <span class="spacer" />
              {r.size !== null && <span class="muted small">{bytes(r.size)}</span>}
              {!r.folder && (
                <button
                  class="button tiny drive-download"
                  title={t("Download to Downloads", "Unduh ke Unduhan")}
                  disabled={!!busy}
                  onClick={() => void downloadOne(r)}
                >
                  <Icon name="next" /> {t("Download", "Unduh")}
                </button>
              )}
              {r.top && (
                <button class="button tiny drive-share" onClick={() => void share(r)}>
                  {r.shared ? t("Stop sharing", "Hentikan berbagi") : t("Share by link", "Bagikan lewat tautan")}
                </button>
              )}
              <button
                class="button tiny"
                title={t("Open in the browser", "Buka di peramban")}
                onClick={() => void openLink(r)}
              >
                <Icon name="reveal" />
              </button>
              <button class="button tiny" title={t("Rename…", "Ganti nama…")} onClick={() => void rename(r)}>
                <Icon name="edit" />
              </button>
              <button class="button tiny" title={t("Move to…", "Pindahkan ke…")} onClick={() => setMoving(r)}>
                <Icon name="next" />
              </button>
              <button
                class="button tiny"
                title={t("Move to the Drive trash", "Pindahkan ke sampah Drive")}
                onClick={() => void trash(r)}
              >
                <Icon name="trash" />
              </button>
            </li>
          ))}
        </ul>
        {(marked.size > 0 || busy || download) && (
          <footer class="drive-foot" id="drive-foot">
            {busy ? (
              <span class="drive-busy" id="drive-busy" role="status">
                {busy}
              </span>
            ) : download ? (
              <span class="muted small" id="drive-last">
                {t(`Last download: ${baseName(download)}`, `Unduhan terakhir: ${baseName(download)}`)}{" "}
                <button class="link" id="drive-reveal" onClick={reveal}>
                  {t("Show in its folder", "Tampilkan di foldernya")}
                </button>
              </span>
            ) : null}
            <span class="spacer" />
            {marked.size > 0 && (
              <>
                <span class="muted small">{count(marked.size, "file selected", "files selected", "file dipilih")}</span>
                <button class="button tiny" onClick={() => setMarked(new Set())}>
                  {t("Clear", "Kosongkan")}
                </button>
                <button
                  class="button tiny primary"
                  id="drive-to-library"
                  disabled={!!busy}
                  onClick={() => void toLibrary()}
                >
                  {t("Download into the library", "Unduh ke pustaka")}
                </button>
              </>
            )}
          </footer>
        )}
        {moving && (
          <div class="drive-move" id="drive-move">
            <span>{t(`Move “${moving.name}” to:`, `Pindahkan “${moving.name}” ke:`)}</span>
            {moveTargets(moving.id, folders, listing).map((f) => (
              <button
                key={f.id}
                class="button tiny"
                onClick={() => {
                  const item = moving;
                  setMoving(null);
                  void work(() => invoke("drive_move", { ids: [item.id], to: f.id }));
                }}
              >
                {f.name}
              </button>
            ))}
            <button class="button tiny ghost" onClick={() => setMoving(null)}>
              {t("Cancel", "Batal")}
            </button>
          </div>
        )}
      </div>
    </div>
  );
}
