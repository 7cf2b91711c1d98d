// The AI's fixtures for the end-to-end tests: the stand-in models made by the
// committed script, a model table with their own sizes and digests (read by a
// program WebDriver drives, through BFX_MODEL_TABLE), and a shoot whose
// results the stand-ins decide: the stand-in detector finds a face where a
// square is blue, and the stand-in landmarks give every face closed eyes.
import { createHash } from "node:crypto";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";

const SOURCE = new URL("../../", import.meta.url).pathname;

// The model files' names, as the program's own table names them.
export function modelFiles() {
  const table = JSON.parse(readFileSync(join(SOURCE, "ai", "models.json"), "utf8"));
  const models = Array.isArray(table) ? table : (table.models ?? Object.values(table));
  return Object.fromEntries(models.map((m) => [m.id, m.file]));
}

export function makeTwins(dir) {
  mkdirSync(dir, { recursive: true });
  execFileSync("/usr/bin/python3", [join(SOURCE, "ai", "tests", "make_twins.py"), dir], { stdio: "pipe" });
  return dir;
}

const digest = (file) => createHash("sha256").update(readFileSync(file)).digest("hex");

// Installs the stand-ins into the program's model folder, all but `leaveOut`
// (which the test imports through the window), and writes the table of the
// files as installed (the square detector and the closed-eyes landmarks in
// place of the plain ones). Returns the table's path.
export function installTwins({ twins, models, table, leaveOut = [] }) {
  mkdirSync(models, { recursive: true });
  const files = modelFiles();
  const variants = {
    face_detector: "variant_detector_square.onnx",
    face_landmarks: "variant_landmarks_closed_present.onnx",
  };
  const amended = {};
  for (const [id, file] of Object.entries(files)) {
    const source = join(twins, variants[id] ?? file);
    amended[id] = { bytes: readFileSync(source).length, sha256: digest(source), url: "" };
    if (!leaveOut.includes(id)) copyFileSync(source, join(models, file));
  }
  writeFileSync(table, JSON.stringify(amended));
  return table;
}

// A black picture with a square of one colour in its middle (PPM, then JPEG).
function square(rgb, width = 1280, height = 800) {
  const header = Buffer.from(`P6\n${width} ${height}\n255\n`);
  const pixels = Buffer.alloc(width * height * 3);
  for (let y = 384; y < 448; y++) for (let x = 640; x < 704; x++) pixels.set(rgb, (y * width + x) * 3);
  return Buffer.concat([header, pixels]);
}

// Red and green stripes without any blue: no stand-in face. Each variant
// has its own width and brightness, so the stand-in encoder tells them apart.
function stripes(variant, width = 480, height = 320) {
  const header = Buffer.from(`P6\n${width} ${height}\n255\n`);
  const pixels = Buffer.alloc(width * height * 3);
  const wide = 4 + (variant % 7);
  const level = 40 + ((variant * 37) % 200);
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) pixels[(y * width + x) * 3 + (Math.floor(x / wide) % 2)] = level;
  return Buffer.concat([header, pixels]);
}

// The shoot: one face (blue square), one square that is no face (red), and stripes.
export function makeFaceShoot(dir, stripeCount = 4) {
  mkdirSync(dir, { recursive: true });
  const jpeg = (ppm) => execFileSync("cjpeg", ["-quality", "95"], { input: ppm, maxBuffer: 1 << 26 });
  writeFileSync(join(dir, "IMG_0001.jpg"), jpeg(square([0, 0, 255])));
  writeFileSync(join(dir, "IMG_0002.jpg"), jpeg(square([255, 0, 0])));
  for (let i = 0; i < stripeCount; i++)
    writeFileSync(join(dir, `IMG_${String(3 + i).padStart(4, "0")}.jpg`), jpeg(stripes(i)));
}

// A stand-in for the models' host on 127.0.0.1 (no network here): serves one
// file slowly, in `pieces` parts `gapMs` apart, so the window's progress bar
// shows and a download can be cancelled halfway. `served.requests` counts
// the requests, `served.finished` the files sent whole; the requests named in
// `spoiled` (counted from 1) get the file with its last byte changed, whose
// digest no longer matches.
export async function trickleServer(file, { pieces = 30, gapMs = 120, spoiled = [] } = {}) {
  const whole = readFileSync(file);
  const served = { requests: 0, finished: 0 };
  const server = createServer((request, response) => {
    served.requests++;
    const body = Buffer.from(whole);
    if (spoiled.includes(served.requests)) body[body.length - 1] ^= 0xff;
    response.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": body.length });
    const step = Math.ceil(body.length / pieces);
    let at = 0;
    const timer = setInterval(() => {
      response.write(body.subarray(at, at + step));
      at += step;
      if (at >= body.length) {
        clearInterval(timer);
        response.end();
        served.finished++;
      }
    }, gapMs);
    // A cancelled download closes the connection before the end.
    response.on("close", () => clearInterval(timer));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/${file.split("/").pop()}`,
    served,
    close: () => {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}
