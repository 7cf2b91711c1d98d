// What the window benchmarks share: their command-line options, the figures
// of a list of samples, and the sample pictures the catalog program copies.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { landscapeJpeg } from "../../web/e2e/fixtures.mjs";

export const args = process.argv.slice(2);

// The value after `name` on the command line, or the fallback.
export const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : fallback;
};

export const stats = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) =>
    sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  const r = (v) => Math.round(v * 10) / 10;
  return {
    n: values.length,
    min: r(sorted[0]),
    median: r(at(0.5)),
    p95: r(at(0.95)),
    max: r(sorted[sorted.length - 1]),
  };
};

// Originals, thumbnails (512 px) and previews (2048 px) of 12 landscapes.
export function writeSamples(samples) {
  mkdirSync(samples, { recursive: true });
  for (let k = 0; k < 12; k++) {
    writeFileSync(join(samples, `photo-${k}.jpg`), landscapeJpeg(k, 960, 640));
    writeFileSync(
      join(samples, `thumb-${k}.jpg`),
      landscapeJpeg(k, 512, 341, 80),
    );
    writeFileSync(
      join(samples, `preview-${k}.jpg`),
      landscapeJpeg(k, 2048, 1365, 85),
    );
  }
}
