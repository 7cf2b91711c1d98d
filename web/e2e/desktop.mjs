// The desktop a window test runs against: a session bus of its own, and the
// folder opener the file manager's place takes, a script here that writes
// each folder it is asked to show into a file the test reads.
import { spawn } from "node:child_process";
import { chmodSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

// The bus ends by itself after `seconds`, should the test never kill it.
export async function sessionBus(seconds = 400) {
  const bus = spawn("timeout", [String(seconds), "dbus-daemon", "--session", "--nofork", "--print-address=1"], {
    stdio: ["ignore", "pipe", "ignore"],
  });
  let address = "";
  bus.stdout.on("data", (d) => (address += String(d)));
  const end = Date.now() + 20_000;
  while (!address.includes("\n")) {
    if (Date.now() > end) {
      bus.kill();
      throw new Error("timed out waiting for the session bus");
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return { bus, address: address.trim() };
}

// Makes `script` the home's default handler of folders; each call appends its
// argument as a line of `log`.
export function recordFolderOpens(home, script, log) {
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`);
  chmodSync(script, 0o755);
  mkdirSync(join(home, ".local/share/applications"), { recursive: true });
  writeFileSync(
    join(home, ".local/share/applications/test-folders.desktop"),
    `[Desktop Entry]\nType=Application\nName=Test folders\nExec=${script} %u\nMimeType=inode/directory;\nNoDisplay=true\n`,
  );
  mkdirSync(join(home, ".config"), { recursive: true });
  writeFileSync(join(home, ".config/mimeapps.list"), "[Default Applications]\ninode/directory=test-folders.desktop\n");
}
