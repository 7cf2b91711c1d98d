// The grid's right-click menu: the marks first (as the keys give them), then
import "../ai/ai.css";
// the file's own actions.
import { t } from "../../logic/i18n";
import { actionForMenu, COLOR_LABELS, type MarkAction } from "../../logic/marks";
import { colorName } from "../../logic/query";
import { Icon, Menu } from "../../ui";
import type { PhotoCommands } from "./Toolbar";

interface Props {
  at: { x: number; y: number };
  mark: (action: MarkAction) => void;
  commands: PhotoCommands;
  onClose: () => void;
}

export function CardMenu({ at, mark, commands, onClose }: Props) {
  const act = (id: string) => () => {
    const action = actionForMenu(id);
    if (action) mark(action);
  };
  // Kept inside the window: a click near the right or bottom edge opens it leftwards or upwards.
  const left = Math.min(at.x, window.innerWidth - 240);
  const top = Math.min(at.y, window.innerHeight - 420);
  return (
    <div class="card-menu" id="card-menu" style={{ left: `${Math.max(0, left)}px`, top: `${Math.max(0, top)}px` }}>
      <Menu onClose={onClose}>
        <div class="menu-list" onClick={onClose}>
          <button data-mark="pick" onClick={act("pick")}>
            <Icon name="pick" /> {t("Pick", "Pick")} <kbd>P</kbd>
          </button>
          <button data-mark="reject" onClick={act("reject")}>
            <Icon name="reject" /> {t("Reject", "Reject")} <kbd>X</kbd>
          </button>
          <button data-mark="unflag" onClick={act("unflag")}>
            {t("Clear decision", "Hapus keputusan")} <kbd>U</kbd>
          </button>
          <hr />
          <div class="card-menu-row">
            {[0, 1, 2, 3, 4, 5].map((n) => (
              <button key={n} data-mark={`rate${n}`} title={`${n} ★`} onClick={act(`rate${n}`)}>
                {n === 0 ? "–" : `${n}★`}
              </button>
            ))}
          </div>
          <button data-mark="favorite" onClick={act("favorite")}>
            <Icon name="heart" /> {t("Favorite", "Favorit")} <kbd>F</kbd>
          </button>
          <div class="card-menu-row">
            {COLOR_LABELS.map((label) => (
              <button
                key={label}
                data-mark={label}
                title={colorName(label)}
                onClick={() => mark({ kind: "label", label })}
              >
                <span class={`dot ${label}`} />
              </button>
            ))}
          </div>
          <hr />
          <button onClick={commands.reveal}>
            <Icon name="reveal" /> {t("Show in file manager", "Tampilkan di pengelola berkas")}
          </button>
          <button onClick={() => commands.openWith({ clientX: at.x, clientY: at.y } as MouseEvent)}>
            <Icon name="share" /> {t("Open with…", "Buka dengan…")}
          </button>
          <button onClick={commands.rename}>
            <Icon name="edit" /> {t("Rename…", "Ganti nama…")}
          </button>
        </div>
      </Menu>
    </div>
  );
}
