// Making or changing a photobooth event: its name and date, for a new one
// where its folder goes, and every setting: the template and the ones guests
// may choose, photos per session, the countdown, the blink warning, where
// photos come from (the guest screen's camera or a hot folder), printing,
// guest downloads, the kiosk lock and the logo. Folders and the logo come
// only from the system's pickers ("Change…", "Choose…"): the back end takes
// no other new path. Its refusals stay in the dialog, which stays open.
import type { ComponentChildren, Ref } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import {
  invoke,
  type BoothCameras,
  type BoothDriveView,
  type BoothEvent,
  type BoothTemplateEntry,
  type SystemPrinter,
} from "../../bridge";
import {
  editEventForm,
  formSettings,
  MAX_COPIES,
  MAX_COUNTDOWN,
  MAX_SHOTS,
  newEventForm,
  templateLabel,
  today,
  type EventForm,
} from "../../logic/booth";
import { cameraKey, cameraNotes, cameraOptions } from "../../logic/boothDevices";
import { printerLine } from "../../logic/boothRun";
import { t } from "../../logic/i18n";
import { Check, FormDialog, Icon, useEscapeCloses, useLanguage } from "../../ui";

interface Props {
  event: BoothEvent | null; // null: a new event
  running?: boolean; // the event runs now: its settings are shown, not changed
  onDone: (event: BoothEvent) => void;
  onClose: () => void;
}

const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => from + i);

// A labelled one-line text box.
function TextField(props: {
  id: string;
  label: string;
  value: string;
  width: "narrow" | "wide";
  numeric?: boolean;
  inputRef?: Ref<HTMLInputElement>;
  list?: string; // the id of a datalist of suggestions
  onInput: (value: string) => void;
}) {
  return (
    <label class="booth-field">
      <span>{props.label}</span>
      <input
        ref={props.inputRef}
        id={props.id}
        class={`field ${props.width}`}
        inputMode={props.numeric ? "numeric" : undefined}
        list={props.list}
        value={props.value}
        onInput={(e) => props.onInput(e.currentTarget.value)}
      />
    </label>
  );
}

// The system's printers, the default first: suggestions for the name, one
// button each, and the named printer's state.
function PrinterChoices({ name, onChoose }: { name: string; onChoose: (name: string) => void }) {
  const [printers, setPrinters] = useState<SystemPrinter[] | null>(null);
  useEffect(() => {
    let stale = false;
    invoke("list_printers").then(
      (list) => !stale && setPrinters(list.printers),
      () => !stale && setPrinters([]),
    );
    return () => void (stale = true);
  }, []);
  if (printers === null) return null;
  const named = printers.find((p) => p.name === name.trim());
  return (
    <div class="booth-printers" id="booth-printers">
      <datalist id="booth-printer-list">
        {printers.map((p) => (
          <option key={p.name} value={p.name} />
        ))}
      </datalist>
      {printers.length === 0 ? (
        <p class="muted small" id="booth-no-printers">
          {t(
            "No printer is set up on this computer; prints are still saved in the event folder.",
            "Belum ada printer di komputer ini; cetakan tetap disimpan di folder acara.",
          )}
        </p>
      ) : (
        <div class="booth-printer-buttons">
          {printers.map((p) => (
            <button
              type="button"
              key={p.name}
              class={`button tiny${named === p ? " on" : ""}`}
              data-printer={p.name}
              onClick={() => onChoose(p.name)}
            >
              {p.name}
            </button>
          ))}
        </div>
      )}
      {named && (
        <p class="muted small" id="booth-printer-state">
          {printerLine(named)}
        </p>
      )}
    </div>
  );
}

// A labelled choice of the whole numbers from `from` to `to`.
function NumberField(props: {
  id: string;
  label: string;
  from: number;
  to: number;
  value: number;
  onChange: (value: number) => void;
}) {
  return (
    <label class="booth-field">
      <span>{props.label}</span>
      <select
        id={props.id}
        class="field narrow"
        value={String(props.value)}
        onChange={(e) => props.onChange(Number(e.currentTarget.value))}
      >
        {range(props.from, props.to).map((n) => (
          <option key={n} value={String(n)}>
            {n}
          </option>
        ))}
      </select>
    </label>
  );
}

// One button of the photo source's radio group.
function SourceButton(props: {
  id: string;
  source: EventForm["source"];
  form: EventForm;
  change: (patch: Partial<EventForm>) => void;
  children: ComponentChildren;
}) {
  const on = props.form.source === props.source;
  return (
    <button
      type="button"
      id={props.id}
      role="radio"
      aria-checked={on}
      class={on ? "on" : ""}
      onClick={() => props.change({ source: props.source })}
    >
      {props.children}
    </button>
  );
}

// The tethered cameras the program's drivers find now, asked again on
// request (a camera switched on later); a driver that cannot work here says
// why. With no camera chosen yet the first one found is taken.
function CameraChoice({ form, change }: { form: EventForm; change: (patch: Partial<EventForm>) => void }) {
  const [listed, setListed] = useState<BoothCameras | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const [asking, setAsking] = useState(false);
  const look = async () => {
    setAsking(true);
    setProblem(null);
    try {
      setListed(await invoke("list_booth_cameras"));
    } catch (error) {
      setProblem(messageOf(error));
    } finally {
      setAsking(false);
    }
  };
  useEffect(() => void look(), []);
  const options = listed ? cameraOptions(listed, form.camera) : [];
  useEffect(() => {
    if (form.camera === null && options.length > 0) change({ camera: options[0].source });
  }, [listed]);
  const chosen = form.camera ? cameraKey(form.camera) : "";
  return (
    <div class="booth-cameras" id="booth-cameras">
      <div class="booth-path-line">
        <select
          id="booth-camera-choice"
          class="field wide"
          aria-label={t("Camera", "Kamera")}
          value={chosen}
          disabled={options.length === 0}
          onChange={(e) => {
            const picked = options.find((o) => o.key === e.currentTarget.value);
            if (picked) change({ camera: picked.source });
          }}
        >
          {options.length === 0 && (
            <option value="">{listed ? t("No camera found", "Tidak ada kamera") : t("Looking…", "Mencari…")}</option>
          )}
          {options.map((o) => (
            <option key={o.key} value={o.key}>
              {o.label}
            </option>
          ))}
        </select>
        <button type="button" class="button tiny" id="booth-camera-look" disabled={asking} onClick={() => void look()}>
          {t("Look again", "Cari lagi")}
        </button>
      </div>
      {listed && (
        <ul class="muted small booth-camera-notes" id="booth-camera-notes">
          {cameraNotes(listed).map((note, i) => (
            <li key={i}>{note}</li>
          ))}
        </ul>
      )}
      {problem && (
        <p class="booth-problem" id="booth-camera-problem">
          {problem}
        </p>
      )}
    </div>
  );
}

function messageOf(error: unknown): string {
  if (typeof error === "string") return error;
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === "string" ? message : String(error);
}

// Where a Drive event's guest photos go: the folder path as the back end
// reads it for this form, and the picker of Google's own page in the browser.
function DriveDestination({
  eventId,
  form,
  change,
}: {
  eventId: number | null;
  form: EventForm;
  change: (patch: Partial<EventForm>) => void;
}) {
  const [view, setView] = useState<BoothDriveView | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const [picking, setPicking] = useState(false);
  const drive = form.drive;
  const key = JSON.stringify(drive);
  useEffect(() => {
    let live = true;
    invoke("booth_drive_preview", { eventId, name: form.name, date: form.date, settings: drive }).then(
      (shown) => {
        if (!live) return;
        setView(shown);
        setProblem(null);
      },
      (error) => live && setProblem(messageOf(error)),
    );
    return () => {
      live = false;
    };
  }, [eventId, form.name, form.date, key]);
  const pickFolder = async () => {
    setPicking(true);
    setProblem(null);
    try {
      const picked = await invoke("booth_drive_pick_folder", { account: drive.account });
      const eventFolder = drive.place?.kind === "picked" ? (drive.place.eventFolder ?? true) : true;
      change({
        drive: {
          account: picked.account,
          place: { kind: "picked", id: picked.id, name: picked.name, link: picked.link, eventFolder },
        },
      });
    } catch (error) {
      setProblem(messageOf(error));
    } finally {
      setPicking(false);
    }
  };
  const place = drive.place;
  return (
    <div class="booth-drive" id="booth-drive">
      <div class="booth-path-line">
        <code class="booth-path" id="booth-drive-path">
          {view && view.path.length > 0 ? view.path.join(" › ") : t("Google Drive", "Google Drive")}
        </code>
        <button
          type="button"
          class="button tiny"
          id="booth-drive-pick"
          disabled={picking}
          onClick={() => void pickFolder()}
        >
          {picking ? t("Waiting for the browser…", "Menunggu browser…") : t("Choose in Drive…", "Pilih di Drive…")}
        </button>
        {place?.kind === "picked" && (
          <button
            type="button"
            class="button tiny"
            id="booth-drive-default"
            onClick={() => change({ drive: { ...drive, place: { kind: "default" } } })}
          >
            {t("Default folder", "Folder bawaan")}
          </button>
        )}
      </div>
      {place?.kind === "picked" && (
        <Check
          id="booth-drive-event-folder"
          checked={place.eventFolder ?? true}
          onChange={(on) => change({ drive: { ...drive, place: { ...place, eventFolder: on } } })}
          label={t("A folder for this event inside it", "Folder untuk acara ini di dalamnya")}
        />
      )}
      <p class="booth-drive-note" id="booth-drive-account">
        {view?.account
          ? t(
              `Account: ${view.account}. Next photo: ${view.nextPhoto}`,
              `Akun: ${view.account}. Foto berikutnya: ${view.nextPhoto}`,
            )
          : t(
              "No Google account chosen yet: the first pick chooses it.",
              "Belum ada akun Google: pilihan pertama menentukannya.",
            )}
      </p>
      {problem && (
        <p class="booth-problem" id="booth-drive-problem">
          {problem}
        </p>
      )}
    </div>
  );
}

export function EventDialog({ event, running = false, onDone, onClose }: Props) {
  useLanguage();
  useEscapeCloses(onClose);
  const [form, setForm] = useState<EventForm>(() => (event ? editEventForm(event) : newEventForm(today())));
  const [templates, setTemplates] = useState<BoothTemplateEntry[]>([]);
  const [base, setBase] = useState<string>("");
  const [problem, setProblem] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const nameField = useRef<HTMLInputElement>(null);

  useEffect(() => {
    nameField.current?.focus();
    invoke("booth_templates").then(setTemplates, (error) => setProblem(messageOf(error)));
    if (!event) invoke("booth_default_location").then(setBase, (error) => setProblem(messageOf(error)));
  }, []);

  const change = (patch: Partial<EventForm>) => setForm((now) => ({ ...now, ...patch }));

  // A picker's answer; a cancel (null) keeps what was there.
  const pick = async (command: "pick_booth_location" | "pick_hot_folder" | "pick_booth_logo") => {
    setProblem(null);
    try {
      const path = await invoke(command);
      if (path === null) return;
      if (command === "pick_booth_location") change({ location: path });
      else if (command === "pick_hot_folder") change({ hotFolder: path });
      else change({ logo: path });
    } catch (error) {
      setProblem(messageOf(error));
    }
  };

  const save = async () => {
    if (saving || running) return;
    setSaving(true);
    setProblem(null);
    try {
      const settings = formSettings(form);
      const done = event
        ? await invoke("update_booth_event", { eventId: event.id, name: form.name, date: form.date, settings })
        : await invoke("create_booth_event", { name: form.name, date: form.date, location: form.location, settings });
      onDone(done);
    } catch (error) {
      setProblem(messageOf(error));
    } finally {
      setSaving(false);
    }
  };

  const others = templates.filter((entry) => entry.template.id !== form.template);
  const known = templates.some((entry) => entry.template.id === form.template);
  // Guest choices whose template was deleted: the operator hears it here, not only in the log.
  const lost = lostChoices(
    form.choices,
    form.template,
    templates.length ? templates.map((entry) => entry.template.id) : null,
  );
  return (
    <FormDialog class="booth-dialog" id="booth-event-dialog" onOutside={onClose} onSubmit={() => void save()}>
      <h2>{event ? t("Edit the event", "Ubah acara") : t("New photobooth event", "Acara photobooth baru")}</h2>
      {running && (
        <p class="booth-note" id="booth-event-running" role="note">
          <Icon name="info" />{" "}
          {t(
            "The event is running: no change reaches it while it runs. Stop the event to change its settings.",
            "Acara sedang berjalan: tidak ada perubahan yang berlaku selama acara berjalan. Hentikan acara untuk mengubah pengaturannya.",
          )}
        </p>
      )}
      {/* A running event keeps its settings: the fields stay closed until it stops. */}
      <fieldset class="booth-plain" disabled={running}>
        <div class="booth-columns">
          <div class="booth-column">
            <TextField
              id="booth-name"
              label={t("Name", "Nama")}
              value={form.name}
              width="wide"
              inputRef={nameField}
              onInput={(value) => change({ name: value })}
            />
            <TextField
              id="booth-date"
              label={t("Date (YYYY-MM-DD)", "Tanggal (YYYY-MM-DD)")}
              value={form.date}
              width="narrow"
              onInput={(value) => change({ date: value })}
            />
            {event ? (
              <div class="booth-field">
                <span>{t("Event folder", "Folder acara")}</span>
                <code class="booth-path">{event.folder}</code>
              </div>
            ) : (
              <div class="booth-field">
                <span>{t("Event folders go in", "Folder acara disimpan di")}</span>
                <div class="booth-path-line">
                  <code class="booth-path" id="booth-location">
                    {form.location ?? base}
                  </code>
                  <button
                    type="button"
                    class="button tiny"
                    id="booth-location-change"
                    onClick={() => void pick("pick_booth_location")}
                  >
                    {t("Change…", "Ubah…")}
                  </button>
                </div>
              </div>
            )}
            <label class="booth-field">
              <span>{t("Template", "Template")}</span>
              <select
                id="booth-template"
                class="field wide"
                value={form.template}
                onChange={(e) => change({ template: e.currentTarget.value })}
              >
                {!known && <option value={form.template}>{form.template}</option>}
                {templates.map((entry) => (
                  <option key={entry.template.id} value={entry.template.id}>
                    {templateLabel(entry)}
                  </option>
                ))}
              </select>
            </label>
            <fieldset class="booth-choices" id="booth-choices">
              <legend>{t("Guests may also choose", "Tamu juga dapat memilih")}</legend>
              {others.map((entry) => (
                <Check
                  key={entry.template.id}
                  id={`booth-choice-${entry.template.id}`}
                  checked={form.choices.includes(entry.template.id)}
                  onChange={(on) =>
                    change({
                      choices: on
                        ? [...form.choices, entry.template.id]
                        : form.choices.filter((id) => id !== entry.template.id),
                    })
                  }
                  label={templateLabel(entry)}
                />
              ))}
              {lost && (
                <p class="booth-note" id="booth-choices-lost" role="note">
                  {lost}
                </p>
              )}
            </fieldset>
            <div class="booth-row">
              <NumberField
                id="booth-shots"
                label={t("Photos per session", "Foto per sesi")}
                from={1}
                to={MAX_SHOTS}
                value={form.shots}
                onChange={(value) => change({ shots: value })}
              />
              <NumberField
                id="booth-countdown"
                label={t("Countdown (seconds)", "Hitung mundur (detik)")}
                from={0}
                to={MAX_COUNTDOWN}
                value={form.countdown}
                onChange={(value) => change({ countdown: value })}
              />
            </div>
            <Check
              id="booth-blink"
              checked={form.blink}
              onChange={(on) => change({ blink: on })}
              label={t("Warn when someone blinked", "Beri peringatan bila ada yang berkedip")}
            />
            <Check
              id="booth-kiosk"
              checked={form.kiosk}
              onChange={(on) => change({ kiosk: on })}
              label={t(
                "Lock the guest screen as a kiosk (the operator PIN unlocks it)",
                "Kunci layar tamu sebagai kios (PIN operator membukanya)",
              )}
            />
          </div>
          <div class="booth-column">
            <fieldset class="booth-group">
              <legend>{t("Photos come from", "Foto berasal dari")}</legend>
              <div class="segmented" role="radiogroup">
                <SourceButton id="source-webcam" source="webcam" form={form} change={change}>
                  {t("The guest screen's camera", "Kamera layar tamu")}
                </SourceButton>
                <SourceButton id="source-hot" source="hotFolder" form={form} change={change}>
                  {t("A hot folder", "Hot folder")}
                </SourceButton>
                <SourceButton id="source-camera" source="camera" form={form} change={change}>
                  {t("A tethered camera", "Kamera tethered")}
                </SourceButton>
              </div>
              {form.source === "camera" && <CameraChoice form={form} change={change} />}
              {form.source === "webcam" && (
                <p class="muted small" id="booth-webcam">
                  {form.webcam.deviceLabel ?? form.webcam.deviceId ?? t("The system's camera", "Kamera sistem")}
                </p>
              )}
              {form.source === "hotFolder" && (
                <>
                  <div class="booth-path-line">
                    <code class="booth-path" id="booth-hot-folder">
                      {form.hotFolder || t("No folder chosen", "Belum ada folder")}
                    </code>
                    <button
                      type="button"
                      class="button tiny"
                      id="booth-hot-choose"
                      onClick={() => void pick("pick_hot_folder")}
                    >
                      {t("Choose…", "Pilih…")}
                    </button>
                  </div>
                  <TextField
                    id="booth-hot-timeout"
                    label={t("Wait for a photo (seconds)", "Tunggu foto (detik)")}
                    value={form.hotTimeout}
                    width="narrow"
                    numeric
                    onInput={(value) => change({ hotTimeout: value })}
                  />
                </>
              )}
            </fieldset>
            <fieldset class="booth-group">
              <legend>{t("Prints", "Cetak")}</legend>
              <div class="booth-row">
                <select
                  id="booth-output"
                  class="field"
                  value={form.output}
                  onChange={(e) => change({ output: e.currentTarget.value as EventForm["output"] })}
                >
                  <option value="save">{t("Save print files only", "Simpan file cetak saja")}</option>
                  <option value="print">{t("Print", "Cetak")}</option>
                </select>
                <NumberField
                  id="booth-copies"
                  label={t("Copies", "Salinan")}
                  from={1}
                  to={MAX_COPIES}
                  value={form.copies}
                  onChange={(value) => change({ copies: value })}
                />
              </div>
              {form.output === "print" && (
                <>
                  <TextField
                    id="booth-printer"
                    label={t("Printer", "Printer")}
                    value={form.printer}
                    width="wide"
                    list="booth-printer-list"
                    onInput={(value) => change({ printer: value })}
                  />
                  <PrinterChoices name={form.printer} onChoose={(name) => change({ printer: name })} />
                </>
              )}
            </fieldset>
            <fieldset class="booth-group">
              <legend>{t("Guest downloads", "Unduhan tamu")}</legend>
              <Check
                id="booth-download"
                checked={form.download}
                onChange={(on) => change({ download: on })}
                label={t("Guests download their photo by QR code", "Tamu mengunduh fotonya lewat kode QR")}
              />
              {form.download && (
                <>
                  <select
                    id="booth-via"
                    class="field wide"
                    value={form.via}
                    onChange={(e) => change({ via: e.currentTarget.value as EventForm["via"] })}
                  >
                    <option value="wifi">{t("Over this computer's Wi-Fi", "Lewat Wi-Fi komputer ini")}</option>
                    <option value="googleDrive">{t("Through Google Drive", "Lewat Google Drive")}</option>
                  </select>
                  {form.via === "googleDrive" && (
                    <DriveDestination eventId={event?.id ?? null} form={form} change={change} />
                  )}
                  <TextField
                    id="booth-wifi-name"
                    label={t("Wi-Fi name shown to guests", "Nama Wi-Fi yang ditampilkan ke tamu")}
                    value={form.wifiName}
                    width="wide"
                    onInput={(value) => change({ wifiName: value })}
                  />
                  <TextField
                    id="booth-wifi-password"
                    label={t("Wi-Fi password", "Kata sandi Wi-Fi")}
                    value={form.wifiPassword}
                    width="wide"
                    onInput={(value) => change({ wifiPassword: value })}
                  />
                </>
              )}
            </fieldset>
            <fieldset class="booth-group">
              <legend>{t("Logo (PNG)", "Logo (PNG)")}</legend>
              <div class="booth-path-line">
                <code class="booth-path" id="booth-logo">
                  {form.logo ?? t("No logo", "Tanpa logo")}
                </code>
                <button
                  type="button"
                  class="button tiny"
                  id="booth-logo-choose"
                  onClick={() => void pick("pick_booth_logo")}
                >
                  {t("Choose…", "Pilih…")}
                </button>
                {form.logo !== null && (
                  <button
                    type="button"
                    class="button tiny"
                    id="booth-logo-clear"
                    onClick={() => change({ logo: null })}
                  >
                    {t("Remove", "Hapus")}
                  </button>
                )}
              </div>
            </fieldset>
          </div>
        </div>
      </fieldset>
      {problem !== null && (
        <p class="booth-problem" id="booth-event-problem" role="alert">
          <Icon name="alert" /> {problem}
        </p>
      )}
      <div class="dialog-buttons">
        <button type="button" class="button" id="booth-event-cancel" onClick={onClose}>
          {t("Cancel", "Batal")}
        </button>
        <button type="submit" class="button primary" id="booth-event-save" disabled={saving || running}>
          {event ? t("Save", "Simpan") : t("Make the event", "Buat acara")}
        </button>
      </div>
    </FormDialog>
  );
}

// What an event's panels say of its guest choices deleted from the library
// (the event starts without them); null when none was, or the library is not
// read yet.
export function lostChoices(choices: string[], main: string, known: string[] | null): string | null {
  if (!known) return null;
  const others = choices.filter((id) => id !== main);
  const lost = others.filter((id) => !known.includes(id)).length;
  if (lost === 0) return null;
  const what =
    lost === 1
      ? t(
          "A guest choice of this event was deleted from the library",
          "Satu pilihan tamu acara ini telah dihapus dari pustaka",
        )
      : t(
          `${lost} guest choices of this event were deleted from the library`,
          `${lost} pilihan tamu acara ini telah dihapus dari pustaka`,
        );
  return others.length > lost
    ? `${what}: ${t("guests choose among the others.", "tamu memilih di antara pilihan lainnya.")}`
    : `${what}: ${t("guests get the event's template only.", "tamu hanya mendapat template acara.")}`;
}
