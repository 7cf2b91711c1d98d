// The export of one post: its pages (all, or those ticked), the file type
// with the JPEG quality, the capture details, a subfolder, and where the
// files go: a folder chosen through the folder dialog, or Google Drive when
// an account is connected (into a new folder named after the post, or one
// of the program's folders there). Photos the chosen pages show that are
// withheld from sharing are said and must be confirmed first. The start
// shows the progress ("post-export" events) with a stop, then the outcome
// with its problems and a way to the folder.
import { useEffect, useState } from "preact/hooks";
import {
  type DriveFolder,
  type DriveStatus,
  invoke,
  type LostCharacters,
  type PostDoc,
  type PostExportOptions,
  type PostPrivacy,
} from "../../bridge";
import { t } from "../../logic/i18n";
import { keysFor, matches } from "../../logic/shortcuts";
import {
  clampQuality,
  DEFAULT_POST_OPTIONS,
  type Destination,
  emptyOnPages,
  emptyWarning,
  outcomeLines,
  pagesWritten,
  progressFraction,
  progressLine,
  QUALITY_MAX,
  QUALITY_MIN,
  pagesText,
  startArgs,
  withheldOnPages,
  withheldPages,
  withheldQuestion,
} from "../../logic/postExport";
import { Check, showError, useLanguage } from "../../ui";
import { JobDialog, useJobKind } from "../JobDialog";

interface Props {
  post: PostDoc;
  onClose: () => void;
}

export function PostExportDialog({ post, onClose }: Props) {
  useLanguage();
  const [options, setOptions] = useState<PostExportOptions>(DEFAULT_POST_OPTIONS);
  const [ticked, setTicked] = useState<boolean[]>(() => post.pages.map(() => true));
  const [privacy, setPrivacy] = useState<PostPrivacy | null>(null);
  const [lost, setLost] = useState<LostCharacters[]>([]);
  const [folder, setFolder] = useState<string | null>(null);
  const [drive, setDrive] = useState<DriveStatus | null>(null);
  const [driveFolders, setDriveFolders] = useState<DriveFolder[]>([]);
  const [toDrive, setToDrive] = useState(false);
  const [driveFolder, setDriveFolder] = useState<string | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const [ready, setReady] = useState(false);

  useEffect(() => {
    Promise.all([
      invoke("post_privacy", { postIds: [post.id] }).then(setPrivacy),
      invoke("post_lost_characters", { post }).then(setLost),
      invoke("get_export_preferences").then((prefs) => setFolder(prefs.destination)),
    ])
      .catch(showError)
      .finally(() => setReady(true));
    // Google Drive is offered only with an account connected; without it the dialog is a folder's.
    invoke("drive_status").then(
      (status) => {
        setDrive(status);
        if (status.email !== null) invoke("drive_folders", {}).then(setDriveFolders, () => setDriveFolders([]));
      },
      () => setDrive(null),
    );
  }, [post.id]);

  const job = useJobKind("post-export", { revealKey: "Show the exported files" });
  const stage = job.run;

  // Once the job has ended, Enter closes: Done takes the focus the vanished Stop had.
  const ended = stage.kind === "done" || stage.kind === "failed";
  useEffect(() => {
    if (ended) document.getElementById("post-export-close")?.focus();
  }, [ended]);

  const connected = drive?.email ?? null;
  const where: Destination =
    toDrive && connected !== null ? { kind: "drive", folder: driveFolder } : { kind: "folder", path: folder };
  const withheld = withheldOnPages(privacy, post, pagesWritten(ticked));
  const question = withheldQuestion(withheld);
  // Which pages hold the withheld photos and the empty places, said before the export writes them.
  const allPages = post.pages.map((_, i) => i);
  const heldOn = new Set(withheldPages(privacy, post, allPages));
  const emptyOn = new Map(emptyOnPages(post, allPages).map((e) => [e.page, e.places]));
  const empty = emptyWarning(emptyOnPages(post, pagesWritten(ticked)));
  const args = startArgs(post, options, ticked, where, withheld);
  const canStart = ready && typeof args !== "string" && stage.kind === "options";
  const set = (change: Partial<PostExportOptions>) => setOptions((o) => ({ ...o, ...change }));

  const chooseFolder = async () => {
    try {
      const chosen = await invoke("pick_export_destination");
      if (chosen) {
        setFolder(chosen);
        setToDrive(false);
      }
    } catch (e) {
      showError(e);
    }
  };
  const start = async () => {
    if (!canStart || typeof args === "string") return;
    setProblem(null);
    try {
      job.started(await invoke("start_post_export", args));
    } catch (e) {
      setProblem(e instanceof Error ? e.message : String(e));
    }
  };
  const onKey = (e: KeyboardEvent) => {
    if (job.key(e)) return true;
    if (matches(e, keysFor("post-export", "Choose the destination")) && stage.kind === "options") void chooseFolder();
    else return false;
    return true;
  };

  return (
    <JobDialog
      name="post-export"
      title={t(`Export “${post.name}”`, `Ekspor “${post.name}”`)}
      stage={stage.kind}
      startLabel={t("Export", "Ekspor")}
      canStart={canStart}
      ready={ready}
      onStart={() => void start()}
      onCancel={job.cancel}
      onClose={onClose}
      onKey={onKey}
      endButtons={
        stage.kind === "done" && (
          <button type="button" class="button" id="post-export-reveal" onClick={job.reveal}>
            {t("Show in File Manager", "Tampilkan di Pengelola Berkas")}
          </button>
        )
      }
    >
      {stage.kind === "options" && (
        <div class="post-export-options">
          <fieldset>
            <legend>{t("Pages", "Halaman")}</legend>
            <div class="post-export-pages" id="post-export-pages">
              {post.pages.map((_, i) => (
                <label
                  class={`check post-export-page${heldOn.has(i) ? " withheld" : ""}`}
                  key={i}
                  data-page={i}
                  data-withheld={heldOn.has(i) ? "1" : "0"}
                  data-empty={emptyOn.get(i) ?? 0}
                >
                  <input
                    type="checkbox"
                    checked={ticked[i]}
                    onChange={(e) => {
                      const on = e.currentTarget.checked;
                      setTicked((all) => all.map((v, j) => (j === i ? on : v)));
                    }}
                  />
                  <span>{t(`Page ${i + 1}`, `Halaman ${i + 1}`)}</span>
                  {heldOn.has(i) && <span class="post-export-page-mark held">{t("Withheld", "Ditahan")}</span>}
                  {emptyOn.has(i) && (
                    <span class="post-export-page-mark empty">
                      {t(`${emptyOn.get(i)} empty`, `${emptyOn.get(i)} kosong`)}
                    </span>
                  )}
                </label>
              ))}
            </div>
            {post.pages.length > 1 && (
              <button
                type="button"
                class="button ghost"
                id="post-export-all-pages"
                onClick={() => setTicked(post.pages.map(() => !ticked.every(Boolean)))}
              >
                {ticked.every(Boolean) ? t("Untick all", "Hapus semua centang") : t("All pages", "Semua halaman")}
              </button>
            )}
            {empty && (
              <p class="small post-export-empty" id="post-export-empty">
                {empty}
              </p>
            )}
          </fieldset>

          <fieldset class="post-export-grid">
            <legend>{t("Files", "Berkas")}</legend>
            <label>
              <span>{t("Format", "Format")}</span>
              <select
                class="field"
                id="post-export-format"
                value={options.format}
                onChange={(e) => set({ format: e.currentTarget.value as PostExportOptions["format"] })}
              >
                <option value="jpeg">JPEG</option>
                <option value="png">PNG</option>
              </select>
            </label>
            {options.format === "jpeg" && (
              <label>
                <span>
                  {t("Quality", "Kualitas")} <b id="post-export-quality-value">{options.quality}</b>
                </span>
                <input
                  type="range"
                  id="post-export-quality"
                  min={QUALITY_MIN}
                  max={QUALITY_MAX}
                  value={options.quality}
                  onInput={(e) => set({ quality: clampQuality(Number(e.currentTarget.value)) })}
                />
              </label>
            )}
            <Check
              id="post-export-metadata"
              checked={options.metadata}
              onChange={(on) => set({ metadata: on })}
              label={t("Write the capture details (EXIF)", "Tulis detail pemotretan (EXIF)")}
            />
          </fieldset>

          {lost.some((l) => ticked[l.page]) && (
            <fieldset class="post-export-lost" id="post-export-lost">
              <legend>{t("Characters left out", "Karakter yang tidak digambar")}</legend>
              <p class="small">
                {t(
                  "No font of the program has these characters: the files show these texts without them.",
                  "Tidak ada font program yang memiliki karakter ini: berkas menampilkan teks ini tanpa karakter itu.",
                )}
              </p>
              <ul class="small">
                {lost
                  .filter((l) => ticked[l.page])
                  .map((l) => (
                    <li key={`${l.page}-${l.layer}`} data-page={l.page} data-characters={l.characters}>
                      {t(
                        `Page ${l.page + 1}, “${l.text}”: ${[...l.characters].join(" ")}`,
                        `Halaman ${l.page + 1}, “${l.text}”: ${[...l.characters].join(" ")}`,
                      )}
                    </li>
                  ))}
              </ul>
            </fieldset>
          )}

          {question && (
            <fieldset class="post-export-withheld" id="post-export-withheld" data-photos={withheld.photos}>
              <legend>{t("Withheld photos", "Foto yang ditahan")}</legend>
              <p class="small">{question}</p>
              <p class="small" id="post-export-withheld-pages">
                {t(
                  `They are on ${pagesText(withheldPages(privacy, post, pagesWritten(ticked)))}.`,
                  `Foto itu ada di ${pagesText(withheldPages(privacy, post, pagesWritten(ticked)))}.`,
                )}
              </p>
              <Check
                id="post-export-allow"
                checked={options.allowWithheld}
                onChange={(on) => set({ allowWithheld: on })}
                label={t("They may be shared: export them", "Foto itu boleh dibagikan: ekspor")}
              />
            </fieldset>
          )}

          <fieldset>
            <legend>{t("Destination", "Tujuan")}</legend>
            {connected !== null && (
              <div class="segmented">
                <button
                  type="button"
                  id="post-export-to-folder"
                  class={where.kind === "folder" ? "on" : ""}
                  onClick={() => setToDrive(false)}
                >
                  {t("A folder", "Folder")}
                </button>
                <button
                  type="button"
                  id="post-export-to-drive"
                  class={where.kind === "drive" ? "on" : ""}
                  onClick={() => setToDrive(true)}
                >
                  Google Drive · {connected}
                </button>
              </div>
            )}
            {where.kind === "folder" ? (
              <span class="inline">
                <span class="path" id="post-export-destination">
                  {folder ?? t("No folder chosen", "Belum ada folder")}
                </span>
                <button type="button" class="button" id="post-export-choose" onClick={() => void chooseFolder()}>
                  {t("Choose…", "Pilih…")}
                </button>
              </span>
            ) : (
              <select
                class="field"
                id="post-export-drive-folder"
                value={driveFolder ?? ""}
                onChange={(e) => setDriveFolder(e.currentTarget.value || null)}
              >
                <option value="">{t("A new folder named after the post", "Folder baru bernama post ini")}</option>
                {driveFolders.map((f) => (
                  <option value={f.id} key={f.id}>
                    {f.name}
                  </option>
                ))}
              </select>
            )}
            <input
              class="field"
              id="post-export-subfolder"
              placeholder={t("Subfolder (optional)", "Subfolder (opsional)")}
              value={options.subfolder ?? ""}
              onInput={(e) => set({ subfolder: e.currentTarget.value === "" ? null : e.currentTarget.value })}
            />
          </fieldset>

          {typeof args === "string" && ready && (
            <p class="form-error" id="post-export-problem">
              {args}
            </p>
          )}
        </div>
      )}

      {stage.kind === "running" && (
        <div
          class="post-export-running"
          id="post-export-progress"
          data-done={stage.progress?.done ?? 0}
          data-total={stage.progress?.total ?? 0}
        >
          <div class="bar wide">
            <div
              class={stage.progress ? "fill" : "fill indeterminate"}
              style={stage.progress ? { width: `${progressFraction(stage.progress) * 100}%` } : undefined}
            />
          </div>
          <p>{stage.progress ? progressLine(stage.progress) : t("Starting…", "Memulai…")}</p>
          <p class="small muted">{stage.progress?.current ?? ""}</p>
        </div>
      )}

      {stage.kind === "done" && (
        <div
          class="post-export-outcome"
          id="post-export-outcome"
          data-files={stage.result.summary.files}
          data-cancelled={stage.result.summary.cancelled ? "1" : "0"}
        >
          <ul class="post-export-lines">
            {outcomeLines(stage.result.summary, stage.result.upload).map((l) => (
              <li class="post-export-line" data-kind={l.kind} key={l.kind}>
                {l.text}
              </li>
            ))}
          </ul>
          <p class="small muted path" id="post-export-folder">
            {stage.result.summary.destination}
          </p>
          {stage.result.summary.issues.length > 0 && (
            <ul class="post-export-issues small" id="post-export-issues">
              {stage.result.summary.issues.slice(0, 200).map((i, n) => (
                <li key={n}>
                  <b>{i.fileName}</b>: {i.message}
                </li>
              ))}
            </ul>
          )}
        </div>
      )}

      {stage.kind === "failed" && (
        <p class="form-error" id="post-export-failed">
          {t("The export failed", "Ekspor gagal")}: {stage.error.message}
        </p>
      )}
      {problem && (
        <p class="form-error" id="post-export-error">
          {problem}
        </p>
      )}
    </JobDialog>
  );
}
