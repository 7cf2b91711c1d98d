// Looks: the LUT library (import .cube files through the file dialog, each
// with a swatch of the photo in that look, rename, input space, removal) and
// applying a LUT at a strength to the chosen photos; the develop presets
// (new from the photo shown, apply, rename, delete, Lightroom presets
// imported from XMP files) and the Lightroom sidecars beside the photos.
// What Lightroom settings could not be applied is said in plain words.
import "./looks.css";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import {
  invoke,
  media,
  type DevelopPreset,
  type LutImport,
  type LutInfo,
  type LutSpace,
  type PresetImportFile,
  type Project,
} from "../../bridge";
import { liveQuery, neutralDevelop, notAppliedText } from "../../logic/develop";
import { LUTS_DROPPED, lutImportLines } from "../../logic/drop";
import { count, t } from "../../logic/i18n";
import { ask, confirmAction, showError, useLanguage } from "../../ui";
import type { DevelopSession } from "../develop/session";

const SPACES: { space: LutSpace; en: string; id: string }[] = [
  { space: "display", en: "Display (Rec. 709)", id: "Layar (Rec. 709)" },
  { space: "sLog3", en: "S-Log3", id: "S-Log3" },
  { space: "fLog", en: "F-Log", id: "F-Log" },
  { space: "fLog2", en: "F-Log2", id: "F-Log2" },
  { space: "cLog2", en: "Canon Log 2", id: "Canon Log 2" },
  { space: "cLog3", en: "Canon Log 3", id: "Canon Log 3" },
];

function spaceName(space: LutSpace): string {
  const found = SPACES.find((s) => s.space === space);
  return found ? t(found.en, found.id) : space;
}

interface Props {
  project: Project;
  session: DevelopSession;
  targets: () => number[]; // the photos applying acts on
  sample: number | undefined; // the photo the swatches show
  onClose: () => void;
}

export function LooksDialog({ project, session, targets: chosen, sample, onClose }: Props) {
  useLanguage();
  const targets = chosen();
  const [tab, setTab] = useState<"luts" | "presets">("luts");
  const [luts, setLuts] = useState<LutInfo[] | null>(null);
  const [presets, setPresets] = useState<DevelopPreset[] | null>(null);
  const [strength, setStrength] = useState(100);
  const [report, setReport] = useState<string[]>([]);
  const [busy, setBusy] = useState(false);
  const first = useRef<HTMLButtonElement>(null);

  // Lists asked for one after another may come back in another order (the
  // listing runs off the window's thread): only the latest is shown.
  const lutsAsked = useRef(0);
  const loadLuts = () => {
    const asked = ++lutsAsked.current;
    return invoke("list_luts").then((listed) => {
      if (asked === lutsAsked.current) setLuts(listed);
    }, showError);
  };
  const loadPresets = () => invoke("list_develop_presets").then(setPresets, showError);
  // LUTs dropped on the window while the dialog is open: listed, and their
  // outcome shown. Listened for as the dialog is put on screen, not after
  // the next paint, so a drop that comes at once is not missed.
  useLayoutEffect(() => {
    const dropped = (e: Event) => {
      const done = (e as CustomEvent<LutImport>).detail;
      void loadLuts();
      void session.loadLuts();
      setReport(lutImportLines(done, t));
    };
    document.addEventListener(LUTS_DROPPED, dropped);
    return () => document.removeEventListener(LUTS_DROPPED, dropped);
  }, []);
  useEffect(() => {
    void loadLuts();
    void loadPresets();
    first.current?.focus();
  }, []);

  // One command at a time; its outcome is listed in the dialog.
  const run = async (job: () => Promise<string[] | void>) => {
    setBusy(true);
    try {
      const lines = await job();
      if (lines) setReport(lines);
    } catch (error) {
      showError(error);
    } finally {
      setBusy(false);
    }
  };
  const photos = count(targets.length, "photo", "photos", "foto");

  const importLuts = () =>
    run(async () => {
      const done = await invoke("import_luts");
      await loadLuts();
      void session.loadLuts();
      return lutImportLines(done, t);
    });

  const applyLut = (lut: LutInfo | null) =>
    run(async () => {
      if (targets.length === 0) return [t("Choose photos first", "Pilih foto dulu")];
      const change = await invoke("apply_lut", {
        projectId: project.id,
        photoIds: targets,
        lut: lut ? { id: lut.id, amount: strength } : null,
      });
      await session.changedBy(change, lut ? `LUT ${lut.name}` : t("LUT removed", "LUT dilepas"));
      const n = count(change.photoIds.length, "photo", "photos", "foto");
      return [
        lut
          ? t(`${lut.name} applied to ${n}`, `${lut.name} diterapkan ke ${n}`)
          : t(`LUT taken off ${n}`, `LUT dilepas dari ${n}`),
      ];
    });

  const renameLut = (lut: LutInfo) =>
    run(async () => {
      const name = await ask({
        title: t("Rename LUT", "Ganti nama LUT"),
        input: lut.name,
        confirm: t("Rename", "Ganti nama"),
      });
      if (name === null || name.trim() === lut.name) return;
      await invoke("update_lut", { id: lut.id, name: name.trim() });
      await loadLuts();
      void session.loadLuts();
    });

  const setSpace = (lut: LutInfo, space: LutSpace) =>
    run(async () => {
      await invoke("update_lut", { id: lut.id, space });
      await loadLuts();
      session.lutsChanged();
    });

  const removeLut = (lut: LutInfo) =>
    run(async () => {
      const sure = await confirmAction({
        title: t(`Remove ${lut.name}?`, `Hapus ${lut.name}?`),
        message: t(
          "The LUT leaves the library and every photo using it goes back to no LUT.",
          "LUT keluar dari pustaka dan setiap foto yang memakainya kembali tanpa LUT.",
        ),
        confirm: t("Remove", "Hapus"),
        danger: true,
      });
      if (!sure) return;
      const cleared = await invoke("remove_lut", { id: lut.id });
      await loadLuts();
      session.lutsChanged();
      return [
        t(
          `${lut.name} removed; ${count(cleared, "photo", "photos", "foto")} no longer use it`,
          `${lut.name} dihapus; ${count(cleared, "photo", "photos", "foto")} tidak lagi memakainya`,
        ),
      ];
    });

  const newPreset = () =>
    run(async () => {
      const source = session.photoId ?? sample;
      if (source === undefined) return [t("Open a photo first", "Buka foto dulu")];
      const name = await ask({
        title: t("New preset from this photo", "Preset baru dari foto ini"),
        message: t("Its sliders, style and LUT; not its crop.", "Slider, gaya dan LUT-nya; tanpa crop."),
        input: "",
        confirm: t("Create", "Buat"),
      });
      if (name === null || !name.trim()) return;
      const develop =
        session.photoId === source && session.loaded
          ? session.current
          : ((await invoke("get_develops", { photoIds: [source] }))[0] ?? neutralDevelop());
      const made = await invoke("create_develop_preset", { name: name.trim(), develop, includeCrop: false });
      await loadPresets();
      return [t(`Preset ${made.name} created`, `Preset ${made.name} dibuat`)];
    });

  const importXmp = () =>
    run(async () => {
      const files = await invoke("import_lightroom_presets");
      if (!files) return;
      await loadPresets();
      return files.map(describeImport);
    });

  const applyPreset = (p: DevelopPreset) =>
    run(async () => {
      if (targets.length === 0) return [t("Choose photos first", "Pilih foto dulu")];
      const change = await invoke("apply_develop_preset", { projectId: project.id, presetId: p.id, photoIds: targets });
      await session.changedBy(change, t(`preset ${p.name}`, `preset ${p.name}`));
      const n = count(change.photoIds.length, "photo", "photos", "foto");
      return [t(`${p.name} applied to ${n}`, `${p.name} diterapkan ke ${n}`), notAppliedText(p.notApplied)].filter(
        Boolean,
      );
    });

  const renamePreset = (p: DevelopPreset) =>
    run(async () => {
      const name = await ask({
        title: t("Rename preset", "Ganti nama preset"),
        input: p.name,
        confirm: t("Rename", "Ganti nama"),
      });
      if (name === null || name.trim() === p.name) return;
      await invoke("rename_develop_preset", { presetId: p.id, name: name.trim() });
      await loadPresets();
    });

  const deletePreset = (p: DevelopPreset) =>
    run(async () => {
      const sure = await confirmAction({
        title: t(`Delete the preset ${p.name}?`, `Hapus preset ${p.name}?`),
        message: t("Photos it was applied to keep their settings.", "Foto yang memakainya tetap dengan pengaturannya."),
        confirm: t("Delete", "Hapus"),
        danger: true,
      });
      if (!sure) return;
      await invoke("delete_develop_preset", { presetId: p.id });
      await loadPresets();
    });

  const readSidecars = () => run(() => readLightroomSidecars(project, session, targets));

  return (
    <div
      class="scrim"
      onMouseDown={(e) => e.target === e.currentTarget && !busy && onClose()}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === "Escape" && !document.querySelector(".scrim + .scrim")) onClose();
      }}
    >
      <div class="dialog looks" id="looks" role="dialog" aria-modal="true">
        <header class="looks-head">
          <h2>{t("LUTs and presets", "LUT dan preset")}</h2>
          <span class="muted small">{t(`Applies to ${photos}`, `Diterapkan ke ${photos}`)}</span>
        </header>
        <div class="tabs">
          <button ref={first} id="looks-luts" class={tab === "luts" ? "on" : ""} onClick={() => setTab("luts")}>
            {t("LUTs", "LUT")}
          </button>
          <button id="looks-presets" class={tab === "presets" ? "on" : ""} onClick={() => setTab("presets")}>
            {t("Presets", "Preset")}
          </button>
        </div>
        {tab === "luts" ? (
          <>
            <div class="looks-tools">
              <button class="button" id="lut-import" disabled={busy} onClick={() => void importLuts()}>
                {t("Import .cube…", "Impor .cube…")}
              </button>
              <label class="looks-strength">
                {t("Strength", "Kekuatan")}
                <input
                  type="range"
                  id="lut-strength"
                  min={0}
                  max={100}
                  value={strength}
                  onInput={(e) => setStrength(Number(e.currentTarget.value))}
                  onDblClick={() => setStrength(100)}
                />
                <span class="dev-value">{strength}</span>
              </label>
              <button class="button ghost" id="lut-none" disabled={busy} onClick={() => void applyLut(null)}>
                {t("Take the LUT off", "Lepas LUT")}
              </button>
            </div>
            <ul class="looks-list" id="lut-list">
              {luts === null ? (
                <li class="muted">{t("Loading…", "Memuat…")}</li>
              ) : luts.length === 0 ? (
                <li class="muted">{t("No LUTs yet: import .cube files.", "Belum ada LUT: impor berkas .cube.")}</li>
              ) : (
                luts.map((lut) => (
                  <li key={lut.id} class="looks-row" data-id={lut.id} data-name={lut.name}>
                    {sample !== undefined ? (
                      <img
                        class="swatch"
                        alt=""
                        src={media.develop(
                          project.uuid,
                          sample,
                          `r=${session.lutRevision}&${liveQuery({ ...neutralDevelop(), lut: { id: lut.id, amount: 100 } }, 96)}`,
                        )}
                      />
                    ) : (
                      <span class="swatch" />
                    )}
                    <span class="looks-name">
                      {lut.name}
                      <span class="muted small">
                        {lut.oneD ? t("1D", "1D") : `${lut.size}³`} · {spaceName(lut.space)}
                      </span>
                    </span>
                    <select
                      class="lut-space"
                      value={lut.space}
                      title={t("What the LUT expects as input", "Masukan yang diharapkan LUT")}
                      onChange={(e) => void setSpace(lut, e.currentTarget.value as LutSpace)}
                    >
                      {SPACES.map((s) => (
                        <option key={s.space} value={s.space}>
                          {t(s.en, s.id)}
                        </option>
                      ))}
                    </select>
                    <button class="button primary lut-apply" disabled={busy} onClick={() => void applyLut(lut)}>
                      {t("Apply", "Terapkan")}
                    </button>
                    <button class="button ghost lut-rename" disabled={busy} onClick={() => void renameLut(lut)}>
                      {t("Rename", "Ganti nama")}
                    </button>
                    <button class="button ghost danger lut-remove" disabled={busy} onClick={() => void removeLut(lut)}>
                      {t("Remove", "Hapus")}
                    </button>
                  </li>
                ))
              )}
            </ul>
          </>
        ) : (
          <>
            <div class="looks-tools">
              <button class="button" id="preset-new" disabled={busy} onClick={() => void newPreset()}>
                {t("New from this photo…", "Baru dari foto ini…")}
              </button>
              <button class="button" id="preset-import" disabled={busy} onClick={() => void importXmp()}>
                {t("Import Lightroom presets…", "Impor preset Lightroom…")}
              </button>
              <button class="button ghost" id="read-sidecars" disabled={busy} onClick={() => void readSidecars()}>
                {t("Read Lightroom sidecars", "Baca sidecar Lightroom")}
              </button>
            </div>
            <ul class="looks-list" id="preset-list">
              {presets === null ? (
                <li class="muted">{t("Loading…", "Memuat…")}</li>
              ) : presets.length === 0 ? (
                <li class="muted">{t("No presets yet.", "Belum ada preset.")}</li>
              ) : (
                presets.map((p) => (
                  <li key={p.id} class="looks-row" data-id={p.id} data-name={p.name}>
                    <span class="looks-name">
                      {p.name}
                      <span class="muted small">
                        {p.importedFrom ? `${t("From", "Dari")} ${p.importedFrom}. ` : ""}
                        {notAppliedText(p.notApplied)}
                      </span>
                    </span>
                    <button class="button primary preset-apply" disabled={busy} onClick={() => void applyPreset(p)}>
                      {t("Apply", "Terapkan")}
                    </button>
                    <button class="button ghost preset-rename" disabled={busy} onClick={() => void renamePreset(p)}>
                      {t("Rename", "Ganti nama")}
                    </button>
                    <button
                      class="button ghost danger preset-delete"
                      disabled={busy}
                      onClick={() => void deletePreset(p)}
                    >
                      {t("Delete", "Hapus")}
                    </button>
                  </li>
                ))
              )}
            </ul>
          </>
        )}
        {report.length > 0 && (
          <ul class="looks-report" id="looks-report">
            {report.map((line, i) => (
              <li key={i}>{line}</li>
            ))}
          </ul>
        )}
        <div class="dialog-buttons">
          <button class="button" id="looks-close" onClick={onClose}>
            {t("Close (Esc)", "Tutup (Esc)")}
          </button>
        </div>
      </div>
    </div>
  );
}

// Reads the Lightroom sidecars beside the photos (all of the project's when
// none are chosen); the lines say what was read, what failed and what could not be applied.
export async function readLightroomSidecars(
  project: Project,
  session: DevelopSession,
  targets: number[],
): Promise<string[]> {
  const read = await invoke("read_lightroom_edits", {
    projectId: project.id,
    ...(targets.length > 0 ? { photoIds: targets } : {}),
  });
  await session.changedBy(read.change, t("Lightroom edits", "editan Lightroom"));
  return [
    t(
      `Lightroom edits read for ${count(read.read, "photo", "photos", "foto")}; ${count(read.without, "photo has", "photos have", "foto")} no sidecar with settings`,
      `Editan Lightroom dibaca untuk ${count(read.read, "photo", "photos", "foto")}; ${count(read.without, "photo has", "photos have", "foto")} tanpa sidecar berisi pengaturan`,
    ),
    ...read.failed.map((f) => t(`Not read: ${f.fileName}: ${f.message}`, `Tidak terbaca: ${f.fileName}: ${f.message}`)),
    notAppliedText(read.notApplied),
  ].filter(Boolean);
}

function describeImport(f: PresetImportFile): string {
  const missing = notAppliedText(f.notApplied);
  switch (f.status) {
    case "added":
      return [
        t(
          `${f.fileName}: added as ${f.preset?.name ?? ""}.`,
          `${f.fileName}: ditambahkan sebagai ${f.preset?.name ?? ""}.`,
        ),
        missing,
      ]
        .filter(Boolean)
        .join(" ");
    case "duplicate":
      return t(`${f.fileName}: already in the presets.`, `${f.fileName}: sudah ada di preset.`);
    case "nothingToApply":
      return [
        t(`${f.fileName}: nothing this program can apply.`, `${f.fileName}: tidak ada yang bisa diterapkan.`),
        missing,
      ]
        .filter(Boolean)
        .join(" ");
    case "failed":
      return t(`${f.fileName}: not read: ${f.message ?? ""}`, `${f.fileName}: tidak terbaca: ${f.message ?? ""}`);
  }
}
