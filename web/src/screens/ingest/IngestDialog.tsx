// The card ingest dialog: the cards in the computer and any folder chosen as
// a source, the preview of the shots by day (with counts and sizes, a day
// left out with its box), the folder levels and naming template with the
// first copy's path as an example, the destination and backup with their
// free space and any problem, then the copy with a bar for the file and one
// for the whole, a cancel, the outcome, the card's status ("Safe to format"
// only when every file is in each target) and the eject. The project the
// copies went to opens as the copy ends.
import "../export/export.css";
import { useEffect, useRef, useState } from "preact/hooks";
import {
  invoke,
  type CardStatus,
  type IngestOptions,
  type IngestPreview,
  type IngestProgress,
  type IngestSource,
  type IngestTargets,
} from "../../bridge";
import { fraction } from "../../logic/exporting";
import { bytes } from "../../logic/format";
import { count, t } from "../../logic/i18n";
import { keysFor, matches } from "../../logic/shortcuts";
import {
  cardStatusText,
  chosenTotals,
  DEFAULT_INGEST,
  dayLines,
  examplePath,
  parseTemplate,
  progressLine,
  spaceProblem,
  summaryLines,
  toggleDay,
} from "../../logic/ingesting";
import { Check, notify, showError, useLanguage } from "../../ui";
import { JobDialog, useJobKind } from "../JobDialog";

interface Props {
  onClose: () => void;
  // The project the copies were added to, to be opened.
  onProject: (projectId: number) => void;
}

export function IngestDialog({ onClose, onProject }: Props) {
  useLanguage();
  const [sources, setSources] = useState<IngestSource[] | null>(null);
  const [source, setSource] = useState<IngestSource | null>(null);
  const [options, setOptions] = useState<IngestOptions>(DEFAULT_INGEST);
  const [destination, setDestination] = useState<string | null>(null);
  const [backup, setBackup] = useState<string | null>(null);
  const [preview, setPreview] = useState<IngestPreview | null>(null);
  const [previewError, setPreviewError] = useState<string | null>(null);
  const [targets, setTargets] = useState<IngestTargets | null>(null);
  const [status, setStatus] = useState<CardStatus | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const [ejected, setEjected] = useState(false);

  const readSources = () =>
    invoke("list_ingest_sources").then((found) => {
      setSources(found);
      setSource((shown) => shown ?? found[0] ?? null);
    }, showError);
  useEffect(() => {
    void readSources();
    invoke("get_ingest_settings").then((s) => {
      setOptions({ ...DEFAULT_INGEST, ...s.options, skipDays: [] });
      setDestination(s.destination);
      setBackup(s.backup);
    }, showError);
  }, []);

  // The preview; a newer one replaces the one still being made.
  // The shown preview stays while a newer one is made for the same source, so
  // a field being typed in stays put.
  const asked = useRef(0);
  const previewed = useRef<string | null>(null);
  useEffect(() => {
    if (previewed.current !== (source?.path ?? null)) setPreview(null);
    previewed.current = source?.path ?? null;
    setPreviewError(null);
    if (!source) return;
    const n = ++asked.current;
    const timer = setTimeout(() => {
      invoke("preview_ingest", {
        source: source.path,
        ...(destination ? { destination } : {}),
        options: { ...options, skipDays: [] },
      }).then(
        (p) => n === asked.current && setPreview(p),
        (e: Error) => n === asked.current && setPreviewError(e.message),
      );
    }, 150);
    return () => clearTimeout(timer);
  }, [
    source?.path,
    destination,
    options.jobName,
    options.jobFolder,
    options.dateFolders,
    options.cameraFolders,
    options.photos,
    options.videos,
    options.rename,
    options.template,
    JSON.stringify(options.folderNames),
  ]);

  useEffect(() => {
    invoke("describe_ingest_targets", {
      ...(source ? { source: source.path } : {}),
      ...(destination ? { destination } : {}),
      ...(backup ? { backup } : {}),
    }).then(setTargets, showError);
  }, [source?.path, destination, backup]);

  // The copy's events.
  const job = useJobKind("ingest", {
    onFinished: (e) => {
      if (e.projectId !== null && !e.summary.cancelled) onProject(e.projectId);
    },
  });
  const stage = job.run;

  // The card's status once the copy has ended.
  useEffect(() => {
    if (stage.kind !== "done" || !source) return;
    invoke("ingest_card_status", {
      source: source.path,
      ...(destination ? { destination } : {}),
      ...(backup ? { backup } : {}),
    }).then(setStatus, (e: Error) => setProblem(e.message));
  }, [stage.kind]);

  const lines = preview ? dayLines(preview, options) : [];
  const totals = chosenTotals(lines);
  const template = options.rename ? parseTemplate(options.template) : null;
  const templateError = typeof template === "string" ? template : null;
  const jobError =
    options.jobFolder && !options.jobName.trim()
      ? t("Enter a job name for the job folder.", "Masukkan nama sesi untuk folder sesi.")
      : null;
  // A backup on the destination's disk takes its room there too.
  const destinationNeeds = backup && targets?.sameVolume ? totals.bytes * 2 : totals.bytes;
  const spaceErrors = [
    spaceProblem(targets?.destination?.freeBytes ?? null, destinationNeeds, "destination"),
    backup ? spaceProblem(targets?.backup?.freeBytes ?? null, totals.bytes, "backup") : null,
  ].filter((p): p is string => p !== null);
  const nothing = preview !== null && totals.photos + totals.videos === 0;
  const formProblem =
    (!source && t("Choose a card or a folder.", "Pilih kartu atau folder.")) ||
    (!destination && t("Choose the destination folder.", "Pilih folder tujuan.")) ||
    templateError ||
    jobError ||
    targets?.problem ||
    spaceErrors[0] ||
    (nothing && t("Nothing is chosen to copy.", "Tidak ada yang dipilih untuk disalin.")) ||
    previewError ||
    null;
  const canStart = stage.kind === "options" && !formProblem && preview !== null;

  const chooseSource = async () => {
    try {
      const chosen = await invoke("pick_ingest_source");
      if (!chosen) return;
      setSources((list) => [...(list ?? []).filter((s) => s.path !== chosen.path), chosen]);
      setSource(chosen);
    } catch (e) {
      showError(e);
    }
  };
  const chooseTarget = async (purpose: "destination" | "backup") => {
    try {
      const chosen = await invoke("pick_ingest_folder", { purpose });
      if (!chosen) return;
      if (purpose === "destination") setDestination(chosen);
      else setBackup(chosen);
    } catch (e) {
      showError(e);
    }
  };

  const start = async () => {
    if (!canStart || !source || !destination) return;
    setProblem(null);
    try {
      const id = await invoke("start_ingest", {
        source: source.path,
        destination,
        ...(backup ? { backup } : {}),
        options,
      });
      job.started(id);
    } catch (e) {
      setProblem((e as Error).message);
    }
  };
  const eject = async () => {
    if (!source?.card) return;
    try {
      await invoke("eject_card", { source: source.path });
      setEjected(true);
      notify(t(`${source.name} can be removed.`, `${source.name} dapat dilepas.`));
    } catch (e) {
      setProblem((e as Error).message);
    }
  };

  const onKey = (e: KeyboardEvent) => {
    const key = (en: string) => matches(e, keysFor("ingest", en));
    if (key("Choose a folder to ingest") && stage.kind === "options") void chooseSource();
    else if (key("Eject the card") && stage.kind !== "running") void eject();
    else return false;
    return true;
  };

  const set = (change: Partial<IngestOptions>) => setOptions((o) => ({ ...o, ...change }));
  const sample = source?.sample ?? null;
  const cameraFolder = preview?.cameras[0]?.folder ?? null;

  return (
    <JobDialog
      name="ingest"
      title={t("Ingest from Card", "Ingest dari Kartu")}
      stage={stage.kind}
      startLabel={t("Copy", "Salin")}
      canStart={canStart}
      ready={sources !== null}
      onStart={() => void start()}
      onCancel={job.cancel}
      onClose={onClose}
      onKey={onKey}
      endButtons={
        <>
          {source?.card && (
            <button type="button" class="button" id="ingest-eject" disabled={ejected} onClick={eject}>
              {ejected ? t("Ejected", "Dikeluarkan") : t("Eject the card", "Keluarkan kartu")}
            </button>
          )}
          {stage.kind === "done" && (
            <button type="button" class="button" onClick={job.reveal}>
              {t("Show in File Manager", "Tampilkan di Pengelola Berkas")}
            </button>
          )}
        </>
      }
    >
      {stage.kind === "options" && (
        <div class="ingest-columns">
          <div class="ingest-options">
            <fieldset>
              <legend>{t("From", "Dari")}</legend>
              <div class="ingest-sources" id="ingest-sources">
                {sources === null && <span class="muted small">…</span>}
                {sources?.length === 0 && (
                  <span class="muted small">
                    {t("No memory card is connected.", "Tidak ada kartu memori terhubung.")}
                  </span>
                )}
                {sources?.map((s) => (
                  <button
                    type="button"
                    class={`button ${source?.path === s.path ? "on" : ""}`}
                    key={s.path}
                    data-path={s.path}
                    data-card={s.card ? "1" : "0"}
                    onClick={() => setSource(s)}
                  >
                    <span>
                      <b>{s.name}</b> {s.card ? t("(card)", "(kartu)") : t("(folder)", "(folder)")}
                      <br />
                      <span class="small muted">
                        {count(s.photos, "photo", "photos", "foto")} · {count(s.videos, "video", "videos", "video")} ·{" "}
                        {bytes(s.bytes + s.videoBytes)}
                      </span>
                    </span>
                  </button>
                ))}
              </div>
              <span class="inline">
                <button type="button" class="button" id="ingest-choose-source" onClick={chooseSource}>
                  {t("Choose a folder…", "Pilih folder…")}
                </button>
                <button type="button" class="button ghost" onClick={() => void readSources()}>
                  {t("Look again", "Periksa lagi")}
                </button>
              </span>
            </fieldset>

            <fieldset>
              <legend>{t("Copy", "Salin")}</legend>
              <Check checked={options.photos} onChange={(on) => set({ photos: on })} label={t("Photos", "Foto")} />
              <Check checked={options.videos} onChange={(on) => set({ videos: on })} label={t("Videos", "Video")} />
            </fieldset>

            <fieldset>
              <legend>{t("Folders and names", "Folder dan nama")}</legend>
              <input
                class="field"
                id="ingest-job"
                placeholder={t("Job name", "Nama sesi")}
                value={options.jobName}
                onInput={(e) => set({ jobName: e.currentTarget.value })}
              />
              <Check
                id="ingest-job-folder"
                checked={options.jobFolder}
                onChange={(on) => set({ jobFolder: on })}
                label={t("A folder for the job", "Folder untuk sesi")}
              />
              <Check
                checked={options.dateFolders}
                onChange={(on) => set({ dateFolders: on })}
                label={t("A folder for each day", "Folder untuk setiap hari")}
              />
              <Check
                checked={options.cameraFolders}
                onChange={(on) => set({ cameraFolders: on })}
                label={t("A folder for each camera", "Folder untuk setiap kamera")}
              />
              <Check
                id="ingest-rename"
                checked={options.rename}
                onChange={(on) => set({ rename: on })}
                label={t("Rename the photos", "Ganti nama foto")}
              />
              {options.rename && (
                <input
                  class="field"
                  id="ingest-template"
                  title="{date} {time} {job} {seq} {original} {camera}"
                  value={options.template}
                  onInput={(e) => set({ template: e.currentTarget.value })}
                />
              )}
              {sample && (
                <p class="small">
                  {t("For example", "Contoh")}:{" "}
                  <code id="ingest-example">{examplePath(options, sample, cameraFolder)}</code>
                </p>
              )}
            </fieldset>

            <fieldset>
              <legend>{t("To", "Ke")}</legend>
              <span class="inline">
                <span class="path" id="ingest-destination" title={destination ?? undefined}>
                  {destination ?? t("No destination chosen", "Belum ada tujuan")}
                </span>
                <button
                  type="button"
                  class="button"
                  id="ingest-choose-destination"
                  onClick={() => chooseTarget("destination")}
                >
                  {t("Choose…", "Pilih…")}
                </button>
              </span>
              {targets?.destination && (
                <span class="small muted" id="ingest-destination-space">
                  {spaceText(targets.destination.freeBytes)}
                </span>
              )}
              <span class="inline">
                <span class="path" id="ingest-backup" title={backup ?? undefined}>
                  {backup ?? t("No backup", "Tanpa cadangan")}
                </span>
                <button type="button" class="button" id="ingest-choose-backup" onClick={() => chooseTarget("backup")}>
                  {t("Backup…", "Cadangan…")}
                </button>
                {backup && (
                  <button type="button" class="button ghost" onClick={() => setBackup(null)}>
                    {t("No backup", "Tanpa cadangan")}
                  </button>
                )}
              </span>
              {backup && targets?.backup && (
                <span class="small muted" id="ingest-backup-space">
                  {spaceText(targets.backup.freeBytes)}
                </span>
              )}
              {targets?.sameVolume && (
                <span class="small problem">
                  {t(
                    "The backup is on the same disk as the destination: it does not protect against losing that disk.",
                    "Cadangan berada di disk yang sama dengan tujuan: tidak melindungi jika disk itu rusak.",
                  )}
                </span>
              )}
            </fieldset>
          </div>

          <aside class="ingest-preview" id="ingest-preview" data-days={preview ? lines.length : ""}>
            {!preview && (
              <div class="placeholder">
                {previewError ??
                  (source
                    ? t("Reading the card…", "Membaca kartu…")
                    : t("Choose a card or a folder.", "Pilih kartu atau folder."))}
              </div>
            )}
            {preview && (
              <>
                <table class="ingest-days">
                  <thead>
                    <tr>
                      <th />
                      <th>{t("Day", "Hari")}</th>
                      {options.dateFolders && <th>{t("Folder", "Folder")}</th>}
                      <th class="number">{t("Photos", "Foto")}</th>
                      <th class="number">{t("Videos", "Video")}</th>
                      <th class="number">{t("Size", "Ukuran")}</th>
                    </tr>
                  </thead>
                  <tbody>
                    {lines.map((d) => (
                      <tr key={d.date} class={d.skipped ? "skipped" : ""} data-date={d.date}>
                        <td>
                          <input
                            type="checkbox"
                            aria-label={d.date}
                            checked={!d.skipped}
                            onChange={() => setOptions((o) => toggleDay(o, d.date))}
                          />
                        </td>
                        <td>{d.date}</td>
                        {options.dateFolders && (
                          <td>
                            <input
                              class="field narrow"
                              placeholder={d.date}
                              aria-label={t(`Folder for ${d.date}`, `Folder untuk ${d.date}`)}
                              value={options.folderNames[`day:${d.date}`] ?? ""}
                              onInput={(e) => {
                                const name = e.currentTarget.value;
                                setOptions((o) => {
                                  const folderNames = { ...o.folderNames };
                                  if (name.trim()) folderNames[`day:${d.date}`] = name;
                                  else delete folderNames[`day:${d.date}`];
                                  return { ...o, folderNames };
                                });
                              }}
                            />
                          </td>
                        )}
                        <td class="number">{d.photos.toLocaleString()}</td>
                        <td class="number">{d.videos.toLocaleString()}</td>
                        <td class="number">{bytes(d.bytes)}</td>
                      </tr>
                    ))}
                  </tbody>
                </table>
                <p class="small" id="ingest-totals" data-photos={totals.photos}>
                  {t("To copy", "Akan disalin")}: {count(totals.photos, "photo", "photos", "foto")},{" "}
                  {count(totals.videos, "video", "videos", "video")} · {bytes(totals.bytes)}
                </p>
                {preview.cameras.length > 0 && (
                  <p class="small muted">
                    {preview.cameras
                      .map((c) => `${c.name || t("Unknown camera", "Kamera tak dikenal")} (${c.photos})`)
                      .join(" · ")}
                  </p>
                )}
              </>
            )}
          </aside>
        </div>
      )}

      {stage.kind === "running" && <IngestRunning progress={stage.progress} />}
      {stage.kind === "done" && (
        <div class="ingest-outcome" id="ingest-outcome" data-copied={stage.result.summary.copied}>
          <ul class="outcome-lines">
            {stage.result.summary.cancelled && <li>{t("The copy was stopped.", "Penyalinan dihentikan.")}</li>}
            {summaryLines(stage.result.summary).map((l) => (
              <li key={l}>{l}</li>
            ))}
          </ul>
          {/* Where the copies went, as the dialog said before the copy began. */}
          <p class="small muted" id="ingest-outcome-destination">
            {t("To", "Ke")}: {destination}
          </p>
          {backup && (
            <p class="small muted" id="ingest-outcome-backup">
              {t("Backup", "Cadangan")}: {backup}
            </p>
          )}
          {stage.result.summary.issues.length > 0 && (
            <ul class="issues-list small">
              {stage.result.summary.issues.slice(0, 200).map((i, n) => (
                <li key={n}>
                  <b>{i.fileName}</b> ({targetName(i.target)}): {i.message}
                </li>
              ))}
            </ul>
          )}
          {stage.result.importError && <p class="form-error">{stage.result.importError}</p>}
          {status && (
            <p
              class={`card-status ${status.safeToFormat ? "safe" : "unsafe"}`}
              id="ingest-card-status"
              data-safe={status.safeToFormat ? "1" : "0"}
            >
              {cardStatusText(status)}
            </p>
          )}
        </div>
      )}
      {stage.kind === "failed" && (
        <p class="form-error" id="ingest-failed">
          {t("The ingest failed", "Ingest gagal")}: {stage.error.message}
        </p>
      )}

      {stage.kind === "options" && formProblem && sources !== null && (
        <p class="form-error" id="ingest-problem">
          {formProblem}
        </p>
      )}
      {problem && <p class="form-error">{problem}</p>}
    </JobDialog>
  );
}

function spaceText(free: number | null): string {
  return free === null
    ? t("Free space unknown", "Ruang kosong tidak diketahui")
    : `${bytes(free)} ${t("free", "kosong")}`;
}

function targetName(target: "source" | "destination" | "backup"): string {
  return target === "source"
    ? t("card", "kartu")
    : target === "destination"
      ? t("destination", "tujuan")
      : t("backup", "cadangan");
}

function IngestRunning({ progress }: { progress: IngestProgress | null }) {
  return (
    <div class="ingest-running" id="ingest-progress" data-done={progress?.done ?? 0}>
      <p class="small">{progress?.current ?? t("Starting…", "Memulai…")}</p>
      <div class="bar wide" id="ingest-file-bar">
        <div
          class="fill"
          style={{ width: `${fraction(progress?.currentBytes ?? 0, progress?.currentSize ?? 0) * 100}%` }}
        />
      </div>
      <p>{progress ? progressLine(progress) : ""}</p>
      <div class="bar wide" id="ingest-total-bar">
        <div
          class={progress ? "fill" : "fill indeterminate"}
          style={progress ? { width: `${fraction(progress.bytesDone, progress.bytesTotal) * 100}%` } : undefined}
        />
      </div>
    </div>
  );
}
