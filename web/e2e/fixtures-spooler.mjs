// Stand-in spooler tools for a printer "Booth", put first on the program's
// PATH: lp, lpstat and lpoptions answer as the spooler would, and each call
// is recorded with its arguments, one per line. The file "queue" holds the
// jobs not done yet (lpstat -W lists them); while the file "refuse" exists
// lp refuses every job with its text, as a spooler out of paper does.
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

export function spooler(dir) {
  mkdirSync(dir, { recursive: true });
  const record = `{ basename "$0"; for a in "$@"; do printf '%s\n' "$a"; done; echo "#end"; } >> '${dir}/calls'\n`;
  const tool = (name, body) => {
    writeFileSync(join(dir, name), `#!/bin/sh\n${record}${body}`);
    chmodSync(join(dir, name), 0o755);
  };
  tool(
    "lp",
    `if [ -e '${dir}/refuse' ]; then cat '${dir}/refuse' >&2; exit 1; fi
echo 'request id is Booth-17 (1 file(s))'
`,
  );
  tool("lpoptions", "echo 'PageSize/Media Size: *w288h432 w288h432-div2 w360h504'\n");
  tool(
    "lpstat",
    `case "$1" in
-e) echo Booth;;
-d) echo 'system default destination: Booth';;
-p) echo 'printer Booth is idle.  enabled since Sat 19 Dec 2026 10:00:00 AM UTC';;
-W) cat '${dir}/queue' 2>/dev/null; true;;
esac
`,
  );
}

// The lp calls so far, each as its recorded lines.
export const lpCalls = (dir) =>
  existsSync(join(dir, "calls"))
    ? readFileSync(join(dir, "calls"), "utf8")
        .split("\n#end\n")
        .filter((c) => c.startsWith("lp\n"))
    : [];
