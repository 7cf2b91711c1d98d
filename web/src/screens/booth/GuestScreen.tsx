// The guest screen (the window labelled "booth"): a guest starts a session,
// chooses a layout when the event offers several, watches the countdown,
// is photographed, looks at the result with any closed eyes marked, takes
// photos again or accepts, and leaves with a QR code to download the photo.
// With the webcam as the capture source this screen is the camera: it takes
// each photo the booth asks for and sends the JPEG as the raw request body.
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
import { captureDue, guestButtons, guestKey, secondsLeft, thanksLink } from "../../logic/boothRun";
import { qrModules, qrPath } from "../../logic/galleries";
import { setLanguage, t } from "../../logic/i18n";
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

function QrCode({ url }: { url: string }) {
  const modules = useMemo(() => qrModules(url), [url]);
  const size = modules.length + 8;
  return (
    <svg
      class="guest-qr"
      id="guest-qr"
      data-url={url}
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

// The event's layouts drawn with its own name, date and logo.
function Choices({ state }: { state: BoothState }) {
  const [previews, setPreviews] = useState<Record<string, TemplatePreview>>({});
  const ids = state.choices.map((c) => c.id).join("\n");
  useEffect(() => {
    let stale = false;
    for (const choice of state.choices) {
      invoke("booth_choice_preview", { templateId: choice.id, maxEdge: 480 }).then(
        (preview) => !stale && setPreviews((all) => ({ ...all, [choice.id]: preview })),
        () => undefined, // the name alone still lets the guest choose
      );
    }
    return () => void (stale = true);
  }, [ids]);
  return (
    <div class="guest-choices" id="guest-choices" role="listbox" aria-label={t("Layouts", "Tata letak")}>
      {state.choices.map((choice, i) => (
        <button
          key={choice.id}
          class={`guest-choice${state.template?.id === choice.id ? " on" : ""}`}
          role="option"
          aria-selected={state.template?.id === choice.id}
          data-template={choice.id}
          onClick={() => send({ type: "choose", template: choice.id })}
        >
          {previews[choice.id] ? <img src={previews[choice.id].dataUrl} alt="" /> : <span class="guest-choice-blank" />}
          <span class="guest-choice-name">
            <kbd>{i + 1}</kbd> {choice.name}
          </span>
        </button>
      ))}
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

function Stage({ state, cameraProblem }: { state: BoothState; cameraProblem: string | null }) {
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
              <Choices state={state} />
            </>
          ) : (
            <p>{t("Press Start for your photos.", "Tekan Mulai untuk foto Anda.")}</p>
          )}
          {cameraProblem && <p class="guest-warning">{cameraProblem}</p>}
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
        <div class="guest-capture guest-flash" id="guest-capture">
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
          {link && (
            <>
              <QrCode url={link} />
              <p>{t("Scan the code to get your photo.", "Pindai kode untuk mengambil foto Anda.")}</p>
              {state.lan?.url && phase.drive === null && state.event?.settings.download.wifiName && (
                <p class="guest-small">
                  {t(
                    `Join the Wi-Fi “${state.event.settings.download.wifiName}” first.`,
                    `Sambungkan dulu ke Wi-Fi “${state.event.settings.download.wifiName}”.`,
                  )}
                </p>
              )}
            </>
          )}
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
    case "problem":
      return (
        <div class="guest-message" id="guest-problem">
          <h1>{t("Something went wrong", "Ada masalah")}</h1>
          <p>{phase.message}</p>
        </div>
      );
  }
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

  useDocumentKeys((e) => {
    if (!state || e.ctrlKey || e.metaKey || e.altKey) return;
    const action = guestKey(state, e.key);
    if (!action) return;
    e.preventDefault();
    send(action);
  });

  const buttons = state ? guestButtons(state) : [];
  const live = webcam && ["idle", "countdown", "capture"].includes(state?.phase.kind ?? "");
  return (
    <div class="guest-screen" id="guest-screen" data-phase={state?.phase.kind ?? ""}>
      {/* The camera stays open between photos so each one is taken at once. */}
      <video class={`guest-live${live ? " on" : ""}`} id="guest-live" ref={video} muted playsInline autoPlay />
      {state?.running && state.capture === "camera" && ["idle", "countdown"].includes(state.phase.kind) && <LiveView />}
      <div class="guest-stage">{state && <Stage state={state} cameraProblem={webcam ? problem : null} />}</div>
      {buttons.length > 0 && (
        <div class="guest-buttons">
          {buttons.map((b) => (
            <button
              key={b.id}
              id={b.id}
              class={`guest-button${b.primary ? " primary" : ""}`}
              onClick={() => send(b.action)}
            >
              {b.label}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
