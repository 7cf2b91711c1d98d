// The moments strip above the grid: each moment with its cover, name, time
// span and count; a click (or "[" and "]") shows only its photos. The shown
// moment can be renamed, merged with the one before, or split at the
// focused photo; the strip also opens the people and the camera clocks.
import { useEffect, useRef } from "preact/hooks";
import { media, type Moment, type Person } from "../../bridge";
import { count, t } from "../../logic/i18n";
import { canMerge, momentName, momentSpan } from "../../logic/moments";
import { personName } from "../../logic/people";
import { keysFor } from "../../logic/shortcuts";
import { Icon } from "../../ui";

interface Props {
  projectUuid: string;
  thumbRev: (photoId: number) => number; // the cover's thumbnail revision, 0 when its card is not at hand
  moments: Moment[];
  shown: number | undefined;
  person: Person | null; // the person whose photos are shown
  busy: boolean;
  canUndo: boolean;
  onShow: (id: number | undefined) => void;
  onSplit: () => void;
  onMerge: () => void;
  onRename: () => void;
  onRedetect: () => void;
  onUndo: () => void;
  onPeople: () => void;
  onClocks: () => void;
  onClearPerson: () => void;
}

const hint = (text: string, keys: string) => `${text} (${keys})`;

export function MomentStrip(props: Props) {
  const { projectUuid, thumbRev, moments, shown, person, busy } = props;
  const strip = useRef<HTMLDivElement>(null);
  // The shown moment scrolls into view when the keys step to it.
  useEffect(() => {
    strip.current?.querySelector(".moment.active")?.scrollIntoView({ block: "nearest", inline: "nearest" });
  }, [shown]);
  const current = moments.find((m) => m.id === shown);
  return (
    <div class="moments-bar" id="moments-bar">
      <div class="moment-list" ref={strip} role="listbox" aria-label={t("Moments", "Momen")}>
        {moments.map((m) => (
          <button
            key={m.id}
            role="option"
            aria-selected={m.id === shown}
            class={`moment ${m.id === shown ? "active" : ""}`}
            data-moment={m.id}
            title={`${momentName(m)} · ${momentSpan(m)}`}
            onClick={() => props.onShow(m.id === shown ? undefined : m.id)}
          >
            <span class="moment-cover">
              {m.coverId !== null && (
                <img
                  src={media.thumb(projectUuid, m.coverId, thumbRev(m.coverId))}
                  alt=""
                  draggable={false}
                  decoding="async"
                />
              )}
            </span>
            <span class="moment-text">
              <span class="moment-name">{momentName(m)}</span>
              <span class="moment-span muted small">{momentSpan(m)}</span>
              <span class="moment-count muted small">{count(m.count, "photo", "photos", "foto")}</span>
            </span>
          </button>
        ))}
        {moments.length === 0 && (
          <span class="muted small moment-empty">
            {t("Moments appear once the photos have times.", "Momen muncul setelah foto memiliki waktu.")}
          </span>
        )}
      </div>
      <div class="moment-actions">
        {person && (
          <span class="pill person-chip" id="person-chip">
            {t(`Photos of ${personName(person)}`, `Foto ${personName(person)}`)}
            <button
              class="button ghost tiny"
              title={t("Show everyone's photos", "Tampilkan foto semua orang")}
              onClick={props.onClearPerson}
            >
              <Icon name="close" size={12} />
            </button>
          </span>
        )}
        {current && (
          <>
            <button
              class="button ghost tiny"
              id="moment-rename"
              disabled={busy}
              title={hint(t("Rename the moment", "Ganti nama momen"), keysFor("grid", "Rename the shown moment"))}
              onClick={props.onRename}
            >
              <Icon name="edit" size={13} />
            </button>
            <button
              class="button ghost tiny"
              id="moment-merge"
              disabled={busy || !canMerge(moments, shown)}
              title={hint(
                t("Merge with the moment before", "Gabungkan dengan momen sebelumnya"),
                keysFor("grid", "Merge the shown moment with the one before"),
              )}
              onClick={props.onMerge}
            >
              {t("Merge", "Gabung")}
            </button>
          </>
        )}
        <button
          class="button ghost tiny"
          id="moment-split"
          disabled={busy}
          title={hint(
            t("Start a new moment at the focused photo", "Mulai momen baru di foto yang difokuskan"),
            keysFor("grid", "Start a new moment at the focused photo"),
          )}
          onClick={props.onSplit}
        >
          {t("Split here", "Pisah di sini")}
        </button>
        {props.canUndo && (
          <button
            class="button ghost tiny"
            id="moment-undo"
            disabled={busy}
            title={hint(t("Undo", "Batalkan"), keysFor("grid", "Undo the last moment or clock change"))}
            onClick={props.onUndo}
          >
            <Icon name="undo" size={13} />
          </button>
        )}
        <button
          class="button ghost tiny"
          id="moment-redetect"
          disabled={busy}
          title={t(
            "Find the moments again (your own splits and names stay)",
            "Temukan momen lagi (pemisahan dan nama Anda tetap)",
          )}
          onClick={props.onRedetect}
        >
          {t("Detect again", "Deteksi ulang")}
        </button>
        <span class="divider" />
        <button
          class="button ghost tiny"
          id="open-clocks"
          title={hint(t("Sync camera clocks", "Selaraskan jam kamera"), keysFor("grid", "Sync the camera clocks"))}
          onClick={props.onClocks}
        >
          {t("Clocks", "Jam")}
        </button>
        <button
          class="button ghost tiny"
          id="open-people"
          title={hint(t("People", "Orang"), keysFor("grid", "Open the people"))}
          onClick={props.onPeople}
        >
          {t("People", "Orang")}
        </button>
      </div>
    </div>
  );
}
