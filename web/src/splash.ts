// One page, two windows: the splash ("splash") and the About window ("about").
import "./splash.css";
import { invoke, windowLabel } from "./bridge";

const text = (id: string, value: string) => {
  const element = document.getElementById(id);
  if (element) element.textContent = value;
};

async function showSplash() {
  document.getElementById("splash")!.hidden = false;
  const info = await invoke("splash_info");
  text("splash-version", info.version);
  // The splash is done once it has shown itself for a moment; the main window
  // appears when its own page is ready too.
  setTimeout(() => void invoke("splash_done"), info.ready ? 400 : 1200);
}

async function showAbout() {
  document.getElementById("about")!.hidden = false;
  const info = await invoke("about_info");
  document.documentElement.lang = info.language;
  text("about-version", `${info.version} (${info.build})`);
  text("about-description", info.description);
  text("about-developer", info.developer);
  text("about-credits", info.credits);
  text("about-copyright", info.copyright);
  text("about-licenses", info.licenses);
  document.getElementById("about-licenses")!.onclick = () => void invoke("about_show_licenses");
  document.getElementById("about-close")!.onclick = () => void invoke("about_close");
}

(windowLabel() === "about" ? showAbout() : showSplash()).catch((e) => console.error(e));
