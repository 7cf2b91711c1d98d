// The program's own folder in Google Drive: its folders at the top, a
// folder's contents (folders first) with the path above them. Items can be
// made, renamed, moved, trashed, shared by link and opened in the browser;
// every key of the sheet's "Google Drive" section acts on the row under the
// cursor. Drive holds only what the program made, so nothing here reaches
// the rest of the account.
import { useEffect, useRef, useState } from "preact/hooks";
import { invoke, type DriveFolder, type DriveListing } from "../../bridge";
import { crumbs, moveTargets, parentOf, rowsOf, type Place, type Row } from "../../logic/drive";
import { bytes } from "../../logic/format";
import { stepCursor } from "../../logic/galleries";
import { t } from "../../logic/i18n";
import { keysFor, matches } from "../../logic/shortcuts";
import { ask, confirmAction, Icon, notify, showError, useLanguage } from "../../ui";

interface Props {
  onClose: () => void;
}

export function DriveBrowser({ onClose }: Props) {
  useLanguage();
  const [place, setPlace] = useState<Place>(null);
  const [folders, setFolders] = useState<DriveFolder[]>([]);
  const [listing, setListing] = useState<DriveListing | null>(null);
  const [at, setAt] = useState(0);
  const [loading, setLoading] = useState(true);
  const [moving, setMoving] = useState<Row | null>(null);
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
      if (to !== place) setAt(0);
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
  };
  const handler = useRef(onKey);
  handler.current = onKey;
  useEffect(() => {
    const listener = (e: KeyboardEvent) => handler.current(e);
    document.addEventListener("keydown", listener, true);
    return () => document.removeEventListener("keydown", listener, true);
  }, []);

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
          <button class="button ghost" onClick={onClose} title={t("Close", "Tutup")}>
            <Icon name="close" />
          </button>
        </header>
        <ul class="drive-rows" id="drive-rows">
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
              onClick={() => setAt(i)}
              onDblClick={() => enter(r)}
            >
              <Icon name={r.folder ? "folder" : "grid"} />
              <span class="drive-name">{r.name}</span>
              {r.shared && <span class="pill">{t("Shared", "Dibagikan")}</span>}
              <span class="spacer" />
              {r.size !== null && <span class="muted small">{bytes(r.size)}</span>}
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
