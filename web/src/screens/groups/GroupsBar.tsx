// The strip above the grid for similar shots: stacks on or off, compare,
// auto-cull, and the group commands.
import { useState } from "preact/hooks";
import { t } from "../../logic/i18n";
import { Icon, Menu, useLanguage } from "../../ui";
import type { Groups } from "./useGroups";

export function GroupsBar({ groups }: { groups: Groups }) {
  useLanguage();
  const [more, setMore] = useState(false);
  return (
    <div class="groups-bar">
      <button
        id="stacks-toggle"
        class={`button ghost ${groups.stacked ? "active" : ""}`}
        title={t("Stack similar shots (Shift+S)", "Tumpuk foto mirip (Shift+S)")}
        aria-pressed={groups.stacked}
        onClick={groups.toggleStacks}
      >
        <Icon name="collection" size={15} /> {t("Stacks", "Tumpukan")}
      </button>
      <button
        id="compare-button"
        class="button ghost"
        title={t(
          "Compare the selected photos, or the photo's group (C)",
          "Bandingkan foto yang dipilih, atau grup foto (C)",
        )}
        onClick={groups.compare}
      >
        <Icon name="grid" size={15} /> {t("Compare", "Bandingkan")}
      </button>
      <button
        id="autocull-button"
        class="button ghost"
        title={t("Auto-cull… (Shift+A)", "Auto-cull… (Shift+A)")}
        onClick={groups.openAutoCull}
      >
        <Icon name="check" size={15} /> {t("Auto-cull…", "Auto-cull…")}
      </button>
      {groups.snapshot && (
        <button id="restore-group" class="button ghost active" onClick={groups.restore}>
          <Icon name="undo" size={15} /> {t("Restore group", "Pulihkan grup")}
        </button>
      )}
      <div class="anchor">
        <button class="button ghost" id="groups-more" title={t("Groups", "Grup")} onClick={() => setMore(!more)}>
          {t("Groups", "Grup")} <Icon name="more" size={15} />
        </button>
        {more && (
          <Menu onClose={() => setMore(false)}>
            <div class="menu-list" onClick={() => setMore(false)}>
              <button onClick={groups.createFromSelection}>
                {t("Make a group of the selection", "Buat grup dari pilihan")} <span class="muted">Ctrl+G</span>
              </button>
              <button onClick={groups.regroup}>{t("Group the photos again", "Kelompokkan foto lagi")}</button>
              <button onClick={groups.openSettings}>{t("Grouping settings…", "Pengaturan pengelompokan…")}</button>
            </div>
          </Menu>
        )}
      </div>
    </div>
  );
}
