// The photobooth's events: the list (most recently run first) with what each
// has gathered, and the event under the cursor with its folder, its log of
// runs and sessions, and the sessions' final photos to copy elsewhere or to
// put into a named folder of the event's Google Drive folder. From
// here the operator makes, changes and deletes events, shows an event's
// folder, and opens the booth preferences with the operator PIN. Deleting an
// event keeps its folder and its project.
import "./booth.css";
import { useEffect, useRef, useState } from "preact/hooks";
import { invoke, type BoothEvent, type EventLog } from "../../bridge";
import {
  counterLine,
  exportable,
  exportedText,
  exportLabel,
  interrupted,
  logSessions,
  runTitle,
  sessionText,
} from "../../logic/booth";
import { when } from "../../logic/format";
import { count, t } from "../../logic/i18n";
import { keysFor, matches } from "../../logic/shortcuts";
import { confirmAction, Icon, notify, showError, useDocumentKeys, useLanguage } from "../../ui";
import { isTyping } from "../library/keys";
import { BoothPreferencesDialog } from "./BoothPreferences";
import { DriveGroupUpload } from "./DriveGroupUpload";
import { EventDialog, lostChoices } from "./EventDialog";
import { RunningEvent } from "./RunningEvent";
import { useBoothState } from "./useBooth";

export function BoothEventsView({ onClose }: { onClose: () => void }) {
  useLanguage();
  const [events, setEvents] = useState<BoothEvent[] | null>(null);
  const [at, setAt] = useState(0);
  const [log, setLog] = useState<EventLog | null>(null);
  const [marked, setMarked] = useState<Set<number>>(new Set());
  const [dialog, setDialog] = useState<"new" | "edit" | "prefs" | "group" | null>(null);
  // The library's template ids, to say which guest choices were deleted.
  const [templateIds, setTemplateIds] = useState<string[] | null>(null);
  const root = useRef<HTMLDivElement>(null);
  const booth = useBoothState();
  const runningId = booth?.running ? (booth.event?.id ?? null) : null;
  // Counters and the log follow the running event's sessions.
  const sessionsSeen = booth?.running
    ? booth.recent.map((r) => `${r.sessionId}:${r.status}:${r.printCount}`).join(",")
    : "";

  const load = async (choose?: number) => {
    try {
      const list = await invoke("list_booth_events");
      setEvents(list);
      invoke("booth_templates").then(
        (entries) => setTemplateIds(entries.map((entry) => entry.template.id)),
        () => setTemplateIds(null),
      );
      setAt((i) => {
        const found = choose === undefined ? -1 : list.findIndex((e) => e.id === choose);
        return found >= 0 ? found : Math.max(0, Math.min(i, list.length - 1));
      });
    } catch (error) {
      showError(error);
      setEvents((list) => list ?? []);
    }
  };
  useEffect(() => {
    void load();
    root.current?.focus();
  }, []);

  const event = events?.[at] ?? null;
  const eventId = event?.id ?? null;
  const lostNote = event && lostChoices(event.settings.templates, event.settings.template, templateIds);
  useEffect(() => {
    setLog(null);
    setMarked(new Set());
    if (eventId === null) return;
    let stale = false;
    invoke("booth_event_log", { eventId }).then(
      (answer) => !stale && setLog(answer),
      (error) => !stale && showError(error),
    );
    return () => void (stale = true);
  }, [eventId, event?.updatedAt, event?.counters.sessions, sessionsSeen]);

  const remove = async () => {
    if (!event) return;
    const sure = await confirmAction({
      title: t(`Delete “${event.name}”?`, `Hapus “${event.name}”?`),
      message: t(
        "Its sessions and runs leave the list. The event folder with its photos and the event's project stay.",
        "Sesi dan catatan jalannya hilang dari daftar. Folder acara beserta fotonya dan proyek acara tetap ada.",
      ),
      confirm: t("Delete", "Hapus"),
      danger: true,
    });
    root.current?.focus();
    if (!sure) return;
    try {
      await invoke("delete_booth_event", { eventId: event.id });
      notify(t("Event deleted", "Acara dihapus"));
      await load();
    } catch (error) {
      showError(error);
    }
  };

  useEffect(() => {
    if (runningId !== null) void load(runningId); // the running event comes to the cursor
  }, [runningId]);
  useEffect(() => {
    if (sessionsSeen) void load(eventId ?? undefined);
  }, [sessionsSeen]);

  const start = async () => {
    if (!event) return;
    try {
      await invoke("start_booth", { eventId: event.id });
    } catch (error) {
      showError(error);
    }
  };

  const reveal = async () => {
    if (!event) return;
    try {
      await invoke("reveal_booth_event", { eventId: event.id });
    } catch (error) {
      showError(error);
    }
  };

  const sessions = log ? logSessions(log) : [];
  // The sessions of the running event whose print the printer refused, with what it said.
  const alert = booth?.running && event && booth.event?.id === event.id ? booth.printAlert : null;
  const waiting = new Map((alert?.sessions ?? []).map((w) => [w.sessionId, alert?.said ?? ""]));
  const chosen = sessions.filter((s) => marked.has(s.id) && exportable(s.status)).map((s) => s.id);
  const exportSessions = async () => {
    if (chosen.length === 0) return;
    try {
      const done = await invoke("export_booth_sessions", { sessionIds: chosen });
      if (done) notify(exportedText(done));
    } catch (error) {
      showError(error);
    }
  };
  const toggle = (id: number) =>
    setMarked((now) => {
      const next = new Set(now);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  const markAll = () =>
    setMarked(
      chosen.length === sessions.filter((s) => exportable(s.status)).length
        ? new Set()
        : new Set(sessions.filter((s) => exportable(s.status)).map((s) => s.id)),
    );

  useDocumentKeys((e) => {
    if (dialog || isTyping() || document.querySelector(".scrim")) return;
    const key = (en: string) => matches(e, keysFor("booth", en));
    const act = (work: () => unknown) => {
      e.preventDefault();
      e.stopPropagation();
      void work();
    };
    const length = events?.length ?? 0;
    if (e.key === "Escape") act(onClose);
    else if (e.key === "ArrowDown" || e.key === "ArrowUp")
      act(() => setAt((i) => Math.max(0, Math.min(length - 1, i + (e.key === "ArrowDown" ? 1 : -1)))));
    else if (key("New event…")) act(() => setDialog("new"));
    else if (key("Booth preferences and the operator PIN…")) act(() => setDialog("prefs"));
    else if (event && e.key === "Delete" && !e.shiftKey) act(remove);
    else if (event && runningId === null && key("Start the event")) act(start);
    else if (event && key("Edit the event…")) act(() => setDialog("edit"));
    else if (event && key("Show the event folder")) act(reveal);
    else if (event && key("Select every finished session, or none")) act(markAll);
    else if (event && key("Export the chosen sessions' photos…")) act(exportSessions);
    else if (event && chosen.length > 0 && key("Upload the chosen sessions' photos to a Drive folder…"))
      act(() => setDialog("group"));
    // The screen below takes no key meant for this view ("?" still opens the key list).
    else if (e.key !== "?" && !e.ctrlKey && !e.metaKey) e.stopPropagation();
  }, true);

  const closeDialog = () => {
    setDialog(null);
    root.current?.focus();
  };

  return (
    <div class="full-view booth-view" id="booth-view" ref={root} tabIndex={-1}>
      <div class="view-bar">
        <h2>{t("Photobooth events", "Acara photobooth")}</h2>
        <span class="spacer" />
        <button class="button" id="booth-new" onClick={() => setDialog("new")}>
          <Icon name="plus" /> {t("New event…", "Acara baru…")}
        </button>
        <button class="button" id="booth-prefs" onClick={() => setDialog("prefs")}>
          <Icon name="gear" /> {t("Preferences and PIN…", "Preferensi dan PIN…")}
        </button>
        <button class="button ghost" id="booth-close" onClick={onClose} title={t("Close", "Tutup")}>
          <Icon name="close" />
        </button>
      </div>
      <div class="view-body">
        <ul class="view-list booth-event-list" id="booth-event-list">
          {events === null ? (
            <li class="muted">{t("Loading…", "Memuat…")}</li>
          ) : events.length === 0 ? (
            <li class="muted booth-empty" id="booth-empty">
              {t("No events yet. Make one for the next party.", "Belum ada acara. Buat satu untuk pesta berikutnya.")}
            </li>
          ) : (
            events.map((e, i) => (
              <li
                key={e.id}
                class={`view-row booth-event-row${i === at ? " cursor" : ""}`}
                data-event-id={e.id}
                onClick={() => setAt(i)}
              >
                <span class="booth-event-name">
                  {e.name}
                  {e.id === runningId && <span class="pill booth-running-pill"> {t("Running", "Berjalan")}</span>}
                </span>
                <span class="muted small">{e.date}</span>
                <span class="muted small booth-counters">{counterLine(e.counters)}</span>
                <span class="muted small booth-row-run">
                  {e.lastRunAt === null
                    ? t("Never run", "Belum pernah berjalan")
                    : t(`Last run ${when(e.lastRunAt)}`, `Terakhir berjalan ${when(e.lastRunAt)}`)}
                </span>
              </li>
            ))
          )}
        </ul>
        {event && (
          <section class="view-detail booth-detail" id="booth-detail">
            <header>
              <h3 id="booth-title">{event.name}</h3>
              {runningId === null && (
                <button class="button primary" id="booth-start" onClick={() => void start()}>
                  <Icon name="play" /> {t("Start event", "Mulai acara")}
                </button>
              )}
              <button class="button" id="booth-edit" onClick={() => setDialog("edit")}>
                <Icon name="edit" /> {t("Edit…", "Ubah…")}
              </button>
              <button class="button" id="booth-reveal" onClick={() => void reveal()}>
                <Icon name="reveal" /> {t("Show folder", "Tampilkan folder")}
              </button>
              <button class="button danger" id="booth-delete" onClick={() => void remove()}>
                <Icon name="trash" /> {t("Delete…", "Hapus…")}
              </button>
            </header>
            <p class="booth-facts" id="booth-facts">
              {event.date} · {counterLine(event.counters)}
            </p>
            <p class="muted small" id="booth-last-run">
              {event.lastRunAt === null
                ? t("Never run", "Belum pernah berjalan")
                : t(`Last run ${when(event.lastRunAt)}`, `Terakhir berjalan ${when(event.lastRunAt)}`)}
            </p>
            <p class="booth-folder">
              <Icon name="folder" /> <code id="booth-folder">{event.folder}</code>
            </p>
            {lostNote && (
              <p class="booth-note" id="booth-choices-lost" role="note">
                {lostNote}
              </p>
            )}
            {booth && event.id === runningId && <RunningEvent state={booth} />}
            <div class="booth-log-bar">
              <h4>{t("Event log", "Log acara")}</h4>
              <span class="spacer" />
              <button
                class="button tiny"
                id="booth-mark-all"
                disabled={!sessions.some((s) => exportable(s.status))}
                onClick={markAll}
              >
                {t("Select all", "Pilih semua")}
              </button>
              <button
                class="button tiny primary"
                id="booth-export"
                disabled={chosen.length === 0}
                onClick={() => void exportSessions()}
              >
                {exportLabel(chosen.length)}
              </button>
              <button
                class="button tiny"
                id="booth-group-open"
                disabled={chosen.length === 0}
                onClick={() => setDialog("group")}
              >
                {t("Upload to a Drive folder…", "Unggah ke folder Drive…")}
              </button>
            </div>
            {log === null ? (
              <p class="muted">{t("Loading…", "Memuat…")}</p>
            ) : sessions.length === 0 ? (
              <p class="muted" id="booth-log-empty">
                {t("No sessions yet.", "Belum ada sesi.")}
              </p>
            ) : (
              <div class="booth-log" id="booth-log">
                {log.runs.map((run, i) => {
                  // The running event's open run is its newest: the others were settled at its start.
                  const current = event.id === runningId && i === 0;
                  const cut = interrupted(run, current);
                  return (
                    <div class={`booth-run${cut ? " interrupted" : ""}`} key={run.startedAt}>
                      <p class="booth-run-title" data-interrupted={cut ? "1" : undefined}>
                        {cut && <Icon name="alert" />} {runTitle(run, current)}
                      </p>
                      <SessionRows
                        sessions={run.sessions}
                        marked={marked}
                        toggle={toggle}
                        interrupted={cut}
                        waiting={waiting}
                      />
                    </div>
                  );
                })}
                {log.earlier.length > 0 && (
                  <div class="booth-run">
                    <p class="booth-run-title">{t("Outside any run", "Di luar catatan jalan")}</p>
                    <SessionRows
                      sessions={log.earlier}
                      marked={marked}
                      toggle={toggle}
                      interrupted={false}
                      waiting={waiting}
                    />
                  </div>
                )}
              </div>
            )}
          </section>
        )}
      </div>
      {(dialog === "new" || dialog === "edit") && (
        <EventDialog
          event={dialog === "edit" ? event : null}
          running={dialog === "edit" && event !== null && event.id === runningId}
          onDone={(done) => {
            const edited = dialog === "edit";
            closeDialog();
            notify(edited ? t("Event saved", "Acara disimpan") : t("Event made", "Acara dibuat"));
            void load(done.id);
          }}
          onClose={closeDialog}
        />
      )}
      {dialog === "prefs" && <BoothPreferencesDialog onClose={closeDialog} />}
      {dialog === "group" && <DriveGroupUpload sessionIds={chosen} onClose={closeDialog} />}
    </div>
  );
}

function SessionRows({
  sessions,
  marked,
  toggle,
  interrupted,
  waiting,
}: {
  sessions: EventLog["earlier"];
  marked: Set<number>;
  toggle: (id: number) => void;
  interrupted: boolean; // the run they are in ended without a stop
  waiting: Map<number, string>; // session id: what the printer said refusing its print
}) {
  return (
    <ul class="booth-sessions">
      {sessions.map((s) => (
        <li key={s.id} class="booth-session" data-session-id={s.id} data-status={s.status}>
          <label class="check">
            <input
              type="checkbox"
              class="booth-session-mark"
              disabled={!exportable(s.status)}
              checked={marked.has(s.id)}
              onChange={() => toggle(s.id)}
            />
            <span class="booth-session-number">#{s.number}</span>
          </label>
          <span class={`pill status-${s.status}`}>{sessionText(s.status, interrupted)}</span>
          <span class="muted small">{when(s.startedAt)}</span>
          <span class="muted small booth-session-line">
            {count(s.photos, "photo", "photos", "foto")} · {count(s.prints, "print", "prints", "cetakan")}
          </span>
          {waiting.has(s.id) && (
            <span class="small booth-session-waiting">
              <Icon name="alert" />{" "}
              {t(`Waiting for its print: ${waiting.get(s.id)}`, `Menunggu dicetak: ${waiting.get(s.id)}`)}
            </span>
          )}
        </li>
      ))}
    </ul>
  );
}
