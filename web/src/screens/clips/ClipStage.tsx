// A clip in the loupe: it plays from the loopback route, the scrub strip
// shows the frame under the pointer at once (one picture of all the frames,
// moved into place), the sound outline lies under it, and the in and out
// marks, the poster, the camera's log look and the export of the marked part
// are a click or a key away.
import "./clips.css";
import { useEffect, useRef, useState } from "preact/hooks";
import { invoke, media, type LogProfile, type PhotoCard, type VideoInfo } from "../../bridge";
import {
  clipTime,
  type Marks,
  marksText,
  placeMark,
  PROFILES,
  scrubIndex,
  scrubTimeMs,
  stripPosition,
  waveformBars,
} from "../../logic/clips";
import { t } from "../../logic/i18n";
import { keysFor, matches } from "../../logic/shortcuts";
import { notify, showError, useLanguage } from "../../ui";

const BARS = 300;

interface Props {
  projectUuid: string;
  card: PhotoCard;
}

export function ClipStage({ projectUuid, card }: Props) {
  useLanguage();
  const video = useRef<HTMLVideoElement>(null);
  const [info, setInfo] = useState<VideoInfo | null>(null);
  const [marks, setMarks] = useState<Marks>({ inMs: null, outMs: null });
  const [now, setNow] = useState(0);
  const [playing, setPlaying] = useState(false);
  const [hover, setHover] = useState<number | null>(null);
  const [bars, setBars] = useState<number[] | null>(null);
  const [failed, setFailed] = useState<string | null>(null);
  const [exporting, setExporting] = useState(false);
  const opened = useRef(performance.now());
  const durationMs = info?.durationMs ?? card.durationMs ?? 0;
  const frames = card.scrubFrames;
  const src = media.video(projectUuid, card.id);

  useEffect(() => {
    let stale = false;
    opened.current = performance.now();
    setInfo(null);
    setBars(null);
    setFailed(null);
    invoke("video_info", { photoId: card.id }).then((i) => {
      if (stale) return;
      setInfo(i);
      setMarks({ inMs: i.markInMs, outMs: i.markOutMs });
    }, showError);
    fetch(media.waveform(projectUuid, card.id))
      .then((r) => (r.ok ? r.arrayBuffer() : Promise.reject(new Error(String(r.status)))))
      .then((b) => !stale && setBars(waveformBars(new Uint8Array(b), BARS)))
      .catch(() => !stale && setBars([]));
    return () => void (stale = true);
  }, [card.id]);

  // Plays as it opens; a refused start with sound is tried again muted.
  useEffect(() => {
    const v = video.current;
    if (!v || !src) return;
    v.play().catch(() => {
      v.muted = true;
      v.play().catch(() => undefined);
    });
  }, [src]);

  const seek = (ms: number) => {
    const v = video.current;
    if (v) v.currentTime = Math.max(0, Math.min(durationMs, ms)) / 1000;
  };
  const toggle = () => {
    const v = video.current;
    if (!v) return;
    if (v.paused) void v.play().catch(() => undefined);
    else v.pause();
  };
  const mark = async (which: "in" | "out") => {
    const next = placeMark(marks, which, (video.current?.currentTime ?? 0) * 1000, durationMs);
    try {
      await invoke("set_video_marks", {
        photoId: card.id,
        ...(next.inMs !== null ? { markInMs: next.inMs } : {}),
        ...(next.outMs !== null ? { markOutMs: next.outMs } : {}),
      });
      setMarks(next);
    } catch (e) {
      showError(e);
    }
  };
  const clearMarks = async () => {
    try {
      await invoke("set_video_marks", { photoId: card.id });
      setMarks({ inMs: null, outMs: null });
    } catch (e) {
      showError(e);
    }
  };
  const poster = async () => {
    const ms = Math.round((video.current?.currentTime ?? 0) * 1000);
    try {
      await invoke("set_video_poster", { photoId: card.id, ms });
      notify(t(`The poster is the frame at ${clipTime(ms, true)}`, `Poster adalah bingkai pada ${clipTime(ms, true)}`));
    } catch (e) {
      showError(e);
    }
  };
  const look = async (value: string) => {
    try {
      await invoke("set_video_look", {
        photoIds: [card.id],
        ...(value ? { profile: value as LogProfile } : {}),
        remember: false,
      });
      setInfo(await invoke("video_info", { photoId: card.id }));
    } catch (e) {
      showError(e);
    }
  };
  const exportPart = async () => {
    if (exporting) return;
    setExporting(true);
    try {
      const written = await invoke("export_video_range", { photoId: card.id });
      if (written) notify(t(`Saved ${written}`, `Disimpan ${written}`));
    } catch (e) {
      showError(e);
    } finally {
      setExporting(false);
    }
  };

  // The clip's keys go before the loupe's (capture), which would take Space and the arrows.
  const keys = useRef((_: KeyboardEvent): boolean => false);
  keys.current = (e: KeyboardEvent) => {
    const key = (en: string) => matches(e, keysFor("clip", en));
    if (key("Play or pause")) toggle();
    else if (key("Back 1 s")) seek((video.current?.currentTime ?? 0) * 1000 - 1000);
    else if (key("Forward 1 s")) seek((video.current?.currentTime ?? 0) * 1000 + 1000);
    else if (key("Mark in")) void mark("in");
    else if (key("Mark out")) void mark("out");
    else if (key("Clear the marks")) void clearMarks();
    else if (key("Make this frame the poster")) void poster();
    else if (key("Export the marked part…")) void exportPart();
    else return false;
    return true;
  };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const el = document.activeElement as HTMLElement | null;
      if (document.querySelector(".scrim") || el?.tagName === "INPUT" || el?.tagName === "SELECT") return;
      if (keys.current(e)) {
        e.preventDefault();
        e.stopImmediatePropagation();
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);

  const strip = frames > 0 ? media.scrub(projectUuid, card.id, card.thumbRev) : null;
  // Where the pointer is along an element, whatever child it is over.
  const along = (e: MouseEvent) => {
    const box = (e.currentTarget as HTMLElement).getBoundingClientRect();
    return [e.clientX - box.left, box.width] as const;
  };
  const percent = (ms: number | null) => (ms === null || durationMs <= 0 ? null : (ms / durationMs) * 100);
  const inAt = percent(marks.inMs);
  const outAt = percent(marks.outMs);

  return (
    <div
      class="clip-stage"
      id="clip-stage"
      data-playing={playing ? "1" : "0"}
      // The loupe's stage pans and zooms pictures; a clip keeps its own clicks.
      onMouseDown={(e) => e.stopPropagation()}
      onDblClick={(e) => e.stopPropagation()}
    >
      {src ? (
        <video
          ref={video}
          id="clip-video"
          src={src}
          poster={card.thumbState === "done" ? media.preview(projectUuid, card.id, card.thumbRev) : undefined}
          preload="auto"
          onPlaying={(e) => {
            setPlaying(true);
            const el = e.currentTarget;
            if (!el.dataset.startedMs) el.dataset.startedMs = String(Math.round(performance.now() - opened.current));
          }}
          onPause={() => setPlaying(false)}
          onEnded={() => setPlaying(false)}
          onTimeUpdate={(e) => setNow(e.currentTarget.currentTime * 1000)}
          onError={() => setFailed(t("This clip cannot be played here.", "Klip ini tidak dapat diputar di sini."))}
          onClick={toggle}
        />
      ) : (
        <p class="placeholder">{t("Clips cannot play in this window.", "Klip tidak dapat diputar di jendela ini.")}</p>
      )}
      {failed && <p class="form-error">{failed}</p>}

      <div
        class="clip-timeline"
        id="clip-timeline"
        onMouseMove={(e) => setHover(scrubIndex(...along(e), frames))}
        onMouseLeave={() => setHover(null)}
        onClick={(e) => {
          const [x, width] = along(e);
          seek((x / width) * durationMs);
        }}
      >
        {strip && hover !== null && (
          <div
            class="clip-scrub"
            id="clip-scrub"
            data-frame={hover}
            style={{
              left: `${((hover + 0.5) / frames) * 100}%`,
              backgroundImage: `url("${strip}")`,
              backgroundSize: `${frames * 100}% 100%`,
              backgroundPosition: stripPosition(hover, frames),
            }}
          >
            <span>{clipTime(scrubTimeMs(hover, frames, durationMs))}</span>
          </div>
        )}
        <div class="clip-wave" id="clip-waveform" data-bars={bars?.length ?? ""}>
          {bars?.map((h, i) => (
            <span key={i} style={{ height: `${Math.max(2, h * 100)}%` }} />
          ))}
          {bars?.length === 0 && <em class="small muted">{t("No sound", "Tanpa suara")}</em>}
        </div>
        {inAt !== null && <div class="clip-mark in" style={{ left: `${inAt}%` }} />}
        {outAt !== null && <div class="clip-mark out" style={{ left: `${outAt}%` }} />}
        {(inAt !== null || outAt !== null) && (
          <div class="clip-range" style={{ left: `${inAt ?? 0}%`, right: `${100 - (outAt ?? 100)}%` }} />
        )}
        <div class="clip-head" style={{ left: `${durationMs > 0 ? (now / durationMs) * 100 : 0}%` }} />
      </div>

      <div class="clip-controls">
        <button class="button" id="clip-play" onClick={toggle} title={t("Play or pause (K)", "Putar atau jeda (K)")}>
          {playing ? t("Pause", "Jeda") : t("Play", "Putar")}
        </button>
        <span class="clip-clock">
          {clipTime(now, true)} / {clipTime(durationMs, true)}
        </span>
        <button class="button" id="clip-mark-in" onClick={() => mark("in")} title="Shift+I">
          {t("Mark in", "Tanda masuk")}
        </button>
        <button class="button" id="clip-mark-out" onClick={() => mark("out")} title="Shift+O">
          {t("Mark out", "Tanda keluar")}
        </button>
        <span class="small" id="clip-marks" data-in={marks.inMs ?? ""} data-out={marks.outMs ?? ""}>
          {marksText(marks, durationMs)}
        </span>
        <span class="spacer" />
        <button class="button ghost" id="clip-poster" onClick={poster} title="Shift+T">
          {t("Use as poster", "Jadikan poster")}
        </button>
        <select
          class="field"
          id="clip-look"
          title={t("Camera look", "Tampilan kamera")}
          value={info?.clipProfile ?? ""}
          onChange={(e) => void look(e.currentTarget.value)}
        >
          <option value="">
            {t("Look as detected", "Tampilan terdeteksi")}
            {info ? ` (${PROFILES.find(([p]) => p === info.look.profile)?.[1] ?? info.look.profile})` : ""}
          </option>
          {PROFILES.map(([p, name]) => (
            <option key={p} value={p}>
              {name}
            </option>
          ))}
        </select>
        <button class="button" id="clip-export" disabled={exporting} onClick={exportPart} title="Shift+E">
          {exporting ? t("Saving…", "Menyimpan…") : t("Export the part…", "Ekspor bagian…")}
        </button>
      </div>
    </div>
  );
}

// A clip's card: its length over the poster, and the strip's frame under the pointer.
export function ClipBadge({ projectUuid, card }: Props) {
  const [hover, setHover] = useState<number | null>(null);
  const frames = card.scrubFrames;
  return (
    <div
      class="clip-card"
      onMouseMove={(e) => {
        const box = e.currentTarget.getBoundingClientRect();
        if (frames > 0) setHover(scrubIndex(e.clientX - box.left, box.width, frames));
      }}
      onMouseLeave={() => setHover(null)}
    >
      {hover !== null && (
        <div
          class="clip-card-frame"
          style={{
            backgroundImage: `url("${media.scrub(projectUuid, card.id, card.thumbRev)}")`,
            backgroundSize: `${frames * 100}% 100%`,
            backgroundPosition: stripPosition(hover, frames),
          }}
        />
      )}
      <span class="clip-duration">{clipTime(card.durationMs ?? 0)}</span>
    </div>
  );
}
