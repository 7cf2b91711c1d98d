// A project's client galleries: the list, newest first, and the gallery
// under the cursor with what it sells, its clients and their orders. From
// here the photographer makes, changes and deletes galleries, selects a
// client's loved photos in the grid, marks an order paid (which freezes it)
// and copies a client's order summary for a chat. Client names and
// summaries come from phones, so they are drawn as text only. Clients'
// changes refresh the view at most twice a second. A gallery is shared to
// the clients' phones on the local network: one link per network interface,
// each with a QR code drawn here from its address.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { invoke, listen, type GalleryShare, type ProofGallery, type ProofViewer } from "../../bridge";
import { when } from "../../logic/format";
import {
  noLinksText,
  Pace,
  qrModules,
  qrPath,
  rupiah,
  sells,
  statusText,
  stepCursor,
  viewerLine,
} from "../../logic/galleries";
import { count, t } from "../../logic/i18n";
import { keysFor, matches } from "../../logic/shortcuts";
import { confirmAction, Icon, notify, showError, useDocumentKeys, useLanguage } from "../../ui";
import { GalleryDialog } from "./GalleryDialog";
import { ListMatcher } from "./ListMatcher";
import { isTyping } from "../library/keys";

interface Props {
  projectId: number;
  selection: () => number[];
  choose: (ids: number[]) => void; // selects them in the grid
  onClose: () => void;
}

// A failure in the back end's own words.
function messageOf(error: unknown): string {
  if (typeof error === "string") return error;
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === "string" ? message : String(error);
}

// The clipboard, or a hidden text box where the page is not allowed it.
async function copyText(
  text: string,
  failed = t("The summary could not be copied.", "Ringkasan tidak dapat disalin."),
): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
    return;
  } catch {
    const box = document.createElement("textarea");
    box.value = text;
    document.body.appendChild(box);
    box.select();
    const done = document.execCommand("copy");
    box.remove();
    if (!done) throw new Error(failed);
  }
}

// A link's QR code as crisp squares; a light quiet zone so phones read it on a dark theme.
function QrCode({ url }: { url: string }) {
  const modules = useMemo(() => qrModules(url), [url]);
  const side = modules.length + 8;
  return (
    <svg
      class="gallery-qr"
      viewBox={`0 0 ${side} ${side}`}
      width={side * 4}
      height={side * 4}
      shape-rendering="crispEdges"
      role="img"
      aria-label={t(`QR code of ${url}`, `Kode QR untuk ${url}`)}
      data-modules={modules.length}
    >
      <rect width={side} height={side} fill="#fff" />
      <path d={qrPath(modules)} fill="#000" />
    </svg>
  );
}

export function GalleriesView({ projectId, selection, choose, onClose }: Props) {
  useLanguage();
  const [galleries, setGalleries] = useState<ProofGallery[] | null>(null);
  const [at, setAt] = useState(0);
  const [client, setClient] = useState(0);
  const [summary, setSummary] = useState<string | null>(null);
  const [dialog, setDialog] = useState<"new" | "edit" | null>(null);
  const [matching, setMatching] = useState(false);
  const [share, setShare] = useState<GalleryShare | null>(null);
  const [shareError, setShareError] = useState<string | null>(null);
  const [switching, setSwitching] = useState(false);
  const root = useRef<HTMLDivElement>(null);

  const load = () =>
    invoke("list_galleries", { projectId }).then((list) => {
      setGalleries(list);
      setAt((i) => stepCursor(i, list.length, 0));
    }, showError);
  useEffect(() => {
    void load();
    root.current?.focus();
    const pace = new Pace(() => void load(), 500);
    const off = listen("proofing", () => pace.poke());
    return () => {
      off();
      pace.stop();
    };
  }, [projectId]);

  const gallery = galleries?.[at] ?? null;
  const viewers = gallery?.viewers ?? [];
  const viewer: ProofViewer | null = viewers[Math.min(client, viewers.length - 1)] ?? null;

  // The chosen client's summary, read again whenever the gallery changes.
  useEffect(() => {
    setSummary(null);
    if (!gallery || !viewer) return;
    let stale = false;
    invoke("gallery_order_summary", { galleryId: gallery.id, viewer: viewer.name }).then(
      (text) => !stale && setSummary(text),
      () => undefined,
    );
    return () => void (stale = true);
  }, [gallery, viewer?.name]);

  // Whether the chosen gallery is served now, asked again when another is chosen.
  const galleryId = gallery?.id ?? null;
  useEffect(() => {
    setShare(null);
    setShareError(null);
    if (galleryId === null) return;
    let stale = false;
    invoke("gallery_share", { galleryId }).then(
      (answer) => !stale && setShare(answer),
      (error) => !stale && setShareError(messageOf(error)),
    );
    return () => void (stale = true);
  }, [galleryId]);

  const toggleShare = async () => {
    if (!gallery || switching) return;
    const on = !share?.sharing;
    setSwitching(true);
    setShareError(null);
    try {
      setShare(await invoke("share_gallery", { galleryId: gallery.id, on }));
      notify(
        on
          ? t("The gallery is shared on the local network", "Galeri dibagikan di jaringan lokal")
          : t("The gallery is no longer shared", "Galeri tidak lagi dibagikan"),
      );
    } catch (error) {
      setShareError(messageOf(error));
      showError(error);
    } finally {
      setSwitching(false);
    }
  };

  const copyLink = async (url: string) => {
    try {
      await copyText(url, t("The link could not be copied.", "Tautan tidak dapat disalin."));
      notify(t("Link copied", "Tautan disalin"));
    } catch (error) {
      showError(error);
    }
  };

  const replace = (changed: ProofGallery) =>
    setGalleries((list) => (list ?? []).map((g) => (g.id === changed.id ? changed : g)));

  const remove = async () => {
    if (!gallery) return;
    const sure = await confirmAction({
      title: t(`Delete “${gallery.name}”?`, `Hapus “${gallery.name}”?`),
      message: t(
        "Clients can no longer open it, and their hearts and orders go with it. The photos stay in the project.",
        "Klien tidak bisa membukanya lagi, dan hati serta pesanan mereka ikut terhapus. Foto tetap ada di proyek.",
      ),
      confirm: t("Delete", "Hapus"),
      danger: true,
    });
    if (!sure) return;
    try {
      await invoke("delete_gallery", { galleryId: gallery.id });
      notify(t("Gallery deleted", "Galeri dihapus"));
      await load();
    } catch (error) {
      showError(error);
    }
  };

  const selectLoved = async (who: ProofViewer) => {
    if (!gallery) return;
    try {
      const ids = await invoke("gallery_loved_ids", { galleryId: gallery.id, viewer: who.name });
      choose(ids);
      onClose();
      notify(
        count(ids.length, "loved photo selected", "loved photos selected", "foto yang disukai dipilih") +
          ` — ${who.name}`,
      );
    } catch (error) {
      showError(error);
    }
  };

  const togglePaid = async (who: ProofViewer) => {
    if (!gallery || !sells(gallery.sales)) return;
    try {
      replace(
        await invoke("set_gallery_order_paid", {
          galleryId: gallery.id,
          viewer: who.name,
          paid: who.status !== "paid",
        }),
      );
    } catch (error) {
      showError(error);
    }
  };

  const copySummary = async (who: ProofViewer) => {
    if (!gallery) return;
    try {
      const text = await invoke("gallery_order_summary", { galleryId: gallery.id, viewer: who.name });
      setSummary(text);
      await copyText(text);
      notify(t("Summary copied", "Ringkasan disalin"));
    } catch (error) {
      showError(error);
    }
  };

  const onKey = (e: KeyboardEvent) => {
    if (dialog || matching || isTyping() || document.querySelector(".scrim")) return;
    const key = (en: string) => matches(e, keysFor("galleries", en));
    const act = (work: () => unknown) => {
      e.preventDefault();
      e.stopPropagation();
      void work();
    };
    const list = galleries ?? [];
    if (e.key === "Escape") act(onClose);
    else if (e.key === "ArrowDown" || e.key === "ArrowUp")
      act(() => {
        setAt(stepCursor(at, list.length, e.key === "ArrowDown" ? 1 : -1));
        setClient(0);
      });
    else if (e.key === "ArrowRight" || e.key === "ArrowLeft")
      act(() => setClient(stepCursor(client, viewers.length, e.key === "ArrowRight" ? 1 : -1)));
    else if (e.key === "Delete") act(remove);
    else if (key("New gallery…")) act(() => setDialog("new"));
    else if (key("Match a client's list…")) act(() => setMatching(true));
    else if (gallery && key("Share the gallery on the local network, or stop")) act(toggleShare);
    else if (gallery && key("Edit the gallery…")) act(() => setDialog("edit"));
    else if (viewer && key("Select the client's loved photos")) act(() => selectLoved(viewer));
    else if (viewer && key("Mark the order paid, or not")) act(() => togglePaid(viewer));
    else if (viewer && key("Copy the order summary")) act(() => copySummary(viewer));
    // The grid under the view takes no key meant for the view ("?" still opens the key list).
    else if (e.key !== "?" && !e.ctrlKey && !e.metaKey) e.stopPropagation();
  };
  useDocumentKeys(onKey, true);

  return (
    <div class="full-view galleries-view" id="galleries-view" ref={root} tabIndex={-1}>
      <div class="view-bar">
        <h2>{t("Client galleries", "Galeri klien")}</h2>
        <span class="spacer" />
        <button class="button" id="gallery-new" onClick={() => setDialog("new")}>
          <Icon name="plus" /> {t("New gallery…", "Galeri baru…")}
        </button>
        <button class="button" id="gallery-match" onClick={() => setMatching(true)}>
          <Icon name="search" /> {t("Match a client's list…", "Cocokkan daftar klien…")}
        </button>
        <button
          class="button ghost"
          id="galleries-close"
          onClick={onClose}
          title={t("Back to the photos", "Kembali ke foto")}
        >
          <Icon name="close" />
        </button>
      </div>
      <div class="view-body">
        <ul class="view-list gallery-list" id="gallery-list">
          {galleries === null ? (
            <li class="muted">{t("Loading…", "Memuat…")}</li>
          ) : galleries.length === 0 ? (
            <li class="muted gallery-empty">
              {t(
                "No galleries yet. Select the photos to show a client, then make a gallery.",
                "Belum ada galeri. Pilih foto untuk klien, lalu buat galeri.",
              )}
            </li>
          ) : (
            galleries.map((g, i) => (
              <li
                key={g.id}
                class={`view-row gallery-row${i === at ? " cursor" : ""}`}
                data-gallery-id={g.id}
                onClick={() => {
                  setAt(i);
                  setClient(0);
                }}
              >
                <span class="gallery-name">{g.name}</span>
                <span class="muted small">
                  {count(g.photoCount, "photo", "photos", "foto")} ·{" "}
                  {count(g.viewers.length, "client", "clients", "klien")} · {when(g.createdAt)}
                </span>
              </li>
            ))
          )}
        </ul>
        {gallery && (
          <section class="view-detail gallery-detail" id="gallery-detail">
            <header>
              <h3 id="gallery-title">{gallery.name}</h3>
              <button class="button" id="gallery-edit" onClick={() => setDialog("edit")}>
                <Icon name="edit" /> {t("Edit…", "Ubah…")}
              </button>
              <button class="button danger" id="gallery-delete" onClick={() => void remove()}>
                <Icon name="trash" /> {t("Delete…", "Hapus…")}
              </button>
            </header>
            <p class="gallery-facts" id="gallery-facts">
              {count(gallery.photoCount, "photo", "photos", "foto")} ·{" "}
              {gallery.maxLoves === null
                ? t("no heart limit", "tanpa batas hati")
                : count(gallery.maxLoves, "photo in the package", "photos in the package", "foto dalam paket")}
              {gallery.sales.beyondPackage === "paid" &&
                ` · ${t("extra photos", "foto tambahan")} ${rupiah(gallery.sales.extraPrice)}`}
              {gallery.sales.prints.length > 0 &&
                ` · ${t("prints", "cetak")}: ${gallery.sales.prints.map((p) => `${p.label} ${rupiah(p.price)}`).join(", ")}`}
            </p>
            <div class="gallery-sharing" id="gallery-sharing" data-sharing={share?.sharing ? "on" : "off"}>
              <div class="gallery-sharing-line">
                <Icon name="share" />
                <span id="gallery-sharing-state">
                  {share === null
                    ? t("Checking whether the gallery is shared…", "Memeriksa apakah galeri dibagikan…")
                    : share.sharing
                      ? t(
                          "Shared: clients on the same network open it with a link or the QR code.",
                          "Dibagikan: klien di jaringan yang sama membukanya lewat tautan atau kode QR.",
                        )
                      : t(
                          "Not shared. Share it to let clients on the same network open it on their phones.",
                          "Tidak dibagikan. Bagikan agar klien di jaringan yang sama bisa membukanya di ponsel.",
                        )}
                </span>
                <span class="spacer" />
                <button
                  class={`button${share?.sharing ? "" : " primary"}`}
                  id="gallery-share"
                  aria-pressed={share?.sharing ? "true" : "false"}
                  disabled={switching || (share === null && shareError === null)}
                  onClick={() => void toggleShare()}
                >
                  {share?.sharing ? t("Stop sharing", "Hentikan berbagi") : t("Share", "Bagikan")}
                </button>
              </div>
              {shareError !== null && (
                <p class="gallery-share-error" id="gallery-share-error" role="alert">
                  <Icon name="alert" /> {shareError}
                </p>
              )}
              {share?.sharing && share.links.length === 0 && (
                <p class="muted small" id="gallery-no-links">
                  {noLinksText()}
                </p>
              )}
              {share?.sharing && share.links.length > 0 && (
                <ul class="gallery-links" id="gallery-links">
                  {share.links.map((link) => (
                    <li key={link.url} class="gallery-link" data-interface={link.interface}>
                      <QrCode url={link.url} />
                      <div class="gallery-link-text">
                        <span class="muted small">{link.interface}</span>
                        <code class="gallery-link-url">{link.url}</code>
                        <button class="button tiny gallery-link-copy" onClick={() => void copyLink(link.url)}>
                          {t("Copy link", "Salin tautan")}
                        </button>
                      </div>
                    </li>
                  ))}
                </ul>
              )}
            </div>
            {gallery.withheldCount > 0 && (
              <p class="gallery-withheld" id="gallery-withheld" role="note">
                <Icon name="alert" />{" "}
                {t(
                  `${count(gallery.withheldCount, "photo is", "photos are", "")} not shown to clients: they show someone marked “Do not share”, or a face not yet recognised.`,
                  `${count(gallery.withheldCount, "", "", "foto")} tidak ditampilkan ke klien: memuat orang bertanda “Jangan dibagikan”, atau wajah yang belum dikenali.`,
                )}
              </p>
            )}
            <h4>{t("Clients", "Klien")}</h4>
            {viewers.length === 0 ? (
              <p class="muted" id="gallery-no-clients">
                {t("No client has opened the gallery yet.", "Belum ada klien yang membuka galeri.")}
              </p>
            ) : (
              <ul class="viewer-list" id="viewer-list">
                {viewers.map((v, i) => (
                  <li
                    key={v.name}
                    class={`viewer-row${v === viewer ? " cursor" : ""}`}
                    data-viewer={v.name}
                    onClick={() => setClient(i)}
                  >
                    <span class="viewer-name">{v.name}</span>
                    <span class={`pill status-${v.status}`}>{statusText(v)}</span>
                    <span class="muted small viewer-line">{viewerLine(v, gallery)}</span>
                    <span class="spacer" />
                    <button class="button tiny viewer-loved" onClick={() => void selectLoved(v)}>
                      <Icon name="heart" /> {t("Select loved", "Pilih yang disukai")}
                    </button>
                    {sells(gallery.sales) && (
                      <button class="button tiny viewer-paid" onClick={() => void togglePaid(v)}>
                        {v.status === "paid" ? t("Not paid", "Belum lunas") : t("Mark paid", "Tandai lunas")}
                      </button>
                    )}
                    <button class="button tiny viewer-copy" onClick={() => void copySummary(v)}>
                      {t("Copy summary", "Salin ringkasan")}
                    </button>
                  </li>
                ))}
              </ul>
            )}
            {viewer && summary !== null && (
              <pre class="viewer-summary" id="viewer-summary">
                {summary}
              </pre>
            )}
          </section>
        )}
      </div>
      {dialog && (
        <GalleryDialog
          projectId={projectId}
          gallery={dialog === "edit" ? gallery : null}
          selection={selection()}
          onDone={(done) => {
            setDialog(null);
            notify(dialog === "edit" ? t("Gallery saved", "Galeri disimpan") : t("Gallery made", "Galeri dibuat"));
            void load().then(() =>
              setGalleries((list) => {
                const i = (list ?? []).findIndex((g) => g.id === done.id);
                if (i >= 0) setAt(i);
                return list;
              }),
            );
          }}
          onClose={() => {
            setDialog(null);
            root.current?.focus();
          }}
        />
      )}
      {matching && (
        <ListMatcher
          projectId={projectId}
          onFound={choose}
          onClose={() => {
            setMatching(false);
            root.current?.focus();
          }}
        />
      )}
    </div>
  );
}
