// A labelled whole-number field of the post dialogs and panels. Its bounds
// are said, not enforced by the form: a value past them gets the refusal of
// whoever reads it, in words.
export function NumberField(p: {
  id: string;
  label: string;
  value: string | number;
  min: number;
  max: number;
  onInput: (value: string) => void;
}) {
  return (
    <label class="post-field small">
      <span>{p.label}</span>
      <input
        class="field"
        id={p.id}
        type="number"
        aria-description={`${p.min}–${p.max}`}
        value={p.value}
        onInput={(e) => p.onInput(e.currentTarget.value)}
      />
    </label>
  );
}
