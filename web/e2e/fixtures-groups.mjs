// A shoot with bursts for the end-to-end tests of similar shots: each burst
// is one scene taken a few times a second apart, sharp first and then ever
// softer (so the ranking has a clear best), the bursts minutes apart, and a
// few single photos between them.
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { landscape } from "./fixtures.mjs";

const WIDTH = 960;
const HEIGHT = 640;

// A box blur of the PPM's pixels, `radius` across and down (0 leaves it sharp).
function blur(ppm, radius) {
  if (radius === 0) return ppm;
  const header = ppm.subarray(0, ppm.length - WIDTH * HEIGHT * 3);
  const src = ppm.subarray(header.length);
  const pass = (from, dx, dy) => {
    const to = Buffer.alloc(from.length);
    for (let y = 0; y < HEIGHT; y++) {
      for (let x = 0; x < WIDTH; x++) {
        for (let c = 0; c < 3; c++) {
          let sum = 0;
          let n = 0;
          for (let k = -radius; k <= radius; k++) {
            const xx = x + k * dx;
            const yy = y + k * dy;
            if (xx < 0 || yy < 0 || xx >= WIDTH || yy >= HEIGHT) continue;
            sum += from[(yy * WIDTH + xx) * 3 + c];
            n++;
          }
          to[(y * WIDTH + x) * 3 + c] = Math.round(sum / n);
        }
      }
    }
    return to;
  };
  return Buffer.concat([header, pass(pass(src, 1, 0), 0, 1)]);
}

const stamp = (seconds) => {
  const d = new Date(Date.UTC(2026, 5, 14, 15, 0, 0) + seconds * 1000);
  const p = (n) => String(n).padStart(2, "0");
  return `${d.getUTCFullYear()}:${p(d.getUTCMonth() + 1)}:${p(d.getUTCDate())} ${p(d.getUTCHours())}:${p(d.getUTCMinutes())}:${p(d.getUTCSeconds())}`;
};

// `bursts` bursts of `frames` photos and `singles` single photos, in capture
// order: burst, single, burst, single, … Gives the files by kind.
export function makeShoot(dir, { bursts = 3, frames = 4, singles = 3 } = {}) {
  mkdirSync(dir, { recursive: true });
  const shots = []; // [file, seconds]
  const burstFiles = [];
  let n = 1001;
  let clock = 0;
  const write = (scene, radius, seconds) => {
    const file = join(dir, `IMG_${n++}.jpg`);
    writeFileSync(
      file,
      execFileSync("cjpeg", ["-quality", "88"], { input: blur(landscape(scene, WIDTH, HEIGHT), radius) }),
    );
    shots.push([file, seconds]);
    return file;
  };
  for (let b = 0; b < Math.max(bursts, singles); b++) {
    if (b < bursts) {
      const files = [];
      for (let f = 0; f < frames; f++) files.push(write(100 + b * 7, f * 2, clock + f));
      burstFiles.push(files);
      clock += 600;
    }
    if (b < singles) {
      write(200 + b * 11, 0, clock);
      clock += 600;
    }
  }
  for (const [file, seconds] of shots) {
    execFileSync("exiftool", [
      "-q",
      "-overwrite_original",
      "-Make=Canon",
      "-Model=Canon EOS R6",
      "-SerialNumber=0421",
      "-ISO=800",
      "-FNumber=2.8",
      "-ExposureTime=1/1000",
      `-DateTimeOriginal=${stamp(seconds)}`,
      file,
    ]);
  }
  return { files: shots.map(([f]) => f), bursts: burstFiles };
}
