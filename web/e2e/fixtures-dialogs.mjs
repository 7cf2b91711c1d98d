// Answers the window's file, folder and save dialogs as a photographer would,
// with xdotool: the typed path in the location field (Ctrl+L) and Enter;
// tried again while the dialog stays open (keys sent before it took the focus
// are lost).
import { execFileSync } from "node:child_process";
import { tmpdir } from "node:os";
import { join } from "node:path";

// The dialog's window, or "" when none is shown. A window that goes away
// while xdotool walks the tree makes the search fail with an X error
// (BadWindow) that says nothing of the dialog: that search is made again,
// so a dialog still open is never taken for closed.
const shown = (title) => {
  for (let tries = 0; ; tries += 1) {
    try {
      return execFileSync("xdotool", ["search", "--onlyvisible", "--name", title], { encoding: "utf8", stdio: "pipe" })
        .trim()
        .split("\n")[0];
    } catch (error) {
      const xError = String(error.stderr ?? "").includes("X Error");
      if (!xError) return ""; // none shown
      if (tries >= 20) throw error;
    }
  }
};
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A folder chooser opens on "Recent", where no folder can be chosen: it goes
// to the home folder first.
export const answerChooser = (title, path, options) => answerDialog(title, path, { ...options, home: true });

// A file dialog takes the typed path as it opens. The title is a pattern (xdotool reads it as a
// regular expression), so a part of it free of brackets and dots is safest.
export const answerFileDialog = (title, path, options) => answerDialog(title, path, options);

async function answerDialog(title, path, { timeout = 20_000, home = false } = {}) {
  const end = Date.now() + timeout;
  let window = shown(title);
  while (!window) {
    if (Date.now() > end) throw new Error(`no dialog named “${title}” appeared`);
    await pause(200);
    window = shown(title);
  }
  // A loaded machine (two cores running the suite) can take seconds to show
  // the location field or to close the dialog after Enter, so each attempt
  // waits longer than the last, and attempts go on for a minute, not a count.
  const focusBy = Date.now() + Math.max(timeout, 60_000);
  for (let attempt = 0; Date.now() < focusBy;) {
    const slow = Math.min(attempt + 1, 4);
    await pause(400 * slow);
    // The dialog's window as it is now: the one first found may have been
    // replaced since (a busy machine shows the dialog's windows slowly).
    window = shown(title);
    if (!window) break;
    const xdotool = (...args) => execFileSync("xdotool", args, { stdio: "pipe" });
    try {
      xdotool("windowfocus", "--sync", window);
    } catch (error) {
      // Gone between the search and the focus: look for it again.
      if (Date.now() > focusBy) throw error;
      continue;
    }
    attempt += 1;
    try {
      if (home) {
        xdotool("key", "alt+Home");
        await pause(300 * slow);
      }
      xdotool("key", "ctrl+l");
      await pause(200 * slow);
      xdotool("key", "ctrl+a");
      xdotool("type", "--delay", String(5 * slow), path);
      await pause(300 * slow);
      xdotool("key", "Return");
    } catch (error) {
      // The focused window went away under the keys (BadWindow): the next
      // attempt finds the dialog as it is now.
      if (Date.now() > focusBy) throw error;
      continue;
    }
    for (let waited = 0; waited < 3000 * slow && shown(title); waited += 200) await pause(200);
  }
  if (shown(title)) throw new Error(`the dialog “${title}” did not take ${path}; the screen: ${grabScreen(title)}`);
}

// What the display showed when a dialog would not take its path: the dialog is
// outside the web view, so the driver's screenshots cannot show it.
function grabScreen(title) {
  const file = join(tmpdir(), `bfx-dialog-${title.replace(/[^a-z0-9]+/gi, "-")}-${Date.now()}.png`);
  try {
    execFileSync("ffmpeg", ["-loglevel", "error", "-f", "x11grab", "-i", process.env.DISPLAY, "-frames:v", "1", file], {
      stdio: "pipe",
    });
    return file;
  } catch (error) {
    return `not grabbed (${error.message.split("\n")[0]})`;
  }
}
