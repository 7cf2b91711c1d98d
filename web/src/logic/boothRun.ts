// The running booth without the page: what the guest screen shows and offers
// in each phase, which keys do what there, when it must take a photo, the
// link its QR code carries, what its PIN pad does with a key and when a
// layout's preview is asked again, and how the operator panel words the
// phase, the printers, the last print job and a new order of a session's photos.
import type {
  BoothAction,
  BoothPhase,
  BoothState,
  Template,
  PrintJobView,
  RecentComposite,
  SystemPrinter,
} from "../bridge";
import { t } from "./i18n";

// Session numbers read as the files name them: 7 is 0007.
export function sessionNumber(n: number): string {
  return String(n).padStart(4, "0");
}

// Whole seconds until a wall-clock time in milliseconds, never below 0.
export function secondsLeft(endsAt: number, now: number): number {
  return Math.max(0, Math.ceil((endsAt - now) / 1000));
}

// The address the thanks screen's QR code opens: the shared Drive file once
// it is there, else the session's page on the booth's own download site.
export function thanksLink(state: BoothState): string | null {
  const phase = state.phase;
  if (phase.kind !== "thanks") return null;
  if (phase.drive?.kind === "ready") return phase.drive.link;
  if (phase.drive) return null;
  return siteLink(state, phase.token);
}

// The session's page when the printer (or the disk) failed after its photo
// was made: the guest leaves with the code all the same.
export function problemLink(state: BoothState): string | null {
  return state.phase.kind === "problem" ? siteLink(state, state.phase.token) : null;
}

function siteLink(state: BoothState, token: string | null): string | null {
  const base = state.lan?.url;
  if (!base || !token) return null;
  return `${base.replace(/\/+$/, "")}/s/${token}`;
}

// The Wi-Fi guests join to reach the booth's download site, as the event
// names it; none when guests do not download over Wi-Fi.
export function guestWifi(state: BoothState): { name: string; password: string | null } | null {
  const download = state.event?.settings.download;
  if (!state.running || !download?.enabled || download.via !== "wifi" || !download.wifiName) return null;
  return { name: download.wifiName, password: download.wifiPassword || null };
}

// The text of the QR code a phone joins a WPA network with:
// WIFI:S:<name>;T:WPA;P:<password>;; where a backslash, semicolon, comma,
// colon or double quote in the name or password is escaped with a backslash.
export function wifiJoinCode(name: string, password: string): string {
  const escape = (text: string) => text.replace(/[\\;,:"]/g, (c) => `\\${c}`);
  return `WIFI:S:${escape(name)};T:WPA;P:${escape(password)};;`;
}

// The guest screen captures one photo per capture request: a request it
// already answered (or failed) is not taken again when the state repeats.
export function captureDue(state: BoothState, answered: ReadonlySet<number>): number | null {
  if (!state.running || state.capture !== "webcam" || state.phase.kind !== "capture") return null;
  return answered.has(state.phase.request) ? null : state.phase.request;
}

export interface GuestButton {
  id: string; // the button's element id on the guest screen
  label: string;
  key: string; // the key that does the same, as the key sheet shows it
  action: BoothAction;
  primary?: boolean;
}

// What the guest can do in the current phase, in the order the screen shows it.
export function guestButtons(state: BoothState): GuestButton[] {
  if (!state.running) return [];
  const phase = state.phase;
  const cancel: GuestButton = {
    id: "guest-cancel",
    label: t("Cancel", "Batal"),
    key: "Esc",
    action: { type: "cancel" },
  };
  switch (phase.kind) {
    case "idle":
      return [
        {
          id: "guest-start",
          label: t("Start", "Mulai"),
          key: "Enter",
          action: { type: "start" },
          primary: true,
        },
      ];
    case "countdown":
    case "capture":
      return [cancel];
    case "review": {
      const buttons: GuestButton[] = [
        {
          id: "guest-accept",
          label: t("Looks good", "Sudah bagus"),
          key: "Enter",
          action: { type: "accept" },
          primary: true,
        },
      ];
      if (phase.retakesLeft > 0)
        buttons.push({
          id: "guest-retake",
          label: t("Take them again", "Foto ulang semua"),
          key: "R",
          action: { type: "retake", shot: null },
        });
      buttons.push(cancel);
      return buttons;
    }
    case "thanks":
      return [
        {
          id: "guest-again",
          label: t("Next guest", "Tamu berikutnya"),
          key: "Enter",
          action: { type: "dismiss" },
          primary: true,
        },
      ];
    case "problem": {
      const buttons: GuestButton[] = [];
      if (phase.retry)
        buttons.push({
          id: "guest-retry",
          label: t("Try again", "Coba lagi"),
          key: "Enter",
          action: { type: "retry" },
          primary: true,
        });
      buttons.push({
        id: "guest-dismiss",
        label: t("Close", "Tutup"),
        key: phase.retry ? "Esc" : "Enter",
        action: { type: "dismiss" },
        primary: !phase.retry,
      });
      return buttons;
    }
    default:
      return [];
  }
}

// A key on the guest screen: the button it stands for, a template chosen by
// its number while waiting, or one photo taken again by its number in review.
export function guestKey(state: BoothState, key: string): BoothAction | null {
  const phase = state.phase;
  if (/^[1-9]$/.test(key)) {
    const n = Number(key);
    if (phase.kind === "idle" && n <= state.choices.length)
      return { type: "choose", template: state.choices[n - 1].id };
    if (phase.kind === "review" && phase.retakesLeft > 0 && n <= (state.session?.shots.length ?? 0))
      return { type: "retake", shot: n };
    return null;
  }
  const name = key === "Escape" ? "Esc" : key === " " ? "Enter" : key.length === 1 ? key.toUpperCase() : key;
  return guestButtons(state).find((b) => b.key === name)?.action ?? null;
}

// The phase in one line for the operator.
export function phaseLine(state: BoothState): string {
  if (!state.running) return t("Not running", "Tidak berjalan");
  const phase: BoothPhase = state.phase;
  switch (phase.kind) {
    case "idle":
      return state.guestOpen
        ? t("Waiting for guests", "Menunggu tamu")
        : t("Waiting for guests: the guest screen is closed", "Menunggu tamu: layar tamu tertutup");
    case "countdown":
      return t(
        `Photo ${phase.shot} of ${phase.of} in ${phase.seconds} s`,
        `Foto ${phase.shot} dari ${phase.of} dalam ${phase.seconds} dtk`,
      );
    case "capture":
      return t(`Taking photo ${phase.shot} of ${phase.of}`, `Mengambil foto ${phase.shot} dari ${phase.of}`);
    case "shot":
      return t(`Photo ${phase.shot} of ${phase.of} taken`, `Foto ${phase.shot} dari ${phase.of} diambil`);
    case "processing":
      return t("Making the final photo", "Membuat foto akhir");
    case "review":
      return t("The guest is looking at the photo", "Tamu sedang melihat fotonya");
    case "output":
      return phase.print ? t("Saving and printing", "Menyimpan dan mencetak") : t("Saving", "Menyimpan");
    case "thanks":
      return phase.printed ? t("Done, printed", "Selesai, dicetak") : t("Done", "Selesai");
    case "problem":
      return t(`Problem: ${phase.message}`, `Masalah: ${phase.message}`);
  }
}

export function printerLine(p: SystemPrinter): string {
  const state =
    p.state === "idle"
      ? t("ready", "siap")
      : p.state === "printing"
        ? t("printing", "mencetak")
        : p.state === "stopped"
          ? t("stopped", "berhenti")
          : t("state unknown", "keadaan tidak diketahui");
  const parts = [p.name, state];
  if (p.detail) parts.push(p.detail);
  const line = parts.join(" · ");
  return p.isDefault ? t(`${line} (default)`, `${line} (bawaan)`) : line;
}

export function lastJobLine(job: PrintJobView): string {
  const state =
    job.state === "pending"
      ? t("waiting in the queue", "menunggu di antrean")
      : job.state === "done"
        ? t("printed", "dicetak")
        : t("state unknown", "keadaan tidak diketahui");
  return t(
    `Session ${sessionNumber(job.sessionNumber)} on ${job.printer}: job ${job.job}, ${job.copies} × ${state}`,
    `Sesi ${sessionNumber(job.sessionNumber)} di ${job.printer}: tugas ${job.job}, ${job.copies} × ${state}`,
  );
}

// Sessions the operator can print again, rearrange, share or delete.
export function finished(session: RecentComposite): boolean {
  return session.status === "printed" || session.status === "saved" || session.status === "kept";
}

// The shot numbers after the photo at `from` (0-based) was dropped at `to`:
// the order `booth_arrange` takes, position i holding the shot shown there.
export function moveShot(order: readonly number[], from: number, to: number): number[] {
  const next = [...order];
  if (from < 0 || from >= next.length || to < 0 || to >= next.length || from === to) return next;
  const [moved] = next.splice(from, 1);
  next.splice(to, 0, moved);
  return next;
}

// The order of a session's photos as they are now: 1, 2, … n.
export function identityOrder(n: number): number[] {
  return Array.from({ length: n }, (_, i) => i + 1);
}

export function sameOrder(a: readonly number[], b: readonly number[]): boolean {
  return a.length === b.length && a.every((v, i) => v === b[i]);
}

// Whether a state that arrived should replace the one shown: a later
// revision of the same run, or any state of another run (a new run counts
// its revisions from the start again). Replies and events can cross.
export function newerState(shown: BoothState | null, arrived: BoothState): boolean {
  if (!shown) return true;
  if (shown.running !== arrived.running || shown.runStartedAt !== arrived.runStartedAt) return true;
  if ((shown.event?.id ?? null) !== (arrived.event?.id ?? null)) return true;
  return arrived.revision >= shown.revision;
}

// The guest screen's PIN pad. It takes the operator PIN (4 to 8 digits) or
// the recovery code (12), so it holds at most 12 digits; anything shorter
// than 4 cannot be either and is not tried, which spares a wrong try.
export const PIN_PAD_MOST = 12;
const PIN_PAD_LEAST = 4;

export type PinPadStep =
  | { kind: "typed"; typed: string } // what the pad holds now
  | { kind: "try" } // the typed digits go to the booth
  | { kind: "cancel" } // the pad closes, nothing is tried
  | null; // the key means nothing here

// A key on the pad, pressed on the keyboard or tapped (its button sends the
// same name): a digit is added, Backspace takes the last one back, Delete
// empties the pad, Enter tries it, Escape leaves.
export function pinPadKey(typed: string, key: string): PinPadStep {
  if (/^[0-9]$/.test(key)) return typed.length < PIN_PAD_MOST ? { kind: "typed", typed: typed + key } : null;
  switch (key) {
    case "Backspace":
      return typed.length > 0 ? { kind: "typed", typed: typed.slice(0, -1) } : null;
    case "Delete":
      return typed.length > 0 ? { kind: "typed", typed: "" } : null;
    case "Enter":
      return pinPadReady(typed) ? { kind: "try" } : null;
    case "Escape":
      return { kind: "cancel" };
    default:
      return null;
  }
}

export function pinPadReady(typed: string): boolean {
  return typed.length >= PIN_PAD_LEAST && typed.length <= PIN_PAD_MOST && /^[0-9]+$/.test(typed);
}

// The longest edge to ask a layout's preview at: the most a choice can take
// of the guest screen (its picture is at most 38 % of the height tall and
// 22 % of the width wide) in device pixels, within what the booth renders.
export function choicePreviewEdge(width: number, height: number, pixelRatio: number): number {
  const shown = Math.max(0.38 * height, 0.22 * width) * (pixelRatio > 0 ? pixelRatio : 1);
  return Math.min(1800, Math.max(120, Math.ceil(shown)));
}

// What a layout's preview is drawn from: the template itself, the running
// event's name, date and logo, the language the date is written in, and the
// size asked. A preview is asked again only when one of them changed, not
// each time the guest comes back to the choice.
export function choicePreviewKey(state: BoothState, choice: Template, lang: string, edge: number): string {
  const event = state.event;
  return JSON.stringify([
    event?.id ?? null,
    event?.updatedAt ?? null,
    event?.name ?? null,
    event?.date ?? null,
    event?.settings.logoPath ?? null,
    lang,
    edge,
    choice,
  ]);
}
