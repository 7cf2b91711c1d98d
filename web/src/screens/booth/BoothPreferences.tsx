// The booth's preferences: the operator PIN that guards the operator panel
// and the kiosk lock, its recovery code, and the camera the booth remembers
// for the next event. A new PIN or a new recovery code shows the code once:
// it is not kept anywhere the window can read again.
import { useEffect, useRef, useState } from "preact/hooks";
import { invoke, type BoothPreferences } from "../../bridge";
import { t } from "../../logic/i18n";
import { FormDialog, Icon, notify, useEscapeCloses, useLanguage } from "../../ui";

function messageOf(error: unknown): string {
  if (typeof error === "string") return error;
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === "string" ? message : String(error);
}

export function BoothPreferencesDialog({ onClose }: { onClose: () => void }) {
  useLanguage();
  useEscapeCloses(onClose);
  const [prefs, setPrefs] = useState<BoothPreferences | null>(null);
  const [pin, setPin] = useState("");
  const [code, setCode] = useState<string | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const pinField = useRef<HTMLInputElement>(null);
  const done = useRef<HTMLButtonElement>(null);

  const load = () => invoke("booth_preferences").then(setPrefs, (error) => setProblem(messageOf(error)));
  useEffect(() => {
    void load();
    pinField.current?.focus();
  }, []);
  useEffect(() => {
    if (code !== null) done.current?.focus();
  }, [code]);

  const run = async (work: () => Promise<string>) => {
    if (busy) return;
    setBusy(true);
    setProblem(null);
    try {
      setCode(await work());
      setPin("");
      await load();
    } catch (error) {
      setProblem(messageOf(error));
    } finally {
      setBusy(false);
    }
  };
  const setNewPin = () => run(() => invoke("set_booth_pin", { pin }));
  const newCode = () => run(() => invoke("new_booth_recovery_code", {}));
  const forgetCamera = async () => {
    setProblem(null);
    try {
      await invoke("remember_booth_device", { deviceId: null, deviceLabel: null });
      notify(t("The camera is forgotten", "Kamera dilupakan"));
      await load();
    } catch (error) {
      setProblem(messageOf(error));
    }
  };

  const camera = prefs?.deviceLabel ?? prefs?.deviceId ?? null;
  return (
    <FormDialog
      class="booth-prefs-dialog"
      id="booth-prefs-dialog"
      onOutside={onClose}
      onSubmit={() => (code !== null ? setCode(null) : void setNewPin())}
    >
      <h2>{t("Booth preferences", "Preferensi booth")}</h2>
      {code !== null ? (
        <div class="booth-recovery" id="booth-recovery">
          <p>
            {t(
              "Write down this recovery code and keep it away from the booth. It unlocks the booth if the PIN is forgotten, and it is shown only now.",
              "Catat kode pemulihan ini dan simpan jauh dari booth. Kode ini membuka booth bila PIN terlupa, dan hanya ditampilkan sekarang.",
            )}
          </p>
          <code class="booth-code" id="booth-recovery-code">
            {code}
          </code>
          <div class="dialog-buttons">
            <button type="submit" class="button primary" id="booth-recovery-done" ref={done}>
              {t("I wrote it down", "Sudah saya catat")}
            </button>
          </div>
        </div>
      ) : (
        <>
          <h3>{t("Operator PIN", "PIN operator")}</h3>
          <p id="booth-pin-state">
            {prefs === null
              ? t("Loading…", "Memuat…")
              : prefs.hasPin
                ? t(
                    "A PIN guards the operator panel and the kiosk lock.",
                    "PIN melindungi panel operator dan kunci kios.",
                  )
                : t(
                    "No PIN is set: anyone at the booth can leave it.",
                    "Belum ada PIN: siapa pun di booth dapat keluar.",
                  )}
          </p>
          <label class="booth-field">
            <span>
              {prefs?.hasPin
                ? t("New PIN (4 to 8 digits; 6 to 8 are safer)", "PIN baru (4 sampai 8 angka; 6 sampai 8 lebih aman)")
                : t("PIN (4 to 8 digits; 6 to 8 are safer)", "PIN (4 sampai 8 angka; 6 sampai 8 lebih aman)")}
            </span>
            <input
              ref={pinField}
              id="booth-pin"
              class="field narrow"
              type="password"
              inputMode="numeric"
              autoComplete="off"
              value={pin}
              onInput={(e) => setPin(e.currentTarget.value)}
            />
          </label>
          <div class="booth-row">
            <button type="submit" class="button primary" id="booth-pin-set" disabled={busy}>
              {prefs?.hasPin ? t("Change the PIN", "Ganti PIN") : t("Set the PIN", "Pasang PIN")}
            </button>
            {prefs?.hasPin && (
              <button
                type="button"
                class="button"
                id="booth-new-recovery"
                disabled={busy}
                onClick={() => void newCode()}
              >
                {t("New recovery code", "Kode pemulihan baru")}
              </button>
            )}
          </div>
          <h3>{t("Camera", "Kamera")}</h3>
          <div class="booth-path-line">
            <span id="booth-camera">{camera ?? t("No camera remembered", "Tidak ada kamera yang diingat")}</span>
            {camera !== null && (
              <button type="button" class="button tiny" id="booth-forget-camera" onClick={() => void forgetCamera()}>
                {t("Forget", "Lupakan")}
              </button>
            )}
          </div>
          {problem !== null && (
            <p class="booth-problem" id="booth-prefs-problem" role="alert">
              <Icon name="alert" /> {problem}
            </p>
          )}
          <div class="dialog-buttons">
            <button type="button" class="button" id="booth-prefs-close" onClick={onClose}>
              {t("Close", "Tutup")}
            </button>
          </div>
        </>
      )}
    </FormDialog>
  );
}
