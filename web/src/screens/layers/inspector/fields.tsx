// The inspector's controls: each a labelled input with a stable `data-field`
// (the record path it edits) and the back end's refusal shown under it.
// Numbers commit on Enter or when the field is left, step with the arrow keys
// (Shift: ten steps) and scrub with a drag on their label; a typed value the
// checks refuse is kept so it can be mended.
import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { formatNumber, parseNumber, rangeText, stepNumber, type Range } from "../../../logic/inspector";
import { t } from "../../../logic/i18n";

export function FieldError(p: { field: string; error?: string | null }) {
  if (!p.error) return null;
  return (
    <div class="inspector-error" role="alert" data-error-for={p.field}>
      {p.error}
    </div>
  );
}

interface Labelled {
  field: string;
  label: string;
  error?: string | null;
}

export function NumberField(
  p: Labelled & {
    value: number;
    range: Range;
    unit?: string;
    // The shown number is value × scale (a fraction shown in per cent).
    scale?: number;
    disabled?: boolean;
    onCommit: (value: number, coalesce: boolean) => void;
  },
) {
  const scale = p.scale ?? 1;
  const shown = formatNumber(p.value * scale, p.range.decimals);
  const [draft, setDraft] = useState<string | null>(null);
  const [typo, setTypo] = useState(false);
  const scrub = useRef<{ x: number; start: number; moved: boolean } | null>(null);
  // A new value from outside (undo, another layer) replaces an unsent draft.
  useEffect(() => {
    setDraft(null);
    setTypo(false);
  }, [shown, p.field]);
  const commit = (text: string) => {
    const n = parseNumber(text);
    if (n === null) {
      setTypo(true);
      return;
    }
    setTypo(false);
    setDraft(null);
    if (formatNumber(n, p.range.decimals) !== shown) p.onCommit(n / scale, false);
  };
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === "Enter") {
      e.preventDefault();
      commit((e.currentTarget as HTMLInputElement).value);
    } else if (e.key === "Escape" && draft !== null) {
      e.stopPropagation();
      setDraft(null);
      setTypo(false);
    } else if (e.key === "ArrowUp" || e.key === "ArrowDown") {
      e.preventDefault();
      const from = parseNumber(draft ?? shown) ?? p.value * scale;
      const next = stepNumber(from, e.key === "ArrowUp" ? 1 : -1, e.shiftKey, p.range);
      setDraft(null);
      setTypo(false);
      // A held key is one step of the undo list.
      p.onCommit(next / scale, e.repeat);
    }
  };
  const onPointerDown = (e: PointerEvent) => {
    if (p.disabled || e.button !== 0) return;
    scrub.current = { x: e.clientX, start: p.value * scale, moved: false };
    (e.currentTarget as HTMLElement).setPointerCapture(e.pointerId);
  };
  const onPointerMove = (e: PointerEvent) => {
    const s = scrub.current;
    if (!s) return;
    const steps = Math.round((e.clientX - s.x) / 4);
    if (steps === 0 && !s.moved) return;
    s.moved = true;
    const r = p.range;
    const next = Math.min(r.max, Math.max(r.min, s.start + steps * r.step * (e.shiftKey ? 10 : 1)));
    p.onCommit(Number(next.toFixed(r.decimals)) / scale, true);
  };
  const onPointerUp = () => {
    const s = scrub.current;
    scrub.current = null;
    // The drag's last value closes its one undo step.
    if (s?.moved) p.onCommit(p.value, false);
  };
  const error = typo ? t("Type a number", "Ketik sebuah angka") : p.error;
  return (
    <label class={`inspector-field number${error ? " refused" : ""}`}>
      <span
        class="inspector-label scrub"
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerUp}
        onPointerCancel={onPointerUp}
      >
        {p.label}
      </span>
      <span class="inspector-input">
        <input
          class="field"
          type="text"
          inputMode="decimal"
          data-field={p.field}
          aria-invalid={error ? "true" : undefined}
          title={rangeText(p.range, p.unit)}
          disabled={p.disabled}
          value={draft ?? shown}
          onInput={(e) => setDraft(e.currentTarget.value)}
          onBlur={(e) => draft !== null && commit(e.currentTarget.value)}
          onKeyDown={onKeyDown}
        />
        {p.unit && <span class="inspector-unit">{p.unit}</span>}
      </span>
      <FieldError field={p.field} error={error} />
    </label>
  );
}

// A text input's typing: kept as a draft until Enter or leaving the field
// commits it (when it differs); a new value from outside drops the draft.
function useDraft(value: string, field: string, commit: (text: string) => void) {
  const [draft, setDraft] = useState<string | null>(null);
  useEffect(() => setDraft(null), [value, field]);
  const send = (text: string) => {
    setDraft(null);
    if (text !== value) commit(text);
  };
  return {
    value: draft ?? value,
    onInput: (e: Event) => setDraft((e.currentTarget as HTMLInputElement).value),
    onBlur: (e: Event) => draft !== null && send((e.currentTarget as HTMLInputElement).value),
    onKeyDown: (e: KeyboardEvent) => {
      if (e.key === "Enter") {
        e.preventDefault();
        send((e.currentTarget as HTMLInputElement).value);
      }
    },
  };
}

const HEX = /^#([0-9a-fA-F]{6}|[0-9a-fA-F]{8})$/;

// A colour as "#RRGGBB" (an alpha pair too): the swatch's picker changes it
// while dragging (one undo step), the text takes a typed code on Enter.
export function ColorField(
  p: Labelled & { value: string; onCommit: (value: string, coalesce: boolean) => void; disabled?: boolean },
) {
  const typed = useDraft(p.value, p.field, (text) => p.onCommit(text.trim(), false));
  const swatch = HEX.test(p.value.trim()) ? p.value.trim().slice(0, 7) : "#000000";
  return (
    <label class={`inspector-field color${p.error ? " refused" : ""}`}>
      <span class="inspector-label">{p.label}</span>
      <span class="inspector-input">
        <input
          class="inspector-swatch"
          type="color"
          data-field={p.field}
          data-part="swatch"
          aria-label={p.label}
          disabled={p.disabled}
          value={swatch}
          onInput={(e) => p.onCommit(e.currentTarget.value.toUpperCase() + alphaOf(p.value), true)}
          onChange={(e) => p.onCommit(e.currentTarget.value.toUpperCase() + alphaOf(p.value), false)}
        />
        <input
          class="field"
          type="text"
          spellcheck={false}
          data-field={p.field}
          aria-invalid={p.error ? "true" : undefined}
          disabled={p.disabled}
          {...typed}
        />
      </span>
      <FieldError field={p.field} error={p.error} />
    </label>
  );
}

// The picker has no alpha: a colour's own alpha pair stays as it was.
function alphaOf(value: string): string {
  const v = value.trim();
  return /^#[0-9a-fA-F]{8}$/.test(v) ? v.slice(7) : "";
}

export function SelectField<T extends string>(
  p: Labelled & {
    value: T;
    options: ReadonlyArray<{ value: T; label: string }>;
    onCommit: (value: T) => void;
    disabled?: boolean;
  },
) {
  return (
    <label class={`inspector-field select${p.error ? " refused" : ""}`}>
      <span class="inspector-label">{p.label}</span>
      <select
        class="field"
        data-field={p.field}
        aria-invalid={p.error ? "true" : undefined}
        disabled={p.disabled}
        value={p.value}
        onChange={(e) => p.onCommit(e.currentTarget.value as T)}
      >
        {p.options.map((o) => (
          <option key={o.value} value={o.value}>
            {o.label}
          </option>
        ))}
      </select>
      <FieldError field={p.field} error={p.error} />
    </label>
  );
}

export function CheckField(p: Labelled & { value: boolean; onCommit: (value: boolean) => void; disabled?: boolean }) {
  return (
    <label class={`inspector-field check${p.error ? " refused" : ""}`}>
      <input
        type="checkbox"
        data-field={p.field}
        disabled={p.disabled}
        checked={p.value}
        onChange={(e) => p.onCommit(e.currentTarget.checked)}
      />
      <span class="inspector-label">{p.label}</span>
      <FieldError field={p.field} error={p.error} />
    </label>
  );
}

// A line of text committed on Enter or when left.
export function TextField(
  p: Labelled & {
    value: string;
    placeholder?: string;
    onCommit: (value: string) => void;
    disabled?: boolean;
  },
) {
  const typed = useDraft(p.value, p.field, p.onCommit);
  return (
    <label class={`inspector-field text${p.error ? " refused" : ""}`}>
      <span class="inspector-label">{p.label}</span>
      <input
        class="field wide"
        type="text"
        data-field={p.field}
        aria-invalid={p.error ? "true" : undefined}
        placeholder={p.placeholder}
        disabled={p.disabled}
        {...typed}
      />
      <FieldError field={p.field} error={p.error} />
    </label>
  );
}

// A titled group of fields; `onRemove` offers to drop an optional part.
export function Section(p: {
  title: string;
  id: string;
  children: ComponentChildren;
  onRemove?: () => void;
  removeLabel?: string;
}) {
  return (
    <section class="inspector-section" data-section={p.id} aria-label={p.title}>
      <header>
        <h3>{p.title}</h3>
        {p.onRemove && (
          <button type="button" class="button ghost small" data-remove={p.id} onClick={p.onRemove}>
            {p.removeLabel ?? t("Remove", "Hapus")}
          </button>
        )}
      </header>
      {p.children}
    </section>
  );
}

// An optional part that is not there: one button adds it.
export function AddPart(p: { id: string; label: string; onAdd: () => void }) {
  return (
    <button type="button" class="button ghost small inspector-add" data-add={p.id} onClick={p.onAdd}>
      {p.label}
    </button>
  );
}
