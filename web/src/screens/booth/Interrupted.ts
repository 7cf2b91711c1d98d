// At start-up: a booth event the program did not stop (a crash, a kill, a
// power cut) is named to the operator with when it was cut off, and offered
// to start again with its guest screen, so the party goes on from where it
// was. Its run and its half-way session are settled by that start.
import { invoke } from "../../bridge";
import { interruptedText } from "../../logic/booth";
import { t } from "../../logic/i18n";
import { confirmAction, showError } from "../../ui";

export async function offerInterruptedEvent(openView: () => void): Promise<void> {
  const runs = await invoke("booth_interrupted_runs");
  const run = runs[0]; // the latest heartbeat: the event that was running last
  if (!run) return;
  const again = await confirmAction({
    title: t("A photobooth event was interrupted", "Acara photobooth terputus"),
    message: interruptedText(run),
    confirm: t("Start it again", "Mulai lagi"),
    cancel: t("Not now", "Nanti saja"),
  });
  if (!again) return;
  openView();
  try {
    await invoke("start_booth", { eventId: run.eventId });
    await invoke("open_guest_screen", {});
  } catch (error) {
    showError(error);
  }
}
