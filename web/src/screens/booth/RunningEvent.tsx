// The running event in the operator's window: what the guest is doing, the
// booth's notes and its answer to the last action, the guest screen, the
// printer with its last job, the download address guests' phones use, and
// the finished sessions: their photos put in a new order by dragging,
// printed again, shown in their folder, shared or deleted.
import { useEffect, useMemo, useState } from "preact/hooks";
import {
  boothMedia,
  invoke,
  listen,
  type BoothAction,
  type BoothState,
  type Events,
  type RecentComposite,
  type RemoteView,
  type ShotView,
  type SystemPrinter,
} from "../../bridge";
import { statusText } from "../../logic/booth";
import {
  finished,
  identityOrder,
  lastJobLine,
  moveShot,
  phaseLine,
  printerLine,
  sameOrder,
  sessionNumber,
} from "../../logic/boothRun";
import { qrModules, qrPath } from "../../logic/galleries";
import { count, t } from "../../logic/i18n";
import { JobEvents } from "../../logic/jobs";
import { keysFor, matches } from "../../logic/shortcuts";
import { ask, confirmAction, FormDialog, Icon, notify, showError, useDocumentKeys } from "../../ui";
import { isTyping } from "../library/keys";
import { GuestDisplaySelect, useGuestDisplay } from "./GuestDisplay";

async function run(work: () => Promise<unknown>) {
  try {
    await work();
  } catch (error) {
    showError(error);
  }
}

const command = (action: BoothAction) => run(() => invoke("booth_command", { action }));

// Under the kiosk lock: asks for the operator PIN and does the work with it;
// a wrong PIN (or the lock-out) keeps the question open for another try.
// False when the operator cancelled.
async function withPin(title: string, work: (pin: string) => Promise<unknown>): Promise<boolean> {
  const pin = await ask({
    title,
    message: t("Enter the operator PIN.", "Masukkan PIN operator."),
    input: "",
    secret: true,
    confirm: "OK",
    check: async (typed) => {
      try {
        await work(typed);
        return null;
      } catch (error) {
        return error instanceof Error ? error.message : String(error);
      }
    },
  });
  return pin !== null;
}

// The operator's own buttons for the guest's phase.
function phaseActions(state: BoothState): { id: string; label: string; action: BoothAction }[] {
  const phase = state.phase;
  switch (phase.kind) {
    case "idle":
      return [{ id: "booth-run-start", label: t("Start a session", "Mulai sesi"), action: { type: "start" } }];
    case "review":
      return [
        { id: "booth-run-accept", label: t("Accept", "Terima"), action: { type: "accept" } },
        { id: "booth-run-cancel", label: t("Cancel the session", "Batalkan sesi"), action: { type: "cancel" } },
      ];
    case "problem":
      return [
        ...(phase.retry
          ? [{ id: "booth-run-retry", label: t("Retry", "Coba lagi"), action: { type: "retry" } as const }]
          : []),
        { id: "booth-run-dismiss", label: t("Dismiss", "Tutup"), action: { type: "dismiss" } },
      ];
    case "thanks":
      return [{ id: "booth-run-dismiss", label: t("Next guest", "Tamu berikutnya"), action: { type: "dismiss" } }];
    case "output":
      return [];
    default:
      return [{ id: "booth-run-cancel", label: t("Cancel the session", "Batalkan sesi"), action: { type: "cancel" } }];
  }
}

// A session's photos in their order; dragging one onto another's place, or
// Shift with the arrows, moves it. Saving sends the new order.
function ArrangeDialog({
  session,
  eventUuid,
  onClose,
}: {
  session: RecentComposite;
  eventUuid: string;
  onClose: () => void;
}) {
  const [shots, setShots] = useState<ShotView[] | null>(null);
  const [order, setOrder] = useState<number[]>([]);
  const [at, setAt] = useState(0);
  const [dragged, setDragged] = useState<number | null>(null);
  useEffect(() => {
    invoke("booth_session_photos", { sessionId: session.sessionId }).then(
      (list) => {
        setShots(list);
        setOrder(identityOrder(list.length));
      },
      (error) => {
        showError(error);
        onClose();
      },
    );
  }, [session.sessionId]);

  const save = async () => {
    if (sameOrder(order, identityOrder(order.length))) return onClose();
    try {
      await invoke("booth_arrange", { sessionId: session.sessionId, order });
      onClose();
    } catch (error) {
      showError(error);
    }
  };
  const onKeyDown = (e: KeyboardEvent) => {
    const n = order.length;
    if (n === 0) return;
    if (e.key === "Escape") {
      e.preventDefault();
      onClose();
    } else if (e.key === "Enter" && !(e.target instanceof HTMLButtonElement)) {
      e.preventDefault();
      void save();
    } else if (e.key === "ArrowLeft" || e.key === "ArrowRight") {
      e.preventDefault();
      const to = Math.max(0, Math.min(n - 1, at + (e.key === "ArrowRight" ? 1 : -1)));
      if (e.shiftKey) setOrder(moveShot(order, at, to));
      setAt(to);
    }
  };
  const byShot = new Map((shots ?? []).map((s) => [s.shot, s]));
  return (
    <FormDialog
      class="booth-arrange"
      id="booth-arrange"
      onOutside={onClose}
      onSubmit={() => void save()}
      onKeyDown={onKeyDown}
    >
      <h3>
        {t(
          `Photo order of session ${sessionNumber(session.number)}`,
          `Urutan foto sesi ${sessionNumber(session.number)}`,
        )}
      </h3>
      <p class="muted small">
        {t(
          "Drag a photo to its new place, or move it with Shift and the arrow keys.",
          "Seret foto ke tempat barunya, atau pindahkan dengan Shift dan tombol panah.",
        )}
      </p>
      <ol class="booth-arrange-list" id="booth-arrange-list" tabIndex={0} ref={(el) => el?.focus()}>
        {shots === null && <li class="muted">{t("Loading…", "Memuat…")}</li>}
        {order.map((shot, i) => {
          const view = byShot.get(shot);
          return (
            <li
              key={shot}
              class={`booth-arrange-photo${i === at ? " cursor" : ""}${dragged === i ? " dragging" : ""}`}
              data-shot={shot}
              data-position={i + 1}
              draggable
              onClick={() => setAt(i)}
              onDragStart={(e) => {
                setDragged(i);
                e.dataTransfer?.setData("text/plain", String(i));
              }}
              onDragOver={(e) => e.preventDefault()}
              onDrop={(e) => {
                e.preventDefault();
                const from = dragged ?? Number(e.dataTransfer?.getData("text/plain"));
                setOrder(moveShot(order, from, i));
                setAt(i);
                setDragged(null);
              }}
              onDragEnd={() => setDragged(null)}
            >
              {view && <img src={boothMedia.photo(eventUuid, view.media)} alt="" draggable={false} />}
              <span class="booth-arrange-number">{i + 1}</span>
              {view?.blinked && <span class="pill">{t("Eyes closed?", "Mata terpejam?")}</span>}
            </li>
          );
        })}
      </ol>
      <div class="dialog-buttons">
        <button type="button" class="button" onClick={onClose}>
          {t("Cancel", "Batal")}
        </button>
        <button type="submit" class="button primary" id="booth-arrange-save" disabled={shots === null}>
          {t("Save the order", "Simpan urutan")}
        </button>
      </div>
    </FormDialog>
  );
}

// The crew's phone remote control: its links while it is on, each as a QR code.
function RemoteControl() {
  const [view, setView] = useState<RemoteView | null>(null);
  useEffect(() => {
    invoke("booth_remote_view").then(setView, () => setView(null));
  }, []);
  const start = () => run(async () => setView(await invoke("booth_remote_start")));
  const stop = () =>
    run(async () => {
      await invoke("booth_remote_stop");
      setView(null);
    });
  return (
    <div class="booth-remote" id="booth-remote">
      {view === null ? (
        <button class="button tiny" id="booth-remote-start" onClick={() => void start()}>
          {t("Phone remote control", "Kendali jarak jauh lewat ponsel")}
        </button>
      ) : (
        <>
          <span>{t("Remote control is on:", "Kendali jarak jauh aktif:")}</span>
          {view.links.length === 0 && (
            <span class="muted small">{t("no network address", "tanpa alamat jaringan")}</span>
          )}
          {view.links.map((link) => (
            <span class="booth-remote-link" key={link.url}>
              <QrCode url={link.url} />
              <code>{link.url}</code>
            </span>
          ))}
          <button class="button tiny" id="booth-remote-stop" onClick={() => void stop()}>
            {t("Turn off", "Matikan")}
          </button>
        </>
      )}
    </div>
  );
}

function QrCode({ url }: { url: string }) {
  const modules = useMemo(() => qrModules(url), [url]);
  const size = modules.length + 8;
  return (
    <svg
      class="booth-remote-qr"
      viewBox={`0 0 ${size} ${size}`}
      shape-rendering="crispEdges"
      role="img"
      aria-label={t(`QR code of ${url}`, `Kode QR untuk ${url}`)}
    >
      <rect width={size} height={size} fill="#fff" />
      <path d={qrPath(modules)} fill="#000" />
    </svg>
  );
}

export function RunningEvent({ state }: { state: BoothState }) {
  const event = state.event;
  const [printers, setPrinters] = useState<SystemPrinter[] | null>(null);
  const [at, setAt] = useState(0);
  const [marked, setMarked] = useState<Set<number>>(new Set());
  const [arranging, setArranging] = useState<RecentComposite | null>(null);
  const output = event?.settings.output;
  const printing = output?.mode === "print";

  // The printer's state is asked again whenever the booth publishes a printer note.
  const printerNotes = state.notes.map((n) => n.text).join("\n");
  useEffect(() => {
    if (!printing) return;
    let stale = false;
    invoke("list_printers").then(
      (list) => !stale && setPrinters(list.printers),
      () => !stale && setPrinters([]),
    );
    return () => void (stale = true);
  }, [printing, printerNotes, state.lastJob?.state, state.printAlert?.said]);

  const recent = state.recent;
  const cursor = recent[Math.min(at, recent.length - 1)] ?? null;
  const chosen = recent.filter((s) => marked.has(s.sessionId) && finished(s)).map((s) => s.sessionId);

  const stopped = (recovered: boolean) =>
    notify(
      recovered
        ? t(
            "Event stopped. The recovery code removed the operator PIN.",
            "Acara dihentikan. Kode pemulihan menghapus PIN operator.",
          )
        : t("Event stopped", "Acara dihentikan"),
    );
  const stop = async () => {
    if (state.kioskLocked) {
      await withPin(t("Stop the event", "Hentikan acara"), async (pin) => stopped(await invoke("stop_booth", { pin })));
      return;
    }
    const sure = await confirmAction({
      title: t(`Stop “${event?.name ?? ""}”?`, `Hentikan “${event?.name ?? ""}”?`),
      message: t(
        "The guest screen closes and a session still going is ended.",
        "Layar tamu ditutup dan sesi yang masih berjalan diakhiri.",
      ),
      confirm: t("Stop", "Hentikan"),
      danger: true,
    });
    if (!sure) return;
    await run(async () => stopped(await invoke("stop_booth", { pin: null })));
  };
  const guestDisplay = useGuestDisplay(state.guestOpen);
  const openGuest = () => run(() => invoke("open_guest_screen", { display: guestDisplay.chosen }));
  const closeGuest = async () => {
    if (state.kioskLocked) {
      await withPin(t("Close the guest screen", "Tutup layar tamu"), (pin) => invoke("close_guest_screen", { pin }));
      return;
    }
    await run(() => invoke("close_guest_screen", { pin: null }));
  };
  const reprint = (s: RecentComposite) => run(() => invoke("booth_reprint", { sessionId: s.sessionId }));
  // Every session waiting for its print, in one go: the finished ones printed
  // again, the guest's own still on the problem screen tried again.
  const printWaiting = () =>
    run(async () => {
      for (const w of state.printAlert?.sessions ?? []) {
        if (w.sessionId === state.session?.id) {
          if (state.phase.kind === "problem" && state.phase.retry)
            await invoke("booth_command", { action: { type: "retry" } });
        } else {
          await invoke("booth_reprint", { sessionId: w.sessionId });
        }
      }
    });
  const reveal = (s: RecentComposite) => run(() => invoke("reveal_booth_session", { sessionId: s.sessionId }));
  // A Drive event's session shared again by the operator, its percent shown while it goes.
  const [sharing, setSharing] = useState<Map<number, number>>(new Map());
  const onDrive = event?.settings.download.enabled === true && event.settings.download.via === "googleDrive";
  const shareOnDrive = async (s: RecentComposite) => {
    const sessionId = s.sessionId;
    setSharing((now) => new Map(now).set(sessionId, 0));
    const ended = () =>
      setSharing((now) => {
        const next = new Map(now);
        next.delete(sessionId);
        return next;
      });
    // The share's own job: its events, by number, from the start's reply on.
    const job = new JobEvents<Events["booth-drive-progress"]>((e) => {
      if (e.type === "progress") {
        const percent = e.progress.percent;
        setSharing((now) => (now.has(sessionId) ? new Map(now).set(sessionId, percent) : now));
        return;
      }
      stop();
      ended();
      if (e.type === "failed") showError(e.error.message);
      else
        notify(
          t(
            `Session ${sessionNumber(e.number)} is on Google Drive: ${e.link}`,
            `Sesi ${sessionNumber(e.number)} ada di Google Drive: ${e.link}`,
          ),
        );
    });
    const stop = listen("booth-drive-progress", (e) => job.receive(e));
    try {
      job.started(await invoke("booth_drive_share", { sessionId }));
    } catch (error) {
      stop();
      ended();
      showError(error);
    }
  };
  const share = (ids: number[], x: number, y: number) =>
    ids.length > 0 && run(() => invoke("share_booth_sessions", { sessionIds: ids, x, y }));
  const remove = async (ids: number[]) => {
    if (ids.length === 0) return;
    const numbers = recent.filter((s) => ids.includes(s.sessionId)).map((s) => sessionNumber(s.number));
    const sure = await confirmAction({
      title:
        ids.length === 1
          ? t(`Delete session ${numbers[0]}?`, `Hapus sesi ${numbers[0]}?`)
          : t(`Delete ${ids.length} sessions?`, `Hapus ${ids.length} sesi?`),
      message: t(
        "They leave the event. Their files move to the event folder's “deleted” folder.",
        "Sesi dihapus dari acara. Filenya dipindahkan ke folder “deleted” di folder acara.",
      ),
      confirm: t("Delete", "Hapus"),
      danger: true,
    });
    if (!sure) return;
    await run(() => invoke("delete_booth_sessions", { sessionIds: ids }));
    setMarked(new Set());
  };
  const toggle = (id: number) =>
    setMarked((now) => {
      const next = new Set(now);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  const chooseAddress = (ip: string) => run(() => invoke("set_booth_lan_address", { ip }));

  useDocumentKeys((e) => {
    if (arranging || isTyping() || document.querySelector(".scrim")) return;
    const key = (en: string) => keysFor("boothRun", en);
    const act = (work: () => unknown) => {
      e.preventDefault();
      e.stopImmediatePropagation();
      void work();
    };
    if (matches(e, key("Open the guest screen"))) act(openGuest);
    else if (matches(e, key("Close the guest screen…"))) act(closeGuest);
    else if (matches(e, key("Stop the event…"))) act(stop);
    else if (e.key === " " && state.phase.kind === "idle") act(() => command({ type: "start" }));
    else if ((e.key === "j" || e.key === "k") && !e.shiftKey && recent.length > 0)
      act(() => setAt((i) => Math.max(0, Math.min(recent.length - 1, i + (e.key === "j" ? 1 : -1)))));
    else if (cursor && e.key === "Enter" && finished(cursor)) act(() => setArranging(cursor));
    else if (cursor && matches(e, key("Print the session again"))) act(() => reprint(cursor));
    else if (cursor && matches(e, key("Show the session's photo"))) act(() => reveal(cursor));
    else if (cursor && matches(e, key("Choose the session, or not"))) act(() => toggle(cursor.sessionId));
    else if (matches(e, key("Share the chosen sessions' photos")))
      act(() => share(chosen.length > 0 ? chosen : cursor ? [cursor.sessionId] : [], 0, 0));
    else if (e.key === "Delete" && e.shiftKey)
      act(() => remove(chosen.length > 0 ? chosen : cursor ? [cursor.sessionId] : []));
  }, true);

  const printer = printers?.find((p) => p.name === output?.printer) ?? null;
  const source = event?.settings.source;
  return (
    <section class="booth-running" id="booth-running" data-phase={state.phase.kind} data-revision={state.revision}>
      <header class="booth-running-head">
        <span class="pill booth-running-pill">{t("Running", "Berjalan")}</span>
        <strong id="booth-phase">{phaseLine(state)}</strong>
        <span class="spacer" />
        {phaseActions(state).map((a) => (
          <button key={a.id} class="button" id={a.id} onClick={() => void command(a.action)}>
            {a.label}
          </button>
        ))}
        {state.guestOpen ? (
          <button class="button" id="booth-guest-close" onClick={() => void closeGuest()}>
            {t("Close guest screen", "Tutup layar tamu")}
          </button>
        ) : (
          <>
            <GuestDisplaySelect
              displays={guestDisplay.displays}
              chosen={guestDisplay.chosen}
              onChoose={guestDisplay.setChosen}
            />
            <button class="button" id="booth-guest-open" onClick={() => void openGuest()}>
              {t("Open guest screen", "Buka layar tamu")}
            </button>
          </>
        )}
        <button class="button danger" id="booth-stop" onClick={() => void stop()}>
          {t("Stop event…", "Hentikan acara…")}
        </button>
      </header>
      {state.message && (
        <p class={`booth-message ${state.message.level}`} id="booth-message" role="status">
          {state.message.text}
        </p>
      )}
      {state.printAlert && (
        <div class="booth-print-alert" id="booth-print-alert" role="alert">
          <p>
            <Icon name="alert" /> {t("The printer refused a print:", "Printer menolak cetakan:")}{" "}
            <span id="booth-print-said">{state.printAlert.said}</span>
          </p>
          <p id="booth-print-waiting">
            {t(
              `Waiting for their print: ${count(state.printAlert.sessions.length, "session", "sessions", "sesi")} (${state.printAlert.sessions.map((w) => sessionNumber(w.number)).join(", ")}). Their photos are saved in prints/.`,
              `Menunggu dicetak: ${count(state.printAlert.sessions.length, "session", "sessions", "sesi")} (${state.printAlert.sessions.map((w) => sessionNumber(w.number)).join(", ")}). Fotonya tersimpan di prints/.`,
            )}
          </p>
          <button class="button primary" id="booth-print-again" onClick={() => void printWaiting()}>
            {t("Print them again", "Cetak ulang semuanya")}
          </button>
        </div>
      )}
      {state.notes.length > 0 && (
        <ul class="booth-notes" id="booth-notes">
          {state.notes.map((n, i) => (
            <li key={i} class={n.level}>
              <Icon name={n.level === "warning" ? "alert" : "info"} /> {n.text}
            </li>
          ))}
        </ul>
      )}
      <div class="booth-running-facts">
        {state.camera && (
          <p id="booth-camera">
            {state.camera.state === "ready"
              ? t(`Camera: ${state.camera.model}`, `Kamera: ${state.camera.model}`)
              : state.camera.state === "connecting"
                ? t("Camera: connecting…", "Kamera: menyambung…")
                : t(`Camera: ${state.camera.reason}`, `Kamera: ${state.camera.reason}`)}
          </p>
        )}
        {source?.kind === "hotFolder" && (
          <p id="booth-run-hot-folder">
            {t(
              `Hot folder: ${source.path}. Each shot takes the next photo the tether software saves there (waits ${source.timeoutSeconds} s).`,
              `Hot folder: ${source.path}. Setiap foto diambil dari file berikutnya yang disimpan software tether di sana (menunggu ${source.timeoutSeconds} dtk).`,
            )}
          </p>
        )}
        {printing && (
          <p id="booth-printer" data-refused={state.printAlert ? "1" : undefined}>
            {state.printAlert
              ? // What the spooler last said, until a print goes through again.
                `Printer: ${output?.printer ?? ""} · ${state.printAlert.said}`
              : printer
                ? t(`Printer: ${printerLine(printer)}`, `Printer: ${printerLine(printer)}`)
                : t(`Printer: ${output?.printer ?? "none chosen"}`, `Printer: ${output?.printer ?? "belum dipilih"}`)}
            {output && ` · ${count(output.copies, "copy", "copies", "salinan")}`}
          </p>
        )}
        {state.lastJob && (
          <p id="booth-last-job" data-state={state.lastJob.state}>
            {lastJobLine(state.lastJob)}
          </p>
        )}
        {state.lan && (
          <p class="booth-lan" id="booth-lan">
            {t("Guest downloads at ", "Unduhan tamu di ")}
            <code id="booth-lan-url">{state.lan.url ?? t("no network address", "tanpa alamat jaringan")}</code>
            {state.lan.addresses.length > 1 && (
              <select
                class="field"
                id="booth-lan-address"
                aria-label={t("Network address", "Alamat jaringan")}
                value={state.lan.address ?? ""}
                onChange={(e) => void chooseAddress(e.currentTarget.value)}
              >
                {state.lan.addresses.map((a) => (
                  <option key={a.ip} value={a.ip}>
                    {a.ip} ({a.interface})
                  </option>
                ))}
              </select>
            )}
          </p>
        )}
        <RemoteControl />
      </div>
      <div class="booth-log-bar">
        <h4>{t("Sessions of this run", "Sesi acara ini")}</h4>
        <span class="spacer" />
        <button
          class="button tiny"
          id="booth-share"
          disabled={chosen.length === 0}
          onClick={(e) => void share(chosen, e.clientX, e.clientY)}
        >
          <Icon name="share" /> {t("Share", "Bagikan")}
        </button>
        <button
          class="button tiny danger"
          id="booth-delete-sessions"
          disabled={chosen.length === 0}
          onClick={() => void remove(chosen)}
        >
          <Icon name="trash" /> {t("Delete…", "Hapus…")}
        </button>
      </div>
      {recent.length === 0 ? (
        <p class="muted" id="booth-recent-empty">
          {t("No finished sessions yet.", "Belum ada sesi yang selesai.")}
        </p>
      ) : (
        <ul class="booth-recent" id="booth-recent">
          {recent.map((s, i) => (
            <li
              key={s.sessionId}
              class={`booth-recent-session${s === cursor ? " cursor" : ""}`}
              data-session-id={s.sessionId}
              data-number={s.number}
              data-status={s.status}
              onClick={() => setAt(i)}
            >
              {event && <img class="booth-recent-photo" src={boothMedia.photo(event.uuid, s.media)} alt="" />}
              <div class="booth-recent-text">
                <label class="check">
                  <input
                    type="checkbox"
                    class="booth-recent-mark"
                    disabled={!finished(s)}
                    checked={marked.has(s.sessionId)}
                    onChange={() => toggle(s.sessionId)}
                  />
                  <span>#{sessionNumber(s.number)}</span>
                </label>
                <span class={`pill status-${s.status}`}>{statusText(s.status)}</span>
                <span class="muted small">{count(s.printCount, "print", "prints", "cetakan")}</span>
                {s.driveLink && (
                  <span class="muted small booth-recent-drive">{t("On Google Drive", "Di Google Drive")}</span>
                )}
              </div>
              <div class="booth-recent-buttons">
                <button class="button tiny booth-arrange-open" disabled={!finished(s)} onClick={() => setArranging(s)}>
                  {t("Photo order…", "Urutan foto…")}
                </button>
                {printing && (
                  <button class="button tiny booth-reprint" disabled={!finished(s)} onClick={() => void reprint(s)}>
                    {t("Print again", "Cetak ulang")}
                  </button>
                )}
                {onDrive && (
                  <button
                    class="button tiny booth-drive-share"
                    disabled={!finished(s) || sharing.has(s.sessionId)}
                    onClick={() => void shareOnDrive(s)}
                  >
                    {sharing.has(s.sessionId)
                      ? t(
                          `On its way to Drive… ${sharing.get(s.sessionId)}%`,
                          `Menuju Drive… ${sharing.get(s.sessionId)}%`,
                        )
                      : t("Share on Drive", "Bagikan di Drive")}
                  </button>
                )}
                <button class="button tiny booth-reveal-session" onClick={() => void reveal(s)}>
                  <Icon name="reveal" />
                </button>
              </div>
            </li>
          ))}
        </ul>
      )}
      {arranging && event && (
        <ArrangeDialog session={arranging} eventUuid={event.uuid} onClose={() => setArranging(null)} />
      )}
    </section>
  );
}
