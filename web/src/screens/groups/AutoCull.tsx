// The auto-cull dialog: the rules, the plan shown before anything changes
// (its counts and each photo's reason), and the apply, which goes onto the
// culling undo as one step.
import { useRef, useState } from "preact/hooks";
import {
  invoke,
  media,
  type AutoCullPlan,
  type AutoCullRules,
  type AutoCullScope,
  type PhotoCard,
  type PhotoQuery,
  type Project,
  type SelectionChange,
} from "../../bridge";
import {
  DEFAULT_RULES,
  type CullRules,
  outcomeName,
  parseWhole,
  planFigures,
  type PhotoReason,
  reasonsByPhoto,
  ruleError,
  RULE_FIELDS,
} from "../../logic/autocull";
import { count, t } from "../../logic/i18n";
import { keysFor, matches } from "../../logic/shortcuts";
import { FormDialog, notify, useDocumentKeys, useFocusOnShow, useLanguage } from "../../ui";

interface Props {
  project: Project;
  query: PhotoQuery;
  onClose: () => void;
  onApplied: (change: SelectionChange, reasons: Map<number, PhotoReason>) => void;
}

// The rules last used in this window, for the next run.
let lastRules: CullRules = DEFAULT_RULES;
// The most photos the plan lists one by one.
const LISTED = 200;

export function AutoCullDialog({ project, query, onClose, onApplied }: Props) {
  useLanguage();
  const [rules, setRules] = useState<CullRules>(lastRules);
  const [texts, setTexts] = useState<Record<string, string>>({});
  const [whole, setWhole] = useState(true);
  const [plan, setPlan] = useState<AutoCullPlan | null>(null);
  const [cards, setCards] = useState<Map<number, PhotoCard>>(new Map());
  const [working, setWorking] = useState<"plan" | "apply" | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const first = useRef<HTMLButtonElement>(null);
  const applyButton = useRef<HTMLButtonElement>(null);
  useFocusOnShow(first);
  // With the plan shown, Enter applies it.
  useFocusOnShow(applyButton, [plan]);
  // Escape closes it wherever the focus is (a button that went away leaves it on the page).
  const close = () => {
    if (!working) onClose();
  };
  // The dialog's keys are the ones the key sheet lists.
  const closes = (e: KeyboardEvent) => matches(e, keysFor("autocull", "Close without changing anything"));
  useDocumentKeys((e) => closes(e) && close());

  const scope: AutoCullScope = whole ? { type: "project" } : { type: "view", query };
  const error = ruleError(rules);

  const change = (key: keyof AutoCullRules, value: boolean | number | null, text?: string) => {
    if (text !== undefined) setTexts((old) => ({ ...old, [key]: text }));
    setPlan(null);
    setRules((old) => ({ ...old, [key]: value === null ? Number.NaN : value }));
  };

  const makePlan = async () => {
    if (error || working) return;
    setWorking("plan");
    setProblem(null);
    try {
      const made = await invoke("plan_auto_cull", { projectId: project.id, scope, rules });
      setPlan(made);
      lastRules = rules;
      const listed = [...made.pick, ...made.reject].slice(0, LISTED);
      if (listed.length > 0) {
        const got = await invoke("get_photo_cards", { ids: listed });
        setCards(new Map(got.map((c) => [c.id, c])));
      }
    } catch (e) {
      setProblem(`${t("The plan could not be made", "Rencana tidak dapat dibuat")}: ${(e as Error).message}`);
    } finally {
      setWorking(null);
    }
  };

  const apply = async () => {
    if (!plan || working || plan.changes === 0) return;
    setWorking("apply");
    setProblem(null);
    try {
      const done = await invoke("apply_auto_cull", { projectId: project.id, scope, rules });
      onApplied(done, reasonsByPhoto(plan));
      notify(
        `${count(done.after.length, "mark changed by auto-cull", "marks changed by auto-cull", "tanda diubah oleh auto-cull")}. ${t("Ctrl+Z undoes it all.", "Ctrl+Z mengurungkan semuanya.")}`,
      );
      onClose();
    } catch (e) {
      setProblem(`${t("Auto-cull was not applied", "Auto-cull tidak diterapkan")}: ${(e as Error).message}`);
      setWorking(null);
    }
  };

  const figures = plan ? planFigures(plan) : null;
  const perPhoto = plan ? reasonsByPhoto(plan) : null;
  const listed = plan ? [...plan.pick, ...plan.reject].slice(0, LISTED) : [];

  return (
    <FormDialog
      class="autocull"
      id="autocull"
      onOutside={() => !working && onClose()}
      onSubmit={() => void (plan ? apply() : makePlan())}
      onKeyDown={(e) => {
        if (closes(e)) return close();
        // The key shows the plan, then applies it, wherever the focus is in
        // the dialog but on Cancel (a button's own Enter would press it).
        const target = e.target as HTMLElement;
        if (!matches(e, keysFor("autocull", "Show the plan, then apply it")) || target.dataset.cancel) return;
        e.preventDefault();
        void (plan ? apply() : makePlan());
      }}
    >
      <h2>{t("Auto-cull", "Auto-cull")}</h2>
      <p class="muted small">
        {t(
          "Picks and rejects by these rules. You see the plan first; nothing changes until you apply it.",
          "Pick dan Reject menurut aturan ini. Anda melihat rencananya dulu; tidak ada yang berubah sebelum Anda menerapkannya.",
        )}
      </p>
      <div class="segmented">
        <button type="button" ref={first} class={whole ? "on" : ""} onClick={() => (setWhole(true), setPlan(null))}>
          {t("Whole project", "Seluruh proyek")}
        </button>
        <button type="button" class={whole ? "" : "on"} onClick={() => (setWhole(false), setPlan(null))}>
          {t("Photos in view", "Foto yang tampil")}
        </button>
      </div>
      <div class="rules">
        {RULE_FIELDS.map((f) =>
          f.kind === "toggle" ? (
            <label class="check rule" key={f.key}>
              <input
                type="checkbox"
                data-rule={f.key}
                checked={rules[f.key] as boolean}
                onChange={(e) => change(f.key, e.currentTarget.checked)}
              />
              <span>{t(f.en, f.id)}</span>
            </label>
          ) : (
            <label class="rule number" key={f.key}>
              <span>{t(f.en, f.id)}</span>
              <input
                class="field narrow"
                inputMode="numeric"
                data-rule={f.key}
                title={`${f.min}–${f.max}`}
                value={texts[f.key] ?? String(rules[f.key])}
                onInput={(e) => change(f.key, parseWhole(e.currentTarget.value), e.currentTarget.value)}
              />
            </label>
          ),
        )}
      </div>
      {error && <p class="form-error">{error}</p>}
      {problem && <p class="form-error">{problem}</p>}
      {working === "plan" && (
        <p class="working" id="autocull-working">
          <span class="spinner" /> {t("Making the plan…", "Membuat rencana…")}
        </p>
      )}
      {figures && plan && (
        <div class="plan" id="autocull-plan" data-picks={figures.picks} data-rejects={figures.rejects}>
          <div class="plan-figures">
            <span class="figure pick">
              <b>{figures.picks.toLocaleString()}</b> {t("picks", "Pick")}
            </span>
            <span class="figure reject">
              <b>{figures.rejects.toLocaleString()}</b> {t("rejects", "Reject")}
            </span>
            <span class="figure">
              <b>{figures.unchanged.toLocaleString()}</b> {t("unchanged", "tidak berubah")}
            </span>
          </div>
          <p class="muted small">
            {count(figures.changes, "mark will change", "marks will change", "tanda akan berubah")}
            {figures.overwrites > 0 &&
              ` · ${count(figures.overwrites, "of them replaces your own", "of them replace your own", "di antaranya mengganti tanda Anda")}`}
            {figures.pending > 0 &&
              ` · ${count(figures.pending, "photo is still being analysed", "photos are still being analysed", "foto masih dianalisis")}`}
          </p>
          <ul class="plan-reasons">
            {plan.reasons.map((r) => (
              <li key={`${r.outcome}:${r.code}`} class={r.outcome}>
                <span class="outcome">{outcomeName(r.outcome)}</span> <span>{r.text}</span>
                <span class="muted"> × {r.count.toLocaleString()}</span>
              </li>
            ))}
          </ul>
          {listed.length > 0 && (
            <ul class="plan-photos">
              {listed.map((id) => {
                const reason = perPhoto?.get(id);
                const card = cards.get(id);
                return (
                  <li key={id} data-id={id} class={reason?.outcome ?? ""}>
                    {card && card.thumbState === "done" ? (
                      <img
                        class="plan-thumb"
                        src={media.thumb(project.uuid, id, card.thumbRev)}
                        alt=""
                        decoding="async"
                      />
                    ) : (
                      <span class="plan-thumb" />
                    )}
                    <span class="outcome">{reason ? outcomeName(reason.outcome) : ""}</span>
                    <span class="name">{card?.fileName ?? `#${id}`}</span>
                    <span class="muted">{reason?.text ?? ""}</span>
                  </li>
                );
              })}
            </ul>
          )}
        </div>
      )}
      <div class="dialog-buttons">
        <button type="button" class="button" data-cancel="1" disabled={working !== null} onClick={onClose}>
          {t("Cancel", "Batal")}
        </button>
        {plan ? (
          <button
            ref={applyButton}
            type="submit"
            id="autocull-apply"
            class="button primary"
            disabled={working !== null || plan.changes === 0}
          >
            {working === "apply"
              ? t("Applying…", "Menerapkan…")
              : `${t("Apply", "Terapkan")} (${plan.changes.toLocaleString()})`}
          </button>
        ) : (
          <button
            type="submit"
            id="autocull-plan-button"
            class="button primary"
            disabled={error !== null || working !== null}
          >
            {t("Show the plan", "Tampilkan rencana")}
          </button>
        )}
      </div>
    </FormDialog>
  );
}
