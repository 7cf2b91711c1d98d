// The guest screen (the window labelled "booth"): a guest starts a session,
// chooses a layout when the event offers several, watches the countdown,
// is photographed, looks at the result with any closed eyes marked, takes
// photos again or accepts, and leaves with a QR code to download the photo.
// With the webcam as the capture source this screen is the camera: it takes
// each photo the booth asks for and sends the JPEG as the raw request body.
// The operator takes the screen down from its corner button or Ctrl+Shift+L:
// under the kiosk lock a PIN pad asks for the operator PIN first.
import "./guest.css";
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import {
  boothMedia,
  invoke,
  sendBoothFrame,
  type BoothAction,
  type BoothState,
  type TemplatePreview,
} from "../../bridge";
import {
  captureDue,
  choicePreviewEdge,
  choicePreviewKey,
  guestButtons,
  guestKey,
  guestWifi,
  pinPadKey,
  pinPadReady,
  problemLink,
  secondsLeft,
  thanksLink,
  wifiJoinCode,
} from "../../logic/boothRun";
import { qrModules, qrPath } from "../../logic/galleries";
import { language, setLanguage, t } from "../../logic/i18n";
import { keysFor, matches } from "../../logic/shortcuts";
import { useDocumentKeys, useLanguage } from "../../ui";
import { useBoothState } from "./useBooth";

function send(action: BoothAction) {
  invoke("booth_command", { action }).catch(() => {
    // The booth answers through its next state; a refusal here only means
    // the event stopped meanwhile, which the next state shows.
  });
}

// The camera the event names (or the first one) while the booth takes its
// photos from this screen.
function useCamera(wanted: boolean, deviceId: string | null) {
  const video = useRef<HTMLVideoElement>(null);
  const [problem, setProblem] = useState<string | null>(null);
  useEffect(() => {
    if (!wanted) return;
    let stream: MediaStream | null = null;
    let gone = false;
    const media = navigator.mediaDevices;
    if (!media?.getUserMedia) {
      setProblem(t("This screen cannot reach a camera.", "Layar ini tidak dapat menjangkau kamera."));
      return;
    }
    const open = (constraints: MediaStreamConstraints) => media.getUserMedia(constraints);
    const video_: MediaTrackConstraints = { width: { ideal: 1920 }, height: { ideal: 1080 } };
    open({ video: deviceId ? { ...video_, deviceId: { exact: deviceId } } : video_, audio: false })
      .catch(() => open({ video: true, audio: false })) // the remembered camera is gone: any camera
      .then((s) => {
        if (gone) return s.getTracks().forEach((track) => track.stop());
        stream = s;
        setProblem(null);
        if (video.current) {
          video.current.srcObject = s;
          void video.current.play().catch(() => undefined);
        }
      })
      .catch((error: unknown) =>
        setProblem(
          t(
            `The camera cannot be opened: ${error instanceof Error ? error.message : String(error)}`,
            `Kamera tidak dapat dibuka: ${error instanceof Error ? error.message : String(error)}`,
          ),
        ),
      );
    return () => {
      gone = true;
      stream?.getTracks().forEach((track) => track.stop());
    };
  }, [wanted, deviceId]);
  return { video, problem };
}

// One frame of the running video as a JPEG; waits a little for the first frame.
async function grab(video: HTMLVideoElement | null): Promise<Blob> {
  for (let waited = 0; video && video.videoWidth === 0 && waited < 3000; waited += 100) {
    await new Promise((done) => setTimeout(done, 100));
  }
  if (!video || video.videoWidth === 0) throw new Error("the camera shows no picture");
  const canvas = document.createElement("canvas");
  canvas.width = video.videoWidth;
  canvas.height = video.videoHeight;
  const context = canvas.getContext("2d");
  if (!context) throw new Error("no drawing surface");
  context.drawImage(video, 0, 0, canvas.width, canvas.height);
  return new Promise((done, fail) =>
    canvas.toBlob(
      (blob) => (blob ? done(blob) : fail(new Error("the photo could not be encoded"))),
      "image/jpeg",
      0.92,
    ),
  );
}

// A tethered camera's live view: the next frame is asked for once the last
// one has arrived, so a slow answer never piles requests up.
function LiveView() {
  const [counter, setCounter] = useState(1);
  const next = () => setTimeout(() => setCounter((n) => n + 1), 60);
  return (
    <img
      class="guest-live on"
      id="guest-camera-live"
      src={boothMedia.live(counter)}
      alt=""
      onLoad={next}
      onError={() => setTimeout(next, 1000)}
    />
  );
}

function QrCode({ text, id, label }: { text: string; id: string; label: string }) {
  const modules = useMemo(() => qrModules(text), [text]);
  const size = modules.length + 8;
  return (
    <svg
      class="guest-qr"
      id={id}
      data-url={id === "guest-qr" ? text : undefined}
      viewBox={`0 0 ${size} ${size}`}
      shape-rendering="crispEdges"
      role="img"
      aria-label={label}
    >
      <rect width={size} height={size} fill="#fff" />
      <path d={qrPath(modules)} fill="#000" />
    </svg>
  );
}

// The network guests join before the download code works: its name and
// password written out, and with a password the code a phone joins it by.
function WifiJoin({ state, corner = false }: { state: BoothState; corner?: boolean }) {
  const wifi = guestWifi(state);
  if (!wifi) return null;
  return (
    <figure class={`guest-code guest-wifi${corner ? " corner" : ""}`} id="guest-wifi">
      {wifi.password && (
        <QrCode
          text={wifiJoinCode(wifi.name, wifi.password)}
          id="guest-wifi-qr"
          label={t(`QR code to join the Wi-Fi “${wifi.name}”`, `Kode QR untuk masuk ke Wi-Fi “${wifi.name}”`)}
        />
      )}
      <figcaption>
        <span>{wifi.password ? t("Scan to join the Wi-Fi", "Pindai untuk masuk ke Wi-Fi") : t("Wi-Fi", "Wi-Fi")}</span>
        <span>
          {t("Network", "Jaringan")}: <strong id="guest-wifi-name">{wifi.name}</strong>
        </span>
        {wifi.password && (
          <span>
            {t("Password", "Kata sandi")}: <strong id="guest-wifi-password">{wifi.password}</strong>
          </span>
        )}
      </figcaption>
    </figure>
  );
}

// The session's download code beside the Wi-Fi it is reached through.
function DownloadCodes({ state, link }: { state: BoothState; link: string }) {
  const overWifi = !!state.lan?.url && link.startsWith(state.lan.url);
  return (
    <div class="guest-codes">
      {overWifi && <WifiJoin state={state} />}
      <figure class="guest-code">
        <QrCode text={link} id="guest-qr" label={t(`QR code of ${link}`, `Kode QR untuk ${link}`)} />
        <figcaption>{t("Scan the code to get your photo.", "Pindai kode untuk mengambil foto Anda.")}</figcaption>
      </figure>
    </div>
  );
}

// The event's layouts drawn with its own name, date and logo, at the size
// the screen shows them and in its language. Each is asked once for what it
// is drawn from, so a guest coming back to the choice sees them at once.
function useChoicePreviews(state: BoothState | null): Map<string, TemplatePreview> {
  const [drawn, setDrawn] = useState<Map<string, TemplatePreview>>(new Map());
  const asked = useRef(new Set<string>());
  const edge = choicePreviewEdge(window.innerWidth, window.innerHeight, window.devicePixelRatio);
  const lang = language();
  const wanted =
    state?.running && state.phase.kind === "idle"
      ? state.choices.map((choice) => ({ id: choice.id, key: choicePreviewKey(state, choice, lang, edge) }))
      : [];
  const keys = wanted.map((w) => w.key).join("\n");
  useEffect(() => {
    if (wanted.length === 0) return;
    const current = new Set(wanted.map((w) => w.key));
    // What the event no longer offers, or offers drawn otherwise, is let go.
    for (const key of asked.current) if (!current.has(key)) asked.current.delete(key);
    setDrawn((all) => {
      const kept = new Map([...all].filter(([key]) => current.has(key)));
      return kept.size === all.size ? all : kept;
    });
    for (const { id, key } of wanted) {
      if (asked.current.has(key)) continue;
      asked.current.add(key);
      invoke("booth_choice_preview", { templateId: id, maxEdge: edge }).then(
        (preview) => asked.current.has(key) && setDrawn((all) => new Map(all).set(key, preview)),
        () => asked.current.delete(key), // the name alone still lets the guest choose; asked again next time
      );
    }
  }, [keys]);
  const byChoice = new Map<string, TemplatePreview>();
  for (const { id, key } of wanted) {
    const preview = drawn.get(key);
    if (preview) byChoice.set(id, preview);
  }
  return byChoice;
}

function Choices({ state, previews }: { state: BoothState; previews: Map<string, TemplatePreview> }) {
  return (
    <div class="guest-choices" id="guest-choices" role="listbox" aria-label={t("Layouts", "Tata letak")}>
      {state.choices.map((choice, i) => {
        const preview = previews.get(choice.id);
        return (
          <button
            key={choice.id}
            class={`guest-choice${state.template?.id === choice.id ? " on" : ""}`}
            role="option"
            aria-selected={state.template?.id === choice.id}
            data-template={choice.id}
            onClick={() => send({ type: "choose", template: choice.id })}
          >
            {preview ? <img src={preview.dataUrl} alt="" /> : <span class="guest-choice-blank" />}
            <span class="guest-choice-name">
              <kbd>{i + 1}</kbd> {choice.name}
            </span>
          </button>
        );
      })}
    </div>
  );
}

// The way out for the operator. Under the kiosk lock the pad asks for the
// operator PIN (or the recovery code) and the booth checks it; without the
// lock it only asks whether to close, so a guest's stray tap does nothing.
// After five wrong PINs the booth refuses every PIN for a while: the pad
// counts down what is left and takes no digits until then.
function useLockOut(locked: boolean) {
  const [until, setUntil] = useState<number | null>(null);
  const [now, setNow] = useState(Date.now());
  const ask = () =>
    invoke("booth_pin_wait").then(
      (ms) => setUntil(ms > 0 ? Date.now() + ms : null),
      () => undefined, // the next try asks the booth itself
    );
  useEffect(() => {
    if (locked) void ask();
  }, [locked]);
  useEffect(() => {
    if (until === null) return;
    setNow(Date.now());
    const timer = setInterval(() => {
      const at = Date.now();
      setNow(at);
      if (at >= until) setUntil(null);
    }, 250);
    return () => clearInterval(timer);
  }, [until]);
  const seconds = until === null ? 0 : secondsLeft(until, now);
  return { waiting: seconds > 0, seconds, ask };
}

function PinPad({ locked, onClose }: { locked: boolean; onClose: () => void }) {
  const [typed, setTyped] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const busyNow = useRef(false);
  const lockOut = useLockOut(locked);
  const waiting = locked && lockOut.waiting;
  useEffect(() => {
    if (!waiting) setError(null); // the wait is over: the pad is as new
  }, [waiting]);

  const leave = async () => {
    if (busyNow.current || (locked && !pinPadReady(typed))) return;
    busyNow.current = true;
    setBusy(true);
    setError(null);
    try {
      // On success the booth closes this window; the pad goes with it.
      await invoke("close_guest_screen", { pin: locked ? typed : null });
    } catch (reason) {
      setError(reason instanceof Error ? reason.message : String(reason));
      setTyped("");
      if (locked) await lockOut.ask();
    } finally {
      busyNow.current = false;
      setBusy(false);
    }
  };
  const press = (key: string) => {
    if (busyNow.current) return;
    if (waiting && key !== "Escape") return;
    if (!locked) {
      if (key === "Enter") void leave();
      else if (key === "Escape") onClose();
      return;
    }
    const step = pinPadKey(typed, key);
    if (!step) return;
    if (step.kind === "typed") {
      setTyped(step.typed);
      setError(null);
    } else if (step.kind === "try") void leave();
    else onClose();
  };

  // The pad has every key while it is up: a digit must not choose a layout.
  useDocumentKeys((e) => {
    e.preventDefault();
    e.stopImmediatePropagation();
    if (!e.ctrlKey && !e.metaKey && !e.altKey) press(e.key);
  }, true);

  const shownError = waiting
    ? t(
        `Too many wrong PINs. Wait ${lockOut.seconds} seconds and try again.`,
        `Terlalu banyak PIN yang salah. Tunggu ${lockOut.seconds} detik lalu coba lagi.`,
      )
    : error;
  const digit = (d: string) => (
    <button
      key={d}
      type="button"
      class="guest-pin-key"
      data-key={d}
      tabIndex={-1}
      disabled={busy || waiting}
      onClick={() => press(d)}
    >
      {d}
    </button>
  );
  return (
    <div class="guest-pin-scrim" id="guest-pin" data-locked={locked ? "1" : "0"}>
      <div
        class="guest-pin"
        role="dialog"
        aria-modal="true"
        aria-labelledby="guest-pin-title"
        aria-describedby="guest-pin-prompt"
      >
        <h2 id="guest-pin-title">
          {locked
            ? t("Leave the guest screen", "Keluar dari layar tamu")
            : t("Close the guest screen?", "Tutup layar tamu?")}
        </h2>
        <p id="guest-pin-prompt">
          {locked
            ? t("Enter the operator PIN or the recovery code.", "Masukkan PIN operator atau kode pemulihan.")
            : t("The kiosk lock is off: no PIN is needed.", "Kunci kiosk tidak aktif: PIN tidak diperlukan.")}
        </p>
        {locked && (
          <>
            <div
              class="guest-pin-dots"
              id="guest-pin-dots"
              data-length={typed.length}
              aria-label={t(`${typed.length} digits typed`, `${typed.length} angka diketik`)}
            >
              {typed.length === 0 ? (
                <span class="guest-pin-empty">{t("No digits yet", "Belum ada angka")}</span>
              ) : (
                Array.from(typed, (_, i) => <span key={i} class="guest-pin-dot" />)
              )}
            </div>
            <div class="guest-pin-keys">
              {["1", "2", "3", "4", "5", "6", "7", "8", "9"].map(digit)}
              <button
                type="button"
                class="guest-pin-key small"
                id="guest-pin-back"
                data-key="Backspace"
                tabIndex={-1}
                disabled={busy || waiting || typed.length === 0}
                onClick={() => press("Backspace")}
              >
                {t("Delete", "Hapus")}
              </button>
              {digit("0")}
              <button
                type="button"
                class="guest-pin-key small primary"
                id="guest-pin-ok"
                data-key="Enter"
                tabIndex={-1}
                disabled={busy || waiting || !pinPadReady(typed)}
                onClick={() => press("Enter")}
              >
                {t("Unlock", "Buka")}
              </button>
            </div>
          </>
        )}
        <p
          class="guest-pin-error"
          id="guest-pin-error"
          role="alert"
          hidden={!shownError}
          data-wait={waiting ? lockOut.seconds : undefined}
        >
          {shownError ?? ""}
        </p>
        <div class="guest-pin-buttons">
          <button
            type="button"
            class="guest-button"
            id="guest-pin-cancel"
            tabIndex={-1}
            onClick={() => press("Escape")}
          >
            {t("Cancel", "Batal")}
          </button>
          {!locked && (
            <button
              type="button"
              class="guest-button primary"
              id="guest-pin-close"
              tabIndex={-1}
              disabled={busy}
              onClick={() => press("Enter")}
            >
              {t("Close the guest screen", "Tutup layar tamu")}
            </button>
          )}
        </div>
      </div>
    </div>
  );
}

function Review({ state }: { state: BoothState }) {
  const phase = state.phase;
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, []);
  if (phase.kind !== "review" || !state.event) return null;
  const uuid = state.event.uuid;
  const shots = state.session?.shots ?? [];
  const blinked = new Set(phase.blinked);
  return (
    <div class="guest-review" id="guest-review">
      <img class="guest-composite" id="guest-composite" src={boothMedia.photo(uuid, phase.media)} alt="" />
      <div class="guest-review-side">
        {blinked.size > 0 && (
          <p class="guest-blink-note" id="guest-blink-note">
            {t("Someone may have blinked in a marked photo.", "Sepertinya ada yang berkedip di foto yang ditandai.")}
          </p>
        )}
        <ul class="guest-shots" id="guest-shots">
          {shots.map((s) => (
            <li key={s.shot} class={`guest-shot${blinked.has(s.shot) ? " blinked" : ""}`} data-shot={s.shot}>
              <img src={boothMedia.photo(uuid, s.media)} alt="" />
              {blinked.has(s.shot) && <span class="guest-blink-mark">{t("Eyes closed?", "Mata terpejam?")}</span>}
              {phase.retakesLeft > 0 && (
                <button
                  class="guest-retake-one"
                  data-shot={s.shot}
                  onClick={() => send({ type: "retake", shot: s.shot })}
                >
                  <kbd>{s.shot}</kbd> {t("Take again", "Foto ulang")}
                </button>
              )}
            </li>
          ))}
        </ul>
        <p class="guest-small">
          {phase.retakesLeft > 0
            ? t(
                `${phase.retakesLeft} more tries · ${secondsLeft(phase.endsAt, now)} s`,
                `${phase.retakesLeft} kesempatan lagi · ${secondsLeft(phase.endsAt, now)} dtk`,
              )
            : `${secondsLeft(phase.endsAt, now)} ${t("s", "dtk")}`}
        </p>
      </div>
    </div>
  );
}

function Stage({
  state,
  cameraProblem,
  previews,
  printFollows,
}: {
  state: BoothState;
  cameraProblem: string | null;
  previews: Map<string, TemplatePreview>;
  printFollows: boolean; // the printer refused this guest's print: it comes later
}) {
  const phase = state.phase;
  if (!state.running)
    return (
      <div class="guest-message">
        <h1>{t("The photobooth opens soon", "Photobooth segera dibuka")}</h1>
      </div>
    );
  const uuid = state.event?.uuid ?? "";
  switch (phase.kind) {
    case "idle":
      return (
        <div class="guest-message">
          <h1 id="guest-title">{state.event?.name ?? ""}</h1>
          {state.choices.length > 0 ? (
            <>
              <p>{t("Choose a layout, then start.", "Pilih tata letak, lalu mulai.")}</p>
              <Choices state={state} previews={previews} />
            </>
          ) : (
            <p>{t("Press Start for your photos.", "Tekan Mulai untuk foto Anda.")}</p>
          )}
          {cameraProblem && <p class="guest-warning">{cameraProblem}</p>}
          <WifiJoin state={state} corner />
        </div>
      );
    case "countdown":
      return (
        <div class="guest-countdown" id="guest-countdown" data-seconds={phase.seconds}>
          <span class="guest-count">{phase.seconds}</span>
          <span class="guest-small">
            {t(`Photo ${phase.shot} of ${phase.of}`, `Foto ${phase.shot} dari ${phase.of}`)}
          </span>
        </div>
      );
    case "capture":
      return (
        <div class="guest-capture" id="guest-capture">
          {/* The flash lights the whole screen, as a camera's flash would. */}
          <div class="guest-flash" id="guest-flash" />
          <span class="guest-count">{t("Smile!", "Senyum!")}</span>
        </div>
      );
    case "shot":
      return (
        <div class="guest-shot-view" id="guest-shot-view">
          <img src={boothMedia.photo(uuid, phase.media)} alt="" />
          <span class="guest-small">
            {t(`Photo ${phase.shot} of ${phase.of}`, `Foto ${phase.shot} dari ${phase.of}`)}
          </span>
        </div>
      );
    case "processing":
      return (
        <div class="guest-message" id="guest-processing">
          <h1>{t("Making your photo…", "Membuat foto Anda…")}</h1>
        </div>
      );
    case "review":
      return <Review state={state} />;
    case "output":
      return (
        <div class="guest-message" id="guest-output">
          <h1>{phase.print ? t("Printing your photo…", "Mencetak foto Anda…") : t("Saving…", "Menyimpan…")}</h1>
        </div>
      );
    case "thanks": {
      const link = thanksLink(state);
      return (
        <div class="guest-thanks" id="guest-thanks">
          <h1>{t("Thank you!", "Terima kasih!")}</h1>
          {phase.printed && <p id="guest-printed">{t("Your print is on its way.", "Cetakan Anda sedang dibuat.")}</p>}
          {printFollows && (
            <p id="guest-print-follows">
              {t("Your photos are saved. Your print will follow.", "Foto Anda sudah tersimpan. Cetakannya menyusul.")}
            </p>
          )}
          {link && <DownloadCodes state={state} link={link} />}
          {phase.drive?.kind === "uploading" && (
            <p id="guest-uploading">
              {t(
                `Preparing your download… ${phase.drive.percent}%`,
                `Menyiapkan unduhan Anda… ${phase.drive.percent}%`,
              )}
            </p>
          )}
          {phase.drive?.kind === "failed" && <p class="guest-warning">{phase.drive.message}</p>}
        </div>
      );
    }
    case "problem": {
      // The spooler's own words are the operator's; the guest hears that the
      // photos are safe and the print comes later.
      const link = problemLink(state);
      return (
        <div class="guest-message guest-thanks" id="guest-problem" data-printer={phase.printer ? "1" : "0"}>
          {phase.printer ? (
            <>
              <h1>{t("Your photos are saved", "Foto Anda sudah tersimpan")}</h1>
              <p id="guest-print-follows">
                {t(
                  "The printer needs a moment. Your print will follow.",
                  "Printer perlu waktu sebentar. Cetakannya menyusul.",
                )}
              </p>
            </>
          ) : (
            <>
              <h1>{t("Something went wrong", "Ada masalah")}</h1>
              <p>{phase.message}</p>
            </>
          )}
          {link && <DownloadCodes state={state} link={link} />}
        </div>
      );
    }
  }
}

// After a problem the guest closed, a session whose photo was made still ends
// on its thanks screen with the download code, while the booth is already
// waiting for the next guest. It lasts as long as a download thanks screen.
const KEPT_THANKS_MS = 60_000;

interface KeptThanks {
  token: string;
  printFollows: boolean;
}

// The state the guest screen shows: the booth's own, or its thanks screen for
// a session closed on a problem.
function shownState(state: BoothState, kept: KeptThanks | null): BoothState {
  if (!kept || !state.running || state.phase.kind !== "idle") return state;
  return { ...state, phase: { kind: "thanks", printed: false, token: kept.token, drive: null } };
}

export function GuestScreen() {
  useLanguage();
  const state = useBoothState();
  const answered = useRef(new Set<number>());
  const source = state?.event?.settings.source;
  const webcam = !!state?.running && state.capture === "webcam";
  const { video, problem } = useCamera(webcam, source?.kind === "webcam" ? source.deviceId : null);

  useEffect(() => {
    invoke("get_preferences").then(
      (p) => setLanguage(p.language === "system" ? (navigator.language.startsWith("id") ? "id" : "en") : p.language),
      () => undefined,
    );
  }, []);

  // Each capture request is answered once: with the photo, or with why not.
  const due = state ? captureDue(state, answered.current) : null;
  useEffect(() => {
    if (due === null) return;
    answered.current.add(due);
    grab(video.current)
      .then((jpeg) => sendBoothFrame(due, jpeg))
      .catch((error: unknown) =>
        send({
          type: "frameFailed",
          request: due,
          reason: error instanceof Error ? error.message : String(error),
        }),
      );
  }, [due]);

  const [leaving, setLeaving] = useState(false);
  const previews = useChoicePreviews(state);
  const [kept, setKept] = useState<KeptThanks | null>(null);
  const phaseKind = state?.phase.kind ?? "";
  useEffect(() => {
    // A new session, or the event gone: the old code is no longer this guest's.
    if (kept && (!state?.running || (phaseKind !== "idle" && phaseKind !== "problem"))) setKept(null);
  }, [phaseKind, state?.running]);
  useEffect(() => {
    if (!kept) return;
    const timer = setTimeout(() => setKept(null), KEPT_THANKS_MS);
    return () => clearTimeout(timer);
  }, [kept]);
  const shown = state ? shownState(state, kept) : null;
  const act = (action: BoothAction) => {
    if (!state || !shown) return;
    if (shown !== state && action.type === "dismiss") return setKept(null); // the next guest
    const phase = state.phase;
    if (phase.kind === "problem" && action.type === "dismiss" && phase.token && problemLink(state)) {
      setKept({ token: phase.token, printFollows: phase.printer });
    }
    send(action);
  };

  useDocumentKeys((e) => {
    if (leaving) return; // the PIN pad has the keys
    if (matches(e, keysFor("guest", "Leave the guest screen…"))) {
      e.preventDefault();
      setLeaving(true);
      return;
    }
    if (!shown || e.ctrlKey || e.metaKey || e.altKey) return;
    const action = guestKey(shown, e.key);
    if (!action) return;
    e.preventDefault();
    act(action);
  });

  const buttons = shown ? guestButtons(shown) : [];
  const live = webcam && ["idle", "countdown", "capture"].includes(shown?.phase.kind ?? "");
  return (
    <div
      class="guest-screen"
      id="guest-screen"
      data-phase={shown?.phase.kind ?? ""}
      data-kept={shown !== state ? "1" : undefined}
    >
      {/* The camera stays open between photos so each one is taken at once. */}
      <video class={`guest-live${live ? " on" : ""}`} id="guest-live" ref={video} muted playsInline autoPlay />
      {shown?.running && shown.capture === "camera" && ["idle", "countdown"].includes(shown.phase.kind) && <LiveView />}
      <div class="guest-stage">
        {shown && (
          <Stage
            state={shown}
            cameraProblem={webcam ? problem : null}
            previews={previews}
            printFollows={shown !== state && !!kept?.printFollows}
          />
        )}
      </div>
      {buttons.length > 0 && (
        <div class="guest-buttons">
          {buttons.map((b) => (
            <button
              key={b.id}
              id={b.id}
              class={`guest-button${b.primary ? " primary" : ""}`}
              onClick={() => act(b.action)}
            >
              {b.label}
            </button>
          ))}
        </div>
      )}
      <button
        class="guest-leave"
        id="guest-leave"
        tabIndex={-1}
        aria-label={t("Leave the guest screen", "Keluar dari layar tamu")}
        title={t("Leave the guest screen", "Keluar dari layar tamu")}
        onClick={() => setLeaving(true)}
      >
        <svg viewBox="0 0 24 24" width="22" height="22" aria-hidden="true" fill="none" stroke="currentColor">
          <path d="M6 11h12v9H6zM8.5 11V8a3.5 3.5 0 017 0v3" stroke-width="1.8" stroke-linejoin="round" />
        </svg>
      </button>
      {/* Until the booth has said otherwise the screen counts as locked: an empty try would count as a wrong PIN. */}
      {leaving && <PinPad locked={state?.kioskLocked ?? true} onClose={() => setLeaving(false)} />}
    </div>
  );
}
