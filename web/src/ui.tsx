// Small shared pieces: messages, dialogs, icons, the language and store hooks.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { useSyncExternalStore } from "preact/compat";
import type { ComponentChildren, RefObject } from "preact";
import { onLanguage, t } from "./logic/i18n";
import type { Store } from "./logic/store";
import type { CommandError } from "./bridge";

// Re-renders the component when the language changes.
export function useLanguage(): void {
  const [, set] = useState(0);
  useEffect(() => onLanguage(() => set((n) => n + 1)), []);
}

// What the component reads of a shared store; it re-renders when that
// changes (compared by identity), and only then.
export function useStore<S extends Store, T>(store: S, read: (store: S) => T): T {
  return useSyncExternalStore(store.subscribe, () => read(store));
}

// The native "change" of an input (a slider let go, a field left). With
// preact/compat loaded, `onChange` on an input is the React one and fires on
// every input event; the capture form is left alone by it.
export function onLetGo(handler: (e: Event) => void): { onChangeCapture: (e: Event) => void } {
  return { onChangeCapture: handler };
}

// One key listener on the document for the component's life that calls this
// render's handler: keys that come faster than the effects run still see the
// latest state. `capture`: before the page's elements see the key.
export function useDocumentKeys(onKey: (e: KeyboardEvent) => void, capture = false): void {
  const handler = useRef(onKey);
  handler.current = onKey;
  useEffect(() => {
    const listener = (e: KeyboardEvent) => handler.current(e);
    document.addEventListener("keydown", listener, capture);
    return () => document.removeEventListener("keydown", listener, capture);
  }, []);
}

// Focuses the element as it is drawn (and again when `deps` change), not
// after the next paint as an effect would: a key pressed the moment a dialog
// shows (its shortcut, then Enter at once) goes to the dialog, not to the
// page behind it.
export function useFocusOnShow(element: RefObject<HTMLElement>, deps: unknown[] = []): void {
  useLayoutEffect(() => element.current?.focus(), deps);
}

// Escape closes a dialog wherever the focus is (a button disabled while
// saving drops it to the page); a dialog opened over it keeps the key.
export function useEscapeCloses(onClose: () => void): void {
  const closing = useRef(onClose);
  closing.current = onClose;
  useEffect(() => {
    const listener = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || document.querySelectorAll(".scrim").length > 1) return;
      e.preventDefault();
      e.stopPropagation();
      closing.current();
    };
    document.addEventListener("keydown", listener, true);
    return () => document.removeEventListener("keydown", listener, true);
  }, []);
}

// A modal form: a press on the page around it calls `onOutside`, Enter (the
// submit) `onSubmit`, and no key goes on to the window below.
export function FormDialog(p: {
  class?: string;
  id: string;
  onOutside: () => void;
  onSubmit: () => void;
  onKeyDown?: (e: KeyboardEvent) => void;
  children: ComponentChildren;
}) {
  return (
    <div
      class="scrim"
      onMouseDown={(e) => e.target === e.currentTarget && p.onOutside()}
      onKeyDown={(e) => {
        e.stopPropagation();
        p.onKeyDown?.(e);
      }}
    >
      <form
        class={p.class ? `dialog ${p.class}` : "dialog"}
        id={p.id}
        role="dialog"
        aria-modal="true"
        onSubmit={(e) => {
          e.preventDefault();
          p.onSubmit();
        }}
      >
        {p.children}
      </form>
    </div>
  );
}

// A check box with its label beside it.
export function Check(p: { id?: string; checked: boolean; onChange: (checked: boolean) => void; label: string }) {
  return (
    <label class="check">
      <input type="checkbox" id={p.id} checked={p.checked} onChange={(e) => p.onChange(e.currentTarget.checked)} />
      <span>{p.label}</span>
    </label>
  );
}

// --- Messages -------------------------------------------------------------

export interface Toast {
  id: number;
  kind: "error" | "info";
  text: string;
}

type ToastListener = (toasts: Toast[]) => void;
let toasts: Toast[] = [];
let nextToast = 1;
const toastListeners = new Set<ToastListener>();

function publish() {
  for (const l of toastListeners) l(toasts);
}

export function dismiss(id: number) {
  toasts = toasts.filter((x) => x.id !== id);
  publish();
}

export function notify(text: string, kind: Toast["kind"] = "info") {
  const id = nextToast++;
  toasts = [...toasts.slice(-3), { id, kind, text }];
  publish();
  setTimeout(() => dismiss(id), kind === "error" ? 9000 : 4000);
}

// Every failure the back end reports is shown in its own words.
export function showError(error: unknown) {
  const e = error as Partial<CommandError>;
  const text = typeof error === "string" ? error : e && typeof e.message === "string" ? e.message : String(error);
  notify(text, "error");
}

export function Toasts() {
  const [list, setList] = useState<Toast[]>(toasts);
  useEffect(() => {
    toastListeners.add(setList);
    return () => void toastListeners.delete(setList);
  }, []);
  return (
    <div class="toasts" role="status" aria-live="polite">
      {list.map((toast) => (
        <div key={toast.id} class={`toast ${toast.kind}`} onClick={() => dismiss(toast.id)}>
          {toast.kind === "error" ? <Icon name="alert" /> : <Icon name="check" />}
          <span>{toast.text}</span>
        </div>
      ))}
    </div>
  );
}

// --- Dialogs --------------------------------------------------------------

export interface DialogSpec {
  title: string;
  message?: string;
  input?: string; // a text field with this value
  confirm: string;
  danger?: boolean;
  cancel?: string | null; // null: no cancel button
  secret?: boolean; // the text field hides what is typed (a PIN)
  // Runs on confirming; an answer keeps the dialog open with that text for
  // another try (the field emptied), null lets it close.
  check?: (value: string) => Promise<string | null>;
}

type DialogRequest = DialogSpec & { resolve: (value: string | null) => void };
let dialogListener: ((d: DialogRequest | null) => void) | null = null;

// Resolves the text field's value (or "" without one) when confirmed, null when cancelled.
export function ask(spec: DialogSpec): Promise<string | null> {
  return new Promise((resolve) => {
    if (!dialogListener) return resolve(null);
    dialogListener({ ...spec, resolve });
  });
}

export async function confirmAction(spec: DialogSpec): Promise<boolean> {
  return (await ask(spec)) !== null;
}

export function Dialogs() {
  const [dialog, setDialog] = useState<DialogRequest | null>(null);
  const [value, setValue] = useState("");
  const [problem, setProblem] = useState<string | null>(null);
  const [checking, setChecking] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  const ok = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    dialogListener = (d) => {
      setDialog(d);
      setValue(d?.input ?? "");
      setProblem(null);
    };
    return () => void (dialogListener = null);
  }, []);
  useEffect(() => {
    if (!dialog) return;
    if (input.current) {
      input.current.focus();
      input.current.select();
    } else {
      ok.current?.focus();
    }
  }, [dialog]);
  if (!dialog) return null;
  const close = (result: string | null) => {
    setDialog(null);
    dialog.resolve(result);
  };
  return (
    <div class="scrim" onMouseDown={(e) => e.target === e.currentTarget && close(null)}>
      <form
        class="dialog"
        role="dialog"
        aria-modal="true"
        onSubmit={(e) => {
          e.preventDefault();
          if (checking || (dialog.input !== undefined && value.trim() === "")) return;
          const result = dialog.input !== undefined ? value : "";
          if (!dialog.check) return close(result);
          setChecking(true);
          void dialog.check(result).then((refused) => {
            setChecking(false);
            if (refused === null) return close(result);
            setProblem(refused);
            setValue("");
            input.current?.focus();
          });
        }}
        onKeyDown={(e) => {
          e.stopPropagation();
          if (e.key === "Escape") close(null);
        }}
      >
        <h2>{dialog.title}</h2>
        {dialog.message && <p>{dialog.message}</p>}
        {dialog.input !== undefined && (
          <input
            ref={input}
            class="field wide"
            type={dialog.secret ? "password" : "text"}
            inputMode={dialog.secret ? "numeric" : undefined}
            autoComplete={dialog.secret ? "off" : undefined}
            value={value}
            onInput={(e) => {
              setValue(e.currentTarget.value);
              setProblem(null);
            }}
          />
        )}
        {problem && (
          <p class="dialog-problem" id="dialog-problem" role="alert">
            {problem}
          </p>
        )}
        <div class="dialog-buttons">
          {dialog.cancel !== null && (
            <button type="button" class="button" onClick={() => close(null)}>
              {dialog.cancel ?? t("Cancel", "Batal")}
            </button>
          )}
          <button ref={ok} type="submit" class={`button ${dialog.danger ? "danger" : "primary"}`} disabled={checking}>
            {dialog.confirm}
          </button>
        </div>
      </form>
    </div>
  );
}

// --- Icons ----------------------------------------------------------------

const paths: Record<string, string> = {
  pick: "M5 13l4 4L19 7",
  reject: "M6 6l12 12M18 6L6 18",
  star: "M12 3.5l2.6 5.3 5.9.9-4.2 4.1 1 5.8L12 16.9l-5.3 2.7 1-5.8-4.2-4.1 5.9-.9z",
  heart: "M12 20s-7-4.4-7-10a4 4 0 017-2.6A4 4 0 0119 10c0 5.6-7 10-7 10z",
  search: "M11 18a7 7 0 100-14 7 7 0 000 14zM20 20l-4-4",
  back: "M15 5l-7 7 7 7",
  next: "M9 5l7 7-7 7",
  close: "M6 6l12 12M18 6L6 18",
  plus: "M12 5v14M5 12h14",
  folder: "M3 7a2 2 0 012-2h4l2 2h8a2 2 0 012 2v8a2 2 0 01-2 2H5a2 2 0 01-2-2z",
  gear: "M12 15a3 3 0 100-6 3 3 0 000 6zM19.4 13a7.8 7.8 0 000-2l2-1.6-2-3.4-2.4 1a7.6 7.6 0 00-1.7-1L15 3.5h-4l-.3 2.5a7.6 7.6 0 00-1.7 1l-2.4-1-2 3.4 2 1.6a7.8 7.8 0 000 2l-2 1.6 2 3.4 2.4-1a7.6 7.6 0 001.7 1l.3 2.5h4l.3-2.5a7.6 7.6 0 001.7-1l2.4 1 2-3.4z",
  sort: "M7 4v16M3 16l4 4 4-4M17 20V4M13 8l4-4 4 4",
  filter: "M4 5h16l-6 8v6l-4-2v-4z",
  alert: "M12 8v5M12 16.5v.5M10.3 4.3L2.6 18a2 2 0 001.7 3h15.4a2 2 0 001.7-3L13.7 4.3a2 2 0 00-3.4 0z",
  check: "M5 13l4 4L19 7",
  trash: "M4 7h16M10 11v6M14 11v6M6 7l1 12a2 2 0 002 2h6a2 2 0 002-2l1-12M9 7V4h6v3",
  edit: "M4 20h4L19 9l-4-4L4 16zM14 6l4 4",
  reveal: "M14 4h6v6M20 4l-9 9M18 14v5a1 1 0 01-1 1H5a1 1 0 01-1-1V7a1 1 0 011-1h5",
  share: "M4 12v7a1 1 0 001 1h14a1 1 0 001-1v-7M12 3v13M7 8l5-5 5 5",
  pause: "M8 5v14M16 5v14",
  play: "M7 4l13 8-13 8z",
  collection: "M4 6h16M4 12h16M4 18h10",
  grid: "M4 4h7v7H4zM13 4h7v7h-7zM4 13h7v7H4zM13 13h7v7h-7z",
  zoom: "M11 18a7 7 0 100-14 7 7 0 000 14zM20 20l-4-4M8 11h6M11 8v6",
  focus: "M4 8V4h4M16 4h4v4M20 16v4h-4M8 20H4v-4M12 12h.01",
  info: "M12 11v6M12 7.5V8M12 21a9 9 0 100-18 9 9 0 000 18z",
  undo: "M9 14L4 9l5-5M4 9h11a5 5 0 010 10h-3",
  redo: "M15 14l5-5-5-5M20 9H9a5 5 0 000 10h3",
  more: "M5 12h.01M12 12h.01M19 12h.01",
  missing: "M12 8v4M12 16h.01M4 4l16 16M3 12a9 9 0 0115-6.7",
};

export function Icon({
  name,
  filled = false,
  size = 16,
}: {
  name: keyof typeof paths | string;
  filled?: boolean;
  size?: number;
}) {
  return (
    <svg
      class="icon"
      width={size}
      height={size}
      viewBox="0 0 24 24"
      aria-hidden="true"
      fill={filled ? "currentColor" : "none"}
      stroke="currentColor"
      stroke-width="1.8"
      stroke-linecap="round"
      stroke-linejoin="round"
    >
      <path d={paths[name] ?? ""} />
    </svg>
  );
}

export function Stars({ rating, onRate }: { rating: number; onRate?: (n: number) => void }) {
  return (
    <span class="stars" aria-label={`${rating}/5`}>
      {[1, 2, 3, 4, 5].map((n) => (
        <span
          key={n}
          class={n <= rating ? "on" : ""}
          onClick={
            onRate
              ? (e) => {
                  e.stopPropagation();
                  onRate(n === rating ? 0 : n);
                }
              : undefined
          }
        >
          <Icon name="star" filled={n <= rating} size={12} />
        </span>
      ))}
    </span>
  );
}

export function Menu({ children, onClose }: { children: ComponentChildren; onClose: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const away = (e: MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) onClose();
    };
    const key = (e: KeyboardEvent) => e.key === "Escape" && onClose();
    setTimeout(() => document.addEventListener("mousedown", away));
    document.addEventListener("keydown", key);
    return () => {
      document.removeEventListener("mousedown", away);
      document.removeEventListener("keydown", key);
    };
  }, [onClose]);
  return (
    <div ref={ref} class="popover">
      {children}
    </div>
  );
}
