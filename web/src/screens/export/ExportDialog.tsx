// The export dialog: which photos (picks, Best Shots, the selection, the
// photos in view, a collection), what is written (copies of the originals or
// rendered pictures with every rendering setting), the names with a live example, the
// watermark with a preview of the first photo, sidecars and manifests, the
// face blur with its check shown before the start, and the destination. The
// start shows the progress ("export" events) with counts, time left and a
// cancel, then the outcome with the reasons and a way to the folder.
import "./export.css";
import { useEffect, useMemo, useReducer, useRef, useState } from "preact/hooks";
import {
  invoke,
  type ExportProgress,
  type ExportScope,
  type ExportSummary,
  type FaceBlur,
  type JpegOptions,
  type PhotoQuery,
  type Project,
  type RenderFormat,
  type WatermarkAnchor,
} from "../../bridge";
import {
  editedSentence,
  exampleNames,
  faceBlurName,
  faceBlurSentence,
  fraction,
  optionsFrom,
  outcomeLines,
  type ExportSettings,
  scopeName,
  secondsLeft,
} from "../../logic/exporting";
import {
  exportFormStep,
  initialExportForm,
  readiness,
  blurMode,
  scopeOf,
  type ScopeKind,
} from "../../logic/exportForm";
import { bytes, duration } from "../../logic/format";
import { count, t } from "../../logic/i18n";
import { withheldText } from "../../logic/privacy";
import { keysFor, matches } from "../../logic/shortcuts";
import { Check, showError, useLanguage } from "../../ui";
import { JobDialog, useJobKind } from "../JobDialog";

interface Props {
  project: Project;
  selection: number[];
  query: PhotoQuery;
  onClose: () => void;
}

const FORMATS: [RenderFormat, string][] = [
  ["jpeg", "JPEG"],
  ["png", "PNG"],
  ["webp", "WebP"],
  ["tiff", "TIFF"],
];
const ANCHORS: WatermarkAnchor[] = [
  "topLeft",
  "top",
  "topRight",
  "left",
  "center",
  "right",
  "bottomLeft",
  "bottom",
  "bottomRight",
];
const EXAMPLES = 3;

// The photos of a scope in the order the export numbers them.
async function scopeIds(projectId: number, scope: ExportScope): Promise<number[]> {
  const base = { sort: "captureTime" as const, descending: false, filter: {} };
  switch (scope.type) {
    case "photos":
      return scope.ids;
    case "query":
      return invoke("query_photo_ids", { projectId, query: scope.query });
    case "bestShots":
      return invoke("query_photo_ids", { projectId, query: { ...base, section: "best" } });
    case "picks":
      return invoke("query_photo_ids", { projectId, query: { ...base, section: "picks" } });
  }
}

export function ExportDialog({ project, selection, query, onClose }: Props) {
  useLanguage();
  const [form, dispatch] = useReducer(exportFormStep, selection.length, initialExportForm);
  const { options, destination, scopeKind, ids, collections, withheld, edited, firsts } = form;
  const { preview, previewError, blurCheck, problem } = form;
  const scope = useMemo(() => scopeOf(scopeKind, selection, query), [scopeKind, selection, query]);

  useEffect(() => {
    invoke("list_collections", { projectId: project.id }).then(
      (found) => dispatch({ type: "collections", collections: found }),
      showError,
    );
    invoke("get_export_preferences").then(
      (prefs) => dispatch({ type: "preferences", options: optionsFrom(prefs), destination: prefs.destination }),
      showError,
    );
  }, []);

  // The scope's photos and the first ones' names.
  useEffect(() => {
    let stale = false;
    dispatch({ type: "counting" });
    scopeIds(project.id, scope)
      .then(async (found) => {
        if (stale) return;
        dispatch({ type: "found", ids: found });
        const changed =
          found.length > 0 ? await invoke("count_edited_photos", { projectId: project.id, photoIds: found }) : 0;
        if (stale) return;
        dispatch({ type: "edited", edited: changed });
        dispatch({
          type: "withheld",
          withheld:
            found.length > 0 ? await invoke("count_withheld_photos", { projectId: project.id, photoIds: found }) : null,
        });
        const cards = found.length > 0 ? await invoke("get_photo_cards", { ids: found.slice(0, EXAMPLES) }) : [];
        if (!stale) dispatch({ type: "firsts", cards });
      })
      .catch(showError);
    return () => void (stale = true);
  }, [project.id, scope]);

  // The preview of the first photo with the rendering settings; the newest request wins.
  const asked = useRef(0);
  const jpeg = options?.jpeg;
  const rendered = options?.format === "jpeg";
  useEffect(() => {
    if (!jpeg || !rendered || firsts.length === 0) {
      dispatch({ type: "noPreview" });
      return;
    }
    const n = ++asked.current;
    const timer = setTimeout(() => {
      invoke("render_export_preview", { photoId: firsts[0].id, options: jpeg }).then(
        (p) => {
          if (n === asked.current) dispatch({ type: "preview", preview: p });
        },
        (e: Error) => n === asked.current && dispatch({ type: "previewFailed", message: e.message }),
      );
    }, 120);
    return () => clearTimeout(timer);
  }, [jpeg, rendered, firsts[0]?.id]);

  // The face blur check, answered before the export may start.
  const mode = blurMode(form);
  useEffect(() => {
    dispatch({ type: "blurAsked" });
    if (mode === "off") return;
    let stale = false;
    invoke("face_blur_check", { projectId: project.id, scope, mode }).then(
      (check) => !stale && dispatch({ type: "blurChecked", mode, check }),
      (e: Error) => !stale && dispatch({ type: "problem", message: e.message }),
    );
    return () => void (stale = true);
  }, [mode, scope, project.id]);

  // The running export, its Stop and its files shown.
  const job = useJobKind("export", { revealKey: "Show the exported files" });
  const stage = job.run;

  // A clock for the time left while the export runs.
  const [, tick] = useState(0);
  useEffect(() => {
    if (stage.kind !== "running") return;
    const timer = setInterval(() => tick((n) => n + 1), 1000);
    return () => clearInterval(timer);
  }, [stage.kind]);

  const set = (change: Partial<ExportSettings>) => dispatch({ type: "options", change });
  const setJpeg = (change: Partial<JpegOptions>) => dispatch({ type: "rendering", change });
  const setMark = (change: Partial<JpegOptions["watermark"]>) => dispatch({ type: "watermark", change });

  const { formProblem, empty, ready } = readiness(form);
  const canStart = ready && stage.kind === "options";

  const chooseDestination = async () => {
    try {
      const chosen = await invoke("pick_export_destination");
      if (chosen) dispatch({ type: "destination", path: chosen });
    } catch (e) {
      showError(e);
    }
  };
  const chooseLogo = async () => {
    try {
      const chosen = await invoke("pick_watermark_logo");
      if (chosen) setMark({ logoPath: chosen, enabled: true });
    } catch (e) {
      showError(e);
    }
  };

  const start = async () => {
    if (!canStart || !options || !destination) return;
    dispatch({ type: "problem", message: null });
    try {
      job.started(await invoke("start_export", { projectId: project.id, scope, options, destination }));
    } catch (e) {
      dispatch({ type: "problem", message: (e as Error).message });
    }
  };
  const onKey = (e: KeyboardEvent) => {
    if (job.key(e)) return true;
    if (matches(e, keysFor("export", "Choose the destination")) && stage.kind === "options") void chooseDestination();
    else return false;
    return true;
  };

  const names = options ? exampleNames(options.jpeg, firsts, project.name, ids?.length ?? firsts.length) : [];

  return (
    <JobDialog
      name="export"
      title={t("Export", "Ekspor")}
      stage={stage.kind}
      startLabel={t("Export", "Ekspor")}
      canStart={canStart}
      ready={options !== null}
      onStart={() => void start()}
      onCancel={job.cancel}
      onClose={onClose}
      onKey={onKey}
      endButtons={
        stage.kind === "done" && (
          <button type="button" class="button" id="export-reveal" onClick={job.reveal}>
            {t("Show in File Manager", "Tampilkan di Pengelola Berkas")}
          </button>
        )
      }
    >
      {stage.kind === "options" && options && (
        <div class="export-columns">
          <div class="export-options">
            <fieldset>
              <legend>{t("Photos", "Foto")}</legend>
              <select
                class="field"
                id="export-scope"
                value={scopeKind}
                onChange={(e) => dispatch({ type: "scope", kind: e.currentTarget.value as ScopeKind })}
              >
                {(["picks", "bestShots", "photos", "query"] as ScopeKind[]).map((k) => (
                  <option value={k} key={k} disabled={k === "photos" && selection.length === 0}>
                    {scopeName(scopeOf(k, selection, query))}
                  </option>
                ))}
                {collections.map((c) => (
                  <option value={`collection:${c.id}`} key={c.id}>
                    {t("Collection", "Koleksi")} “{c.name}” ({c.count.toLocaleString()})
                  </option>
                ))}
              </select>
              <span class="muted small" id="export-count" data-count={ids?.length ?? ""}>
                {ids === null ? "…" : count(ids.length, "photo", "photos", "foto")}
              </span>
            </fieldset>

            <fieldset>
              <legend>{t("Write", "Tulis")}</legend>
              <div class="segmented">
                <button
                  type="button"
                  id="export-rendered"
                  class={options.format === "jpeg" ? "on" : ""}
                  onClick={() => set({ format: "jpeg", copyOriginals: false })}
                >
                  {t("Rendered pictures", "Gambar hasil render")}
                </button>
                <button
                  type="button"
                  id="export-originals"
                  class={options.format === "originals" ? "on" : ""}
                  onClick={() => set({ format: "originals", copyOriginals: true })}
                >
                  {t("Originals", "File asli")}
                </button>
              </div>
              {options.format === "originals" && (
                <Check
                  checked={options.copyOriginals}
                  onChange={(on) => set({ copyOriginals: on })}
                  label={t("Copy the original files", "Salin file asli")}
                />
              )}
              {options.format === "originals" && options.copyOriginals && edited > 0 && ids !== null && (
                <p class="small export-edited" id="export-edited" data-edited={edited}>
                  <span>{editedSentence(edited, ids.length)}</span>{" "}
                  <button
                    type="button"
                    class="button"
                    id="export-edited-render"
                    onClick={() => set({ format: "jpeg", copyOriginals: false })}
                  >
                    {t("Export rendered pictures", "Ekspor gambar hasil render")}
                  </button>
                </p>
              )}
            </fieldset>

            {options.format === "jpeg" && (
              <fieldset class="export-grid">
                <legend>{t("Picture", "Gambar")}</legend>
                <label>
                  <span>{t("Format", "Format")}</span>
                  <select
                    class="field"
                    id="export-format"
                    value={options.jpeg.format}
                    onChange={(e) => {
                      const format = e.currentTarget.value as RenderFormat;
                      setJpeg({
                        format,
                        sixteenBit: format === "png" || format === "tiff" ? options.jpeg.sixteenBit : false,
                      });
                    }}
                  >
                    {FORMATS.map(([f, name]) => (
                      <option value={f} key={f}>
                        {name}
                      </option>
                    ))}
                  </select>
                </label>
                <label>
                  <span>{t("Long edge", "Sisi panjang")}</span>
                  <span class="inline">
                    <input
                      class="field narrow"
                      id="export-long-edge"
                      inputMode="numeric"
                      disabled={options.jpeg.longEdge === null}
                      value={options.jpeg.longEdge ?? ""}
                      onInput={(e) => {
                        const n = Number(e.currentTarget.value);
                        setJpeg({ longEdge: Number.isFinite(n) ? Math.round(n) : 0 });
                      }}
                    />
                    <label class="check">
                      <input
                        type="checkbox"
                        checked={options.jpeg.longEdge === null}
                        onChange={(e) => setJpeg({ longEdge: e.currentTarget.checked ? null : 2048 })}
                      />
                      <span>{t("Full size", "Ukuran penuh")}</span>
                    </label>
                  </span>
                </label>
                {(options.jpeg.format === "jpeg" || options.jpeg.format === "webp") && (
                  <label>
                    <span>
                      {t("Quality", "Kualitas")} {options.jpeg.quality}
                    </span>
                    <input
                      type="range"
                      id="export-quality"
                      min={60}
                      max={100}
                      value={options.jpeg.quality}
                      onInput={(e) => setJpeg({ quality: Number(e.currentTarget.value) })}
                    />
                  </label>
                )}
                <label>
                  <span>{t("Bit depth", "Kedalaman bit")}</span>
                  <select
                    class="field"
                    id="export-bits"
                    value={options.jpeg.sixteenBit ? "16" : "8"}
                    onChange={(e) => setJpeg({ sixteenBit: e.currentTarget.value === "16" })}
                  >
                    <option value="8">8 bit</option>
                    <option value="16" disabled={options.jpeg.format !== "png" && options.jpeg.format !== "tiff"}>
                      16 bit
                    </option>
                  </select>
                </label>
                <label>
                  <span>{t("Colour space", "Ruang warna")}</span>
                  <select
                    class="field"
                    id="export-color-space"
                    value={options.jpeg.colorSpace}
                    onChange={(e) => setJpeg({ colorSpace: e.currentTarget.value as JpegOptions["colorSpace"] })}
                  >
                    <option value="srgb">sRGB</option>
                    <option value="displayP3">Display P3</option>
                  </select>
                </label>
                <label>
                  <span>{t("Metadata", "Metadata")}</span>
                  <select
                    class="field"
                    id="export-metadata"
                    value={options.jpeg.metadata}
                    onChange={(e) => {
                      const metadata = e.currentTarget.value as JpegOptions["metadata"];
                      setJpeg({
                        metadata,
                        includeLocation: metadata === "basic" ? options.jpeg.includeLocation : false,
                      });
                    }}
                  >
                    <option value="basic">{t("Camera and capture", "Kamera dan pemotretan")}</option>
                    <option value="none">{t("None", "Tidak ada")}</option>
                  </select>
                </label>
                <label class="check">
                  <input
                    type="checkbox"
                    disabled={options.jpeg.metadata !== "basic"}
                    checked={options.jpeg.includeLocation}
                    onChange={(e) => setJpeg({ includeLocation: e.currentTarget.checked })}
                  />
                  <span>{t("Include the location", "Sertakan lokasi")}</span>
                </label>
              </fieldset>
            )}

            {options.format === "jpeg" && (
              <fieldset>
                <legend>{t("Names", "Nama")}</legend>
                <div class="segmented">
                  <button
                    type="button"
                    class={options.jpeg.naming.mode === "original" ? "on" : ""}
                    onClick={() => setJpeg({ naming: { ...options.jpeg.naming, mode: "original" } })}
                  >
                    {t("Original names", "Nama asli")}
                  </button>
                  <button
                    type="button"
                    id="export-naming-template"
                    class={options.jpeg.naming.mode === "template" ? "on" : ""}
                    onClick={() => setJpeg({ naming: { ...options.jpeg.naming, mode: "template" } })}
                  >
                    {t("Template", "Templat")}
                  </button>
                </div>
                {options.jpeg.naming.mode === "template" && (
                  <input
                    class="field"
                    id="export-template"
                    value={options.jpeg.naming.template}
                    title="{original} {seq} {date} {time} {project}"
                    onInput={(e) => setJpeg({ naming: { mode: "template", template: e.currentTarget.value } })}
                  />
                )}
                <ol class="export-names" id="export-names">
                  {names.map((n) => (
                    <li key={n}>{n}</li>
                  ))}
                </ol>
              </fieldset>
            )}

            {options.format === "jpeg" && (
              <fieldset class="export-grid">
                <legend>{t("Watermark", "Watermark")}</legend>
                <Check
                  id="export-watermark"
                  checked={options.jpeg.watermark.enabled}
                  onChange={(on) => setMark({ enabled: on })}
                  label={t("Add a watermark", "Tambahkan watermark")}
                />
                <label>
                  <span>{t("Text", "Teks")}</span>
                  <input
                    class="field"
                    id="export-watermark-text"
                    value={options.jpeg.watermark.text}
                    onInput={(e) => setMark({ text: e.currentTarget.value, enabled: true })}
                  />
                </label>
                <label>
                  <span>{t("Logo", "Logo")}</span>
                  <span class="inline">
                    <span class="muted small path" id="export-logo">
                      {options.jpeg.watermark.logoPath ?? t("None", "Tidak ada")}
                    </span>
                    <button type="button" class="button" onClick={chooseLogo}>
                      {t("Choose…", "Pilih…")}
                    </button>
                    {options.jpeg.watermark.logoPath && (
                      <button type="button" class="button ghost" onClick={() => setMark({ logoPath: null })}>
                        {t("Remove", "Hapus")}
                      </button>
                    )}
                  </span>
                </label>
                <label>
                  <span>{t("Place", "Posisi")}</span>
                  <select
                    class="field"
                    value={options.jpeg.watermark.anchor}
                    onChange={(e) => setMark({ anchor: e.currentTarget.value as WatermarkAnchor })}
                  >
                    {ANCHORS.map((a) => (
                      <option value={a} key={a}>
                        {anchorName(a)}
                      </option>
                    ))}
                  </select>
                </label>
                <label>
                  <span>
                    {t("Size", "Ukuran")} {Math.round(options.jpeg.watermark.size)} %
                  </span>
                  <input
                    type="range"
                    min={2}
                    max={100}
                    value={options.jpeg.watermark.size}
                    onInput={(e) => setMark({ size: Number(e.currentTarget.value) })}
                  />
                </label>
                <label>
                  <span>
                    {t("Opacity", "Opasitas")} {Math.round(options.jpeg.watermark.opacity)} %
                  </span>
                  <input
                    type="range"
                    min={5}
                    max={100}
                    value={options.jpeg.watermark.opacity}
                    onInput={(e) => setMark({ opacity: Number(e.currentTarget.value) })}
                  />
                </label>
                <label>
                  <span>{t("Colour", "Warna")}</span>
                  <select
                    class="field"
                    value={options.jpeg.watermark.color}
                    onChange={(e) => setMark({ color: e.currentTarget.value as "white" | "black" })}
                  >
                    <option value="white">{t("White", "Putih")}</option>
                    <option value="black">{t("Black", "Hitam")}</option>
                  </select>
                </label>
              </fieldset>
            )}

            <fieldset>
              <legend>{t("Privacy", "Privasi")}</legend>
              {options.format === "jpeg" && (
                <select
                  class="field"
                  id="export-face-blur"
                  value={options.jpeg.faceBlur}
                  onChange={(e) => setJpeg({ faceBlur: e.currentTarget.value as FaceBlur })}
                >
                  {(["off", "private", "allButNamed"] as FaceBlur[]).map((m) => (
                    <option value={m} key={m}>
                      {faceBlurName(m)}
                    </option>
                  ))}
                </select>
              )}
              {mode !== "off" && (
                <p class="small" id="export-blur-check" data-ready={blurCheck?.mode === mode ? "1" : "0"}>
                  {blurCheck?.mode === mode
                    ? faceBlurSentence(blurCheck.check)
                    : t("Checking the faces…", "Memeriksa wajah…")}
                </p>
              )}
              <Check
                checked={options.withholdFromClients}
                onChange={(on) => set({ withholdFromClients: on })}
                label={t("Leave out withheld photos", "Lewati foto yang ditahan")}
              />
              {withheld && (
                <p class="small muted" id="export-withheld">
                  {withheldText(withheld)}
                </p>
              )}
            </fieldset>

            <fieldset>
              <legend>{t("Alongside", "Pelengkap")}</legend>
              <Check
                checked={options.includeExistingSidecars}
                onChange={(on) => set({ includeExistingSidecars: on })}
                label={t("Copy existing sidecars", "Salin sidecar yang ada")}
              />
              <Check
                id="export-xmp"
                checked={options.writeXmp}
                onChange={(on) => set({ writeXmp: on })}
                label={t("Write XMP sidecars with the marks", "Tulis sidecar XMP berisi tanda")}
              />
              {options.writeXmp && (
                <select
                  class="field"
                  value={options.xmpLocation}
                  onChange={(e) => set({ xmpLocation: e.currentTarget.value as ExportSettings["xmpLocation"] })}
                >
                  <option value="destination">{t("Beside the exported files", "Di samping file ekspor")}</option>
                  <option value="nextToOriginals">{t("Next to the originals", "Di samping file asli")}</option>
                </select>
              )}
              <Check
                checked={options.fileList}
                onChange={(on) => set({ fileList: on })}
                label={t("A list of file names", "Daftar nama file")}
              />
              <Check
                checked={options.csvManifest}
                onChange={(on) => set({ csvManifest: on })}
                label={t("A CSV manifest", "Manifes CSV")}
              />
              <Check
                checked={options.keepFolderStructure}
                onChange={(on) => set({ keepFolderStructure: on })}
                label={t("Keep the folder structure", "Pertahankan struktur folder")}
              />
              <Check
                checked={options.folderPerMoment}
                onChange={(on) => set({ folderPerMoment: on })}
                label={t("A folder for each moment", "Satu folder per momen")}
              />
            </fieldset>

            <fieldset>
              <legend>{t("Destination", "Tujuan")}</legend>
              <span class="inline">
                <span class="path" id="export-destination">
                  {destination ?? t("No folder chosen", "Belum ada folder")}
                </span>
                <button type="button" class="button" id="export-choose" onClick={chooseDestination}>
                  {t("Choose…", "Pilih…")}
                </button>
              </span>
              <input
                class="field"
                id="export-subfolder"
                placeholder={t("Subfolder (optional)", "Subfolder (opsional)")}
                value={options.subfolder ?? ""}
                onInput={(e) => set({ subfolder: e.currentTarget.value.trim() ? e.currentTarget.value : null })}
              />
            </fieldset>
          </div>

          <aside class="export-preview">
            {rendered ? (
              preview ? (
                <figure>
                  <img id="export-preview" src={preview.dataUrl} alt="" data-file={preview.fileName} />
                  <figcaption class="small muted">
                    {preview.fileName}
                    {preview.exportWidth !== null && ` · ${preview.exportWidth} × ${preview.exportHeight}`}
                  </figcaption>
                  {preview.note && <p class="small">{preview.note}</p>}
                </figure>
              ) : (
                <div class="placeholder">
                  {previewError ??
                    (firsts.length === 0 && ids !== null
                      ? t("No photo to show", "Tidak ada foto untuk ditampilkan")
                      : t("Making the preview…", "Membuat pratinjau…"))}
                </div>
              )
            ) : (
              <div class="placeholder">
                {t("The originals are copied as they are.", "File asli disalin apa adanya.")}
              </div>
            )}
          </aside>
        </div>
      )}

      {stage.kind === "running" && <ExportRunning progress={stage.progress} started={stage.started} />}
      {stage.kind === "done" && <ExportOutcome summary={stage.result.summary} />}
      {stage.kind === "failed" && (
        <p class="form-error" id="export-failed">
          {t("The export failed", "Ekspor gagal")}: {stage.error.message}
        </p>
      )}

      {(formProblem || empty) && stage.kind === "options" && options && (
        <p class="form-error" id="export-problem">
          {empty
            ? t("No photo to export in this choice.", "Tidak ada foto untuk diekspor dalam pilihan ini.")
            : formProblem}
        </p>
      )}
      {problem && <p class="form-error">{problem}</p>}
    </JobDialog>
  );
}

function anchorName(a: WatermarkAnchor): string {
  const names: Record<WatermarkAnchor, [string, string]> = {
    topLeft: ["Top left", "Kiri atas"],
    top: ["Top", "Atas"],
    topRight: ["Top right", "Kanan atas"],
    left: ["Left", "Kiri"],
    center: ["Centre", "Tengah"],
    right: ["Right", "Kanan"],
    bottomLeft: ["Bottom left", "Kiri bawah"],
    bottom: ["Bottom", "Bawah"],
    bottomRight: ["Bottom right", "Kanan bawah"],
  };
  return t(...names[a]);
}

function ExportRunning({ progress, started }: { progress: ExportProgress | null; started: number }) {
  const left = progress ? secondsLeft(progress, Date.now() - started) : null;
  return (
    <div class="export-running" id="export-progress" data-done={progress?.done ?? 0} data-total={progress?.total ?? 0}>
      <div class="bar wide">
        <div
          class={progress ? "fill" : "fill indeterminate"}
          style={
            progress
              ? {
                  width: `${fraction(progress.bytesDone || progress.done, progress.bytesTotal || progress.total) * 100}%`,
                }
              : undefined
          }
        />
      </div>
      <p>
        {progress
          ? `${progress.done.toLocaleString()} / ${count(progress.total, "photo", "photos", "foto")} · ${bytes(progress.bytesDone)} / ${bytes(progress.bytesTotal)}`
          : t("Starting…", "Memulai…")}
      </p>
      <p class="small muted">
        {progress?.current ?? ""}
        {left !== null && ` · ${t("about", "sekitar")} ${duration(left)} ${t("left", "lagi")}`}
        {progress && progress.issues > 0 && ` · ${count(progress.issues, "problem", "problems", "masalah")}`}
      </p>
    </div>
  );
}

function ExportOutcome({ summary }: { summary: ExportSummary }) {
  const lines = outcomeLines(summary);
  const issues = summary.issues.filter((i) => i.kind !== "note");
  const notes = summary.issues.filter((i) => i.kind === "note");
  return (
    <div class="export-outcome" id="export-outcome" data-written={summary.copied + summary.rendered}>
      <ul class="outcome-lines">
        {lines.map((l) => (
          <li class={l.kind} data-kind={l.kind} key={l.kind}>
            {l.text}
          </li>
        ))}
      </ul>
      <p class="small muted path">{summary.destination}</p>
      {issues.length + notes.length > 0 && (
        <ul class="issues-list small" id="export-issues">
          {[...issues, ...notes].slice(0, 200).map((i, n) => (
            <li key={n} data-kind={i.kind}>
              <b>{i.fileName}</b>: {i.message}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
