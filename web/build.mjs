// Builds the embedded front end: bundles each page's script and style sheet
// under a content-hashed name, copies the context-menu script, the bridge and
// the UI's font file, stores every file brotli-compressed and writes the C++
// table that links them into the program.
//
//   node build.mjs --out DIR [--cpp FILE]   the front end (and its table)
//   node build.mjs --tests-out DIR          the unit tests, as plain modules
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync, renameSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { brotliCompressSync, constants } from "node:zlib";

const here = dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const option = (name) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : undefined;
};

if (!existsSync(join(here, "node_modules", "esbuild"))) {
  console.error("web/node_modules is missing: run `npm ci` in web/ (scripts/install-deps.sh does)");
  process.exit(1);
}
const esbuild = await import("esbuild");

// The UI's variable typeface, the one font file of the asset table. The
// TrueType faces of the booth families the pages use ("/assets/<file>.ttf")
// are served from the compositor's own compiled-in copies, so each is in the
// program once.
const fonts = [
  {
    name: "Montserrat-wght.woff2",
    source: join(
      here,
      "node_modules",
      "@fontsource-variable",
      "montserrat",
      "files",
      "montserrat-latin-wght-normal.woff2",
    ),
  },
];

const common = {
  bundle: true,
  format: "iife",
  target: "safari15",
  jsx: "automatic",
  jsxImportSource: "preact",
  logLevel: "warning",
  absWorkingDir: here,
};

async function buildTests(out) {
  const dir = join(here, "tests");
  const entries = readdirSync(dir)
    .filter((f) => f.endsWith(".test.ts"))
    .map((f) => join(dir, f));
  rmSync(out, { recursive: true, force: true });
  await esbuild.build({
    ...common,
    entryPoints: entries,
    outdir: out,
    platform: "node",
    format: "esm",
    outExtension: { ".js": ".mjs" },
    target: "node20",
    sourcemap: "inline",
  });
}

async function buildFrontEnd(out, cpp) {
  const result = await esbuild.build({
    ...common,
    entryPoints: { index: "src/index.tsx", splash: "src/splash.ts" },
    entryNames: "[name]-[hash]",
    outdir: "assets",
    write: false,
    minify: true,
    metafile: true,
    external: ["/assets/*"],
  });
  const files = new Map(); // path under the origin -> bytes
  const named = {}; // "index.js" -> "/assets/index-HASH.js"
  for (const file of result.outputFiles) {
    const rel = file.path.slice(here.length).replaceAll("\\", "/");
    const base = rel.split("/").pop();
    const [page] = base.split("-");
    const kind = base.endsWith(".css") ? "css" : "js";
    named[`${page}.${kind}`] = rel;
    files.set(rel, Buffer.from(file.contents));
  }
  for (const page of ["index", "splash"]) {
    if (!named[`${page}.js`] || !named[`${page}.css`])
      throw new Error(`the ${page} page lacks its script or style sheet`);
    const html = readFileSync(join(here, `${page}.html`), "utf8")
      .replace("%SCRIPT%", named[`${page}.js`].slice(1))
      .replace("%STYLE%", named[`${page}.css`].slice(1));
    files.set(`/${page}.html`, Buffer.from(html));
  }
  const menu = await esbuild.build({
    ...common,
    entryPoints: ["src/context-menu.ts"],
    write: false,
    minify: true,
    format: "iife",
  });
  files.set("/assets/context-menu.js", Buffer.from(menu.outputFiles[0].contents));
  files.set("/assets/bridge.js", readFileSync(join(here, "assets", "bridge.js")));
  for (const font of fonts) files.set(`/assets/${font.name}`, readFileSync(font.source));

  // Each file is stored brotli-compressed; the program decompresses it once when first served.
  rmSync(out, { recursive: true, force: true });
  mkdirSync(out, { recursive: true });
  const rows = [];
  let index = 0;
  for (const [path, bytes] of [...files].sort(([a], [b]) => a.localeCompare(b))) {
    const packed = brotliCompressSync(bytes, {
      params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length },
    });
    const stored = join(out, `${index}.br`);
    writeFileSync(stored, packed);
    writeFileSync(join(out, path.replaceAll("/", "_")), bytes); // the plain file, to look at
    rows.push({
      index,
      path,
      mime: mime(path),
      size: bytes.length,
      packed: packed.length,
      stored: resolve(stored),
      digest: createHash("sha256").update(bytes).digest("hex"),
    });
    index += 1;
  }
  if (cpp) writeTable(cpp, rows);
  const total = rows.reduce((n, r) => n + r.packed, 0);
  console.log(`front end: ${rows.length} files, ${(total / 1024).toFixed(0)} KiB compressed`);
}

function mime(path) {
  const ext = path.slice(path.lastIndexOf("."));
  return (
    {
      ".html": "text/html; charset=utf-8",
      ".js": "text/javascript; charset=utf-8",
      ".css": "text/css; charset=utf-8",
      ".ttf": "font/ttf",
      ".woff2": "font/woff2",
    }[ext] ?? "application/octet-stream"
  );
}

// The table: each compressed file linked in by the assembler (.incbin), so a
// few megabytes of fonts cost no compile time. The digest keeps a changed file
// from being missed by the build even when its name stays.
function writeTable(cpp, rows) {
  const symbol = (r) => `bfx_web_asset_${r.index}`;
  let text = "// Generated by web/build.mjs: the front-end files, brotli-compressed.\n";
  text += '#include "web/assets.hpp"\n\nnamespace bfx_web {\n\n';
  for (const r of rows) {
    text += `// ${r.path} sha256 ${r.digest}\n`;
    text += `extern "C" const std::uint8_t ${symbol(r)}[${r.packed}];\n`;
    text += `__asm__(".pushsection .rodata\\n.balign 16\\n.globl ${symbol(r)}\\n${symbol(r)}:\\n.incbin \\"${r.stored}\\"\\n.popsection\\n");\n`;
  }
  text += "\nnamespace {\nconstexpr Asset kAssets[] = {\n";
  for (const r of rows) {
    text += `    {"${r.path}", "${r.mime}", std::span<const std::uint8_t>(${symbol(r)}, ${r.packed}), ${r.size}},\n`;
  }
  text += "};\n}  // namespace\n\nstd::span<const Asset> assets() { return kAssets; }\n\n}  // namespace bfx_web\n";
  mkdirSync(dirname(cpp), { recursive: true });
  writeFileSync(`${cpp}.tmp`, text);
  renameSync(`${cpp}.tmp`, cpp);
}

const testsOut = option("--tests-out");
if (testsOut) {
  await buildTests(resolve(testsOut));
} else {
  const out = option("--out");
  if (!out) {
    console.error("usage: node build.mjs --out DIR [--cpp FILE] | --tests-out DIR");
    process.exit(2);
  }
  await buildFrontEnd(resolve(out), option("--cpp") && resolve(option("--cpp")));
}
