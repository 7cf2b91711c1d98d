// The keyboard help sheet ("?" or Help ▸ Keyboard Shortcuts): every key of
// every screen, from the one list the screens add their keys to.
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { t } from "../logic/i18n";
import { shortcutSections } from "../logic/shortcuts";
import { Icon, useLanguage } from "../ui";
import "./ai/ai.css";

export function HelpSheet({ onClose }: { onClose: () => void }) {
  useLanguage();
  const [search, setSearch] = useState("");
  const box = useRef<HTMLInputElement>(null);
  // Before the first paint, so a key pressed as soon as the sheet shows reaches it.
  useLayoutEffect(() => {
    box.current?.focus();
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopPropagation();
        onClose();
      }
    };
    document.addEventListener("keydown", key, true);
    return () => document.removeEventListener("keydown", key, true);
  }, [onClose]);
  const sections = shortcutSections(search);
  return (
    <div class="sheet-scrim help-scrim" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div
        class="sheet help-sheet"
        id="help-sheet"
        role="dialog"
        aria-label={t("Keyboard shortcuts", "Pintasan papan ketik")}
      >
        <header>
          <h2>{t("Keyboard shortcuts", "Pintasan papan ketik")}</h2>
          <button class="button ghost" onClick={onClose} title={t("Close (Esc)", "Tutup (Esc)")}>
            <Icon name="close" />
          </button>
        </header>
        <section>
          <input
            ref={box}
            class="field"
            id="help-search"
            placeholder={t("Find a key or an action", "Cari tombol atau tindakan")}
            value={search}
            onInput={(e) => setSearch(e.currentTarget.value)}
          />
        </section>
        {sections.length === 0 && (
          <section>
            <p class="muted">{t("No key matches.", "Tidak ada tombol yang cocok.")}</p>
          </section>
        )}
        {sections.map((s) => (
          <section key={s.screen} data-screen={s.screen}>
            <h3>{s.title}</h3>
            <table class="keys">
              <tbody>
                {s.entries.map((e) => (
                  <tr key={e.text}>
                    <td class="key-cell">
                      {e.keys.map((k) => (
                        <kbd key={k}>{k}</kbd>
                      ))}
                    </td>
                    <td>{e.text}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          </section>
        ))}
      </div>
    </div>
  );
}
