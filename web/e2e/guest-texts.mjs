// The guest screen's texts must read from a step back: none is drawn smaller
// than 3 % of the screen's height. `guestTextsNow` measures what is shown;
// `watchGuestTexts` measures again at every change of the page, so phases
// that pass in a second (a countdown, a shot) are measured too, and
// `watchedGuestTexts` gives what was too small meanwhile.
const MEASURE = `function measure() {
  const least = 0.03 * window.innerHeight;
  const small = [];
  for (const el of document.querySelectorAll('#guest-screen *')) {
    if (el.getClientRects().length === 0) continue;
    if (![...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim())) continue;
    const size = parseFloat(getComputedStyle(el).fontSize);
    if (size < least) small.push(size + 'px ' + el.textContent.trim().slice(0, 40));
  }
  return small;
}`;

export const guestTextsNow = (driver) => driver.script(`${MEASURE} return measure();`);

export const watchGuestTexts = (driver) =>
  driver.script(`${MEASURE}
    window.smallGuestTexts = [];
    new MutationObserver(() => {
      for (const small of measure()) if (!window.smallGuestTexts.includes(small)) window.smallGuestTexts.push(small);
    }).observe(document.body, { childList: true, subtree: true, characterData: true });`);

export const watchedGuestTexts = (driver) => driver.script("return window.smallGuestTexts ?? null");
