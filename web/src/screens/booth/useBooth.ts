// The running booth's state as the screens follow it: asked once, then every
// "booth" event; an older state arriving late never replaces a newer one.
import { useEffect, useState } from "preact/hooks";
import { invoke, listen, type BoothState } from "../../bridge";
import { newerState } from "../../logic/boothRun";
import { showError } from "../../ui";

export function useBoothState(): BoothState | null {
  const [state, setState] = useState<BoothState | null>(null);
  useEffect(() => {
    const take = (arrived: BoothState) => setState((shown) => (newerState(shown, arrived) ? arrived : shown));
    const stop = listen("booth", take);
    invoke("booth_state").then(take, showError);
    return stop;
  }, []);
  return state;
}
