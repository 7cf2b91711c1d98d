// The display the guest screen opens on: the computer's displays as the
// program lists them, the remembered one chosen while it is connected. The
// program remembers the display each time the guest screen opens there.
import { useEffect, useState } from "preact/hooks";
import { invoke, type DisplayInfo } from "../../bridge";
import { displayLabel, guestDisplay } from "../../logic/boothDevices";
import { language, t } from "../../logic/i18n";

export function useGuestDisplay(guestOpen: boolean) {
  const [displays, setDisplays] = useState<DisplayInfo[]>([]);
  const [chosen, setChosen] = useState<string | null>(null);
  // Asked again whenever the guest screen opens or closes: a display may
  // have been plugged in or out meanwhile, and the remembered one changed.
  // A display without a name is named in the interface's language.
  const lang = language();
  useEffect(() => {
    let stale = false;
    Promise.all([invoke("list_displays"), invoke("booth_preferences").catch(() => null)]).then(
      ([list, prefs]) => {
        if (stale) return;
        setDisplays(list);
        setChosen((now) =>
          now !== null && list.some((d) => d.id === now) ? now : guestDisplay(list, prefs?.display ?? null),
        );
      },
      () => !stale && setDisplays([]),
    );
    return () => void (stale = true);
  }, [guestOpen, lang]);
  return { displays, chosen, setChosen };
}

export function GuestDisplaySelect(p: {
  displays: DisplayInfo[];
  chosen: string | null;
  onChoose: (id: string) => void;
}) {
  if (p.displays.length === 0) return null;
  return (
    <select
      class="field booth-guest-display"
      id="booth-guest-display"
      aria-label={t("Display of the guest screen", "Layar untuk layar tamu")}
      title={t("Display of the guest screen", "Layar untuk layar tamu")}
      value={p.chosen ?? ""}
      onChange={(e) => p.onChoose(e.currentTarget.value)}
    >
      {p.displays.map((d, i) => (
        <option key={i} value={d.id}>
          {displayLabel(d)}
        </option>
      ))}
    </select>
  );
}
