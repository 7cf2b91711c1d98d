// A page's layers as a list, the front layer first: add (a menu of kinds),
// delete, duplicate, reorder (drag, Ctrl+[ and Ctrl+]), show/hide, lock and
// rename (double click or F2; Enter keeps, Escape drops). From the keyboard:
// Up and Down move the focus, Space or Enter selects (Shift or Ctrl adds).
import type { ComponentChildren, JSX } from "preact";
import { memo } from "preact/compat";
import { useEffect, useRef, useState } from "preact/hooks";
import type { Canvas, Layer } from "../../bridge";
import { language, t } from "../../logic/i18n";
import {
  dropInList,
  duplicate,
  kindLabel,
  kindOf,
  layerLabel,
  needsPicture,
  newLayer,
  outlinePath,
  removeLayers,
  stepOrder,
  typedName,
  type NewLayerKind,
} from "../../logic/layers";
import { useLanguage } from "../../ui";
import "./layers.css";

// What the add menu offers, in its order; every kind is named, so a new one
// fails the type check until it is offered.
const OFFERED: Record<NewLayerKind, true> = {
  photo: true,
  text: true,
  shape: true,
  path: true,
  image: true,
  logo: true,
  frame: true,
};
export const ALL_KINDS = Object.keys(OFFERED) as NewLayerKind[];

// What the file picker is asked for, by the kind of the new layer.
export type PictureKind = "logo" | "image" | "overlay";

export interface LayerListProps {
  canvas: Canvas;
  layers: Layer[];
  selected: string[];
  onSelect(ids: string[]): void;
  onChange(layers: Layer[], label: string, coalesce?: boolean): void;
  // The kinds the add menu offers (posts offer fewer), all by default.
  kinds?: NewLayerKind[];
  // Picks the picture of a new image, logo or frame: its full path, or none when cancelled.
  pickImage?(kind: PictureKind): Promise<string | null>;
  readOnly?: boolean;
}

// The picture a new layer of each kind is made with, if any.
const PICTURE: Record<NewLayerKind, PictureKind | null> = {
  photo: null,
  text: null,
  shape: null,
  path: null,
  image: "image",
  logo: "logo",
  frame: "overlay",
};

// Rows the pointer must travel before a press on a row becomes a drag.
const DRAG_START_PX = 4;

export function LayerList(p: LayerListProps) {
  useLanguage();
  // The front layer is drawn last and listed first.
  const rows = [...p.layers].reverse();
  const [focus, setFocus] = useState(0);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [menu, setMenu] = useState(false);
  const [dropAt, setDropAt] = useState<number | null>(null);
  const listRef = useRef<HTMLUListElement>(null);
  const drag = useRef<{ id: string; y: number; moving: boolean } | null>(null);
  const selected = new Set(p.selected);
  const kinds = p.kinds ?? ALL_KINDS;
  const at = Math.min(focus, Math.max(0, rows.length - 1));

  useEffect(() => {
    if (focus !== at) setFocus(at);
  }, [focus, at]);

  const change = (layers: Layer[], label: string) => {
    if (!p.readOnly) p.onChange(layers, label);
  };

  const add = async (kind: NewLayerKind) => {
    setMenu(false);
    const picture = PICTURE[kind];
    let path: string | null = null;
    if (picture && p.pickImage) {
      path = await p.pickImage(picture);
      if (!path && needsPicture(kind)) return;
    } else if (needsPicture(kind)) return;
    const layer = newLayer(kind, p.canvas, p.layers, path);
    change([...p.layers, layer], t("Add layer", "Tambah lapisan"));
    p.onSelect([layer.id]);
    setFocus(0);
  };

  const remove = () => {
    if (p.selected.length === 0) return;
    change(removeLayers(p.layers, p.selected), t("Delete", "Hapus"));
    p.onSelect([]);
  };

  const copy = () => {
    if (p.selected.length === 0) return;
    const made = duplicate(p.layers, p.selected, p.canvas);
    change(made.layers, t("Duplicate", "Duplikat"));
    p.onSelect(made.ids);
  };

  const reorder = (dir: 1 | -1) => {
    if (p.selected.length === 0) return;
    change(
      stepOrder(p.layers, p.selected, dir),
      dir === 1 ? t("Bring forward", "Bawa ke depan") : t("Send backward", "Kirim ke belakang"),
    );
  };

  const patch = (id: string, update: Partial<Layer>, label: string) => {
    change(
      p.layers.map((l) => (l.id === id ? ({ ...l, ...update } as Layer) : l)),
      label,
    );
  };

  const choose = (id: string, add: boolean) => {
    if (add) p.onSelect(selected.has(id) ? p.selected.filter((i) => i !== id) : [...p.selected, id]);
    else p.onSelect([id]);
  };

  const onKeyDown = (e: JSX.TargetedKeyboardEvent<HTMLUListElement>) => {
    if (renaming) return;
    const row = rows[at];
    const ctrl = e.ctrlKey || e.metaKey;
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      setFocus(Math.max(0, Math.min(rows.length - 1, at + (e.key === "ArrowDown" ? 1 : -1))));
    } else if (e.key === "Home" || e.key === "End") {
      e.preventDefault();
      setFocus(e.key === "Home" ? 0 : rows.length - 1);
    } else if ((e.key === " " || e.key === "Enter") && row) {
      e.preventDefault();
      choose(row.id, e.shiftKey || ctrl);
    } else if (e.key === "F2" && row && !p.readOnly) {
      e.preventDefault();
      setRenaming(row.id);
    } else if (ctrl && (e.key === "]" || e.key === "[")) {
      e.preventDefault();
      reorder(e.key === "]" ? 1 : -1);
    } else if (e.key === "Delete" && !ctrl) {
      e.preventDefault();
      remove();
    }
  };

  // A press on a row selects it at once; moving it past a few pixels drags it to a new place.
  const onRowPointerDown = (e: JSX.TargetedPointerEvent<HTMLLIElement>, id: string, index: number) => {
    if (e.button !== 0 || renaming) return;
    if ((e.target as Element).closest("button, input")) return;
    setFocus(index);
    if (e.shiftKey || e.ctrlKey || e.metaKey) {
      choose(id, true);
      return;
    }
    if (!selected.has(id)) p.onSelect([id]);
    if (p.readOnly) return;
    drag.current = { id, y: e.clientY, moving: false };
    e.currentTarget.setPointerCapture(e.pointerId);
  };

  // The row index (in list order) the pointer stands over, counted by the rows' own boxes.
  const rowAt = (y: number): number => {
    const items = Array.from(listRef.current?.querySelectorAll<HTMLElement>("li.layer-row") ?? []);
    for (let i = 0; i < items.length; i++) {
      const r = items[i].getBoundingClientRect();
      if (y < r.top + r.height / 2) return i;
    }
    return items.length;
  };

  const onRowPointerMove = (e: JSX.TargetedPointerEvent<HTMLLIElement>) => {
    const d = drag.current;
    if (!d) return;
    if (!d.moving && Math.abs(e.clientY - d.y) < DRAG_START_PX) return;
    d.moving = true;
    setDropAt(rowAt(e.clientY));
  };

  const onRowPointerUp = (e: JSX.TargetedPointerEvent<HTMLLIElement>) => {
    const d = drag.current;
    drag.current = null;
    setDropAt(null);
    if (!d?.moving) return;
    const out = dropInList(p.layers, d.id, rowAt(e.clientY));
    if (out.some((l, i) => l !== p.layers[i])) change(out, t("Reorder", "Ubah urutan"));
  };

  const act = useRef<RowActions>(null!);
  act.current = {
    pointerDown: onRowPointerDown,
    pointerMove: onRowPointerMove,
    pointerUp: onRowPointerUp,
    rename: setRenaming,
    renamed: (layer, name) => {
      setRenaming(null);
      listRef.current?.focus();
      if (name !== undefined && name !== (layer.name ?? null)) patch(layer.id, { name }, t("Rename", "Ganti nama"));
    },
    patch,
  };

  const none = p.selected.length === 0 || p.readOnly;
  return (
    <div class="layer-list">
      <div class="layer-list-tools" role="toolbar" aria-label={t("Layers", "Lapisan")}>
        <div class="layer-add">
          <button
            type="button"
            class="layer-add-button"
            aria-haspopup="menu"
            aria-expanded={menu}
            disabled={p.readOnly}
            onClick={() => setMenu(!menu)}
          >
            {t("Add", "Tambah")} ▾
          </button>
          {menu && (
            <AddMenu kinds={kinds} canPick={!!p.pickImage} onPick={(k) => void add(k)} onClose={() => setMenu(false)} />
          )}
        </div>
        <button type="button" class="layer-duplicate" disabled={none} onClick={copy} title={t("Duplicate", "Duplikat")}>
          {t("Duplicate", "Duplikat")}
        </button>
        <button type="button" class="layer-delete" disabled={none} onClick={remove} title={t("Delete", "Hapus")}>
          {t("Delete", "Hapus")}
        </button>
        <button
          type="button"
          class="layer-forward"
          disabled={none}
          onClick={() => reorder(1)}
          title={`${t("Bring forward", "Bawa ke depan")} (Ctrl+])`}
          aria-label={t("Bring forward", "Bawa ke depan")}
        >
          ↑
        </button>
        <button
          type="button"
          class="layer-backward"
          disabled={none}
          onClick={() => reorder(-1)}
          title={`${t("Send backward", "Kirim ke belakang")} (Ctrl+[)`}
          aria-label={t("Send backward", "Kirim ke belakang")}
        >
          ↓
        </button>
      </div>
      <ul
        ref={listRef}
        class="layer-rows"
        role="listbox"
        aria-multiselectable="true"
        aria-label={t("Layers", "Lapisan")}
        aria-activedescendant={rows[at] ? `layer-row-${rows[at].id}` : undefined}
        tabIndex={0}
        onKeyDown={onKeyDown}
      >
        {rows.length === 0 && <li class="layer-empty">{t("No layers yet", "Belum ada lapisan")}</li>}
        {rows.map((layer, i) => (
          <Row
            key={layer.id}
            layer={layer}
            index={i}
            selected={selected.has(layer.id)}
            focused={i === at}
            dropBefore={dropAt === i}
            dropAfter={dropAt === rows.length && i === rows.length - 1}
            renaming={renaming === layer.id}
            readOnly={!!p.readOnly}
            lang={language()}
            act={act}
          />
        ))}
      </ul>
    </div>
  );
}

interface RowActions {
  pointerDown(e: JSX.TargetedPointerEvent<HTMLLIElement>, id: string, index: number): void;
  pointerMove(e: JSX.TargetedPointerEvent<HTMLLIElement>): void;
  pointerUp(e: JSX.TargetedPointerEvent<HTMLLIElement>): void;
  rename(id: string): void;
  renamed(layer: Layer, name: string | null | undefined): void;
  patch(id: string, update: Partial<Layer>, label: string): void;
}

// One row, drawn again only when what it shows changes (the list's actions
// come through one lasting reference); `lang` redraws it in a new language.
const Row = memo(function Row(p: {
  layer: Layer;
  index: number;
  selected: boolean;
  focused: boolean;
  dropBefore: boolean;
  dropAfter: boolean;
  renaming: boolean;
  readOnly: boolean;
  lang: string;
  act: { current: RowActions };
}) {
  const { layer, act } = p;
  return (
    <li
      id={`layer-row-${layer.id}`}
      class={
        "layer-row" +
        (p.selected ? " selected" : "") +
        (p.focused ? " focused" : "") +
        (layer.hidden ? " hidden-layer" : "") +
        (layer.locked ? " locked" : "") +
        (p.dropBefore ? " drop-before" : "") +
        (p.dropAfter ? " drop-after" : "")
      }
      role="option"
      aria-selected={p.selected}
      data-layer={layer.id}
      onPointerDown={(e) => act.current.pointerDown(e, layer.id, p.index)}
      onPointerMove={(e) => act.current.pointerMove(e)}
      onPointerUp={(e) => act.current.pointerUp(e)}
      onDblClick={() => !p.readOnly && act.current.rename(layer.id)}
    >
      <KindIcon kind={kindOf(layer)} />
      {p.renaming ? (
        <RenameField layer={layer} onDone={(name) => act.current.renamed(layer, name)} />
      ) : (
        <span class="layer-name" title={kindLabel(kindOf(layer))}>
          {layerLabel(layer)}
        </span>
      )}
      {layer.group && (
        <svg class="layer-group-mark" viewBox="0 0 16 16" role="img" aria-label={t("In a group", "Dalam grup")}>
          <title>{t("In a group", "Dalam grup")}</title>
          <rect x="1.5" y="5.5" width="7" height="5" rx="2.5" fill="none" stroke="currentColor" stroke-width="1.4" />
          <rect x="7.5" y="5.5" width="7" height="5" rx="2.5" fill="none" stroke="currentColor" stroke-width="1.4" />
        </svg>
      )}
      <Toggle
        class="layer-eye"
        on={layer.hidden}
        readOnly={p.readOnly}
        title={layer.hidden ? t("Show", "Tampilkan") : t("Hide", "Sembunyikan")}
        onClick={() =>
          act.current.patch(
            layer.id,
            { hidden: !layer.hidden },
            layer.hidden ? t("Show layer", "Tampilkan lapisan") : t("Hide layer", "Sembunyikan lapisan"),
          )
        }
      >
        <path d="M1 8 Q8 1 15 8 Q8 15 1 8 Z" fill="none" stroke="currentColor" stroke-width="1.4" />
        {layer.hidden ? (
          <line x1="2" y1="14" x2="14" y2="2" stroke="currentColor" stroke-width="1.4" />
        ) : (
          <circle cx="8" cy="8" r="2.4" fill="currentColor" />
        )}
      </Toggle>
      <Toggle
        class="layer-lock"
        on={layer.locked}
        readOnly={p.readOnly}
        title={layer.locked ? t("Unlock", "Buka kunci") : t("Lock", "Kunci")}
        onClick={() =>
          act.current.patch(
            layer.id,
            { locked: !layer.locked },
            layer.locked ? t("Unlock layer", "Buka kunci lapisan") : t("Lock layer", "Kunci lapisan"),
          )
        }
      >
        <rect
          x="3"
          y="7"
          width="10"
          height="8"
          rx="1"
          fill={layer.locked ? "currentColor" : "none"}
          stroke="currentColor"
          stroke-width="1.4"
        />
        <path
          d={layer.locked ? "M5 7 V5 a3 3 0 0 1 6 0 V7" : "M5 7 V5 a3 3 0 0 1 6 0"}
          fill="none"
          stroke="currentColor"
          stroke-width="1.4"
        />
      </Toggle>
    </li>
  );
});

// A row's switch (hidden, locked): pressed while `on`; the mouse's, the keys act on the list.
function Toggle(p: {
  class: string;
  on: boolean;
  readOnly?: boolean;
  title: string;
  onClick(): void;
  children: ComponentChildren;
}) {
  return (
    <button
      type="button"
      class={`${p.class}${p.on ? " on" : ""}`}
      tabIndex={-1}
      disabled={p.readOnly}
      aria-pressed={p.on}
      title={p.title}
      aria-label={p.title}
      onClick={p.onClick}
    >
      <svg viewBox="0 0 16 16" aria-hidden="true">
        {p.children}
      </svg>
    </button>
  );
}

function AddMenu(p: { kinds: NewLayerKind[]; canPick: boolean; onPick(kind: NewLayerKind): void; onClose(): void }) {
  const ref = useRef<HTMLDivElement>(null);
  const offered = p.kinds.filter((k) => p.canPick || !needsPicture(k));
  useEffect(() => {
    ref.current?.querySelector<HTMLButtonElement>("button")?.focus();
  }, []);
  const onKeyDown = (e: JSX.TargetedKeyboardEvent<HTMLDivElement>) => {
    const items = Array.from(ref.current?.querySelectorAll<HTMLButtonElement>("button") ?? []);
    const i = items.indexOf(document.activeElement as HTMLButtonElement);
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      p.onClose();
    } else if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      const n = items.length;
      items[(i + (e.key === "ArrowDown" ? 1 : n - 1)) % n]?.focus();
    }
  };
  return (
    <div class="layer-add-menu" role="menu" ref={ref} onKeyDown={onKeyDown}>
      {offered.map((k) => (
        <button type="button" role="menuitem" key={k} data-kind={k} onClick={() => p.onPick(k)}>
          <KindIcon kind={k} />
          {kindLabel(k)}
          {needsPicture(k) || k === "logo" ? "…" : ""}
        </button>
      ))}
    </div>
  );
}

// The name field of a row: Enter keeps the typed name, Escape keeps the old one.
function RenameField(p: { layer: Layer; onDone(name: string | null | undefined): void }) {
  const ref = useRef<HTMLInputElement>(null);
  const done = useRef(false);
  useEffect(() => {
    ref.current?.focus();
    ref.current?.select();
  }, []);
  const finish = (name: string | null | undefined) => {
    if (done.current) return;
    done.current = true;
    p.onDone(name);
  };
  return (
    <input
      ref={ref}
      class="layer-rename"
      type="text"
      maxLength={80}
      aria-label={t("Layer name", "Nama lapisan")}
      value={p.layer.name ?? layerLabel(p.layer)}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === "Enter") {
          e.preventDefault();
          finish(typedName(e.currentTarget.value));
        } else if (e.key === "Escape") {
          e.preventDefault();
          finish(undefined);
        }
      }}
      onBlur={(e) => finish(typedName(e.currentTarget.value))}
    />
  );
}

function KindIcon(p: { kind: NewLayerKind }) {
  const body: Record<NewLayerKind, JSX.Element> = {
    photo: (
      <>
        <rect x="1.5" y="3" width="13" height="10" rx="1" fill="none" stroke="currentColor" stroke-width="1.3" />
        <circle cx="8" cy="8" r="2.6" fill="none" stroke="currentColor" stroke-width="1.3" />
      </>
    ),
    text: <path d="M3 3 H13 M8 3 V14" fill="none" stroke="currentColor" stroke-width="1.6" />,
    shape: <path d={outlinePath("star", 14, 14)} transform="translate(1 1)" fill="currentColor" />,
    path: <path d="M2 13 C4 2 9 14 14 3" fill="none" stroke="currentColor" stroke-width="1.5" />,
    image: (
      <>
        <rect x="1.5" y="2.5" width="13" height="11" fill="none" stroke="currentColor" stroke-width="1.3" />
        <path d="M2 13 L6 8 L9 11 L11 9 L14 13 Z" fill="currentColor" />
      </>
    ),
    logo: <path d={outlinePath("heart", 14, 13)} transform="translate(1 1.5)" fill="currentColor" />,
    frame: (
      <>
        <rect x="1.5" y="1.5" width="13" height="13" fill="none" stroke="currentColor" stroke-width="1.3" />
        <rect x="4.5" y="4.5" width="7" height="7" fill="none" stroke="currentColor" stroke-width="1" />
      </>
    ),
  };
  return (
    <svg class={`layer-kind-icon kind-${p.kind}`} viewBox="0 0 16 16" aria-hidden="true">
      {body[p.kind]}
    </svg>
  );
}
