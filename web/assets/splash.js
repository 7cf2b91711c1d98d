// One page, two windows: the splash ("splash") and the About window ("about").
"use strict";

const text = (id, value) => { document.getElementById(id).textContent = value; };

async function showSplash() {
  document.getElementById("splash").hidden = false;
  const info = await bfx.invoke("splash_info");
  text("splash-version", info.version);
  // The splash is done once it has shown itself for a moment; the main window
  // appears when its own page is ready too.
  setTimeout(() => bfx.invoke("splash_done"), info.ready ? 400 : 1200);
}

async function showAbout() {
  document.getElementById("about").hidden = false;
  const info = await bfx.invoke("about_info");
  document.documentElement.lang = info.language;
  text("about-version", `${info.version} (${info.build})`);
  text("about-description", info.description);
  text("about-developer", info.developer);
  text("about-credits", info.credits);
  text("about-copyright", info.copyright);
  text("about-licenses", info.licenses);
  document.getElementById("about-licenses").onclick = () => bfx.invoke("about_show_licenses");
  document.getElementById("about-close").onclick = () => bfx.invoke("about_close");
}

(bfx.window === "about" ? showAbout() : showSplash()).catch((e) => console.error(e));
