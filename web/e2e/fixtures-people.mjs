// A shoot from two cameras for the moments, clocks and people tests: the
// first camera's clock is right, the second's runs an hour behind, and the
// faces the face stage would find are written straight into the catalog.
import { execFileSync } from "node:child_process";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { landscape } from "./fixtures.mjs";

export const BODIES = [
  { make: "NIKON CORPORATION", model: "NIKON Z 6_2", prefix: "DSC_", count: 10, start: "2026:06:14 16:20:00" },
  // An hour behind: its photos of 16:20 say 15:20.
  { make: "Canon", model: "Canon EOS R6", prefix: "IMG_", count: 6, start: "2026:06:14 15:20:00" },
];

// Every body's photos, one every 20 s from its start, in file-name order;
// returns the file names by body.
export function makeTwoCameraShoot(dir) {
  mkdirSync(dir, { recursive: true });
  const names = [];
  let picture = 0;
  for (const body of BODIES) {
    const files = [];
    for (let i = 0; i < body.count; i++) {
      const ppm = join(dir, `frame-${picture}.ppm`);
      const name = `${body.prefix}${String(2001 + i).padStart(4, "0")}.jpg`;
      writeFileSync(ppm, landscape(picture++, 640, 427));
      writeFileSync(join(dir, name), execFileSync("cjpeg", ["-quality", "85", ppm]));
      rmSync(ppm);
      files.push(join(dir, name));
    }
    execFileSync("exiftool", [
      "-q",
      "-overwrite_original",
      `-Make=${body.make}`,
      `-Model=${body.model}`,
      `-DateTimeOriginal=${body.start}`,
      ...files,
    ]);
    execFileSync("exiftool", [
      "-q",
      "-overwrite_original",
      "-fileorder",
      "FileName",
      "-DateTimeOriginal+<0:0:${filesequence;$_*=20}",
      ...files,
    ]);
    names.push(files.map((f) => f.slice(dir.length + 1)));
  }
  return names;
}

// A unit face feature of 128 little-endian floats: most of its weight on
// the person's own axis, a little on the photo's, so one person's faces are
// alike and two people's are not.
function feature(personAxis, photoAxis) {
  const v = new Float32Array(128);
  v[personAxis] = 0.95;
  v[photoAxis] = Math.sqrt(1 - 0.95 * 0.95);
  return Buffer.from(v.buffer).toString("hex");
}

// Faces on the named photos, as the face stage stores them: `people` maps
// a person's axis (1, 2, ...) to the file names showing that person, one
// face each, side by side from the left. Run while the program is closed.
export function writeFaces(catalog, people) {
  const rows = [];
  const onPhoto = new Map();
  let photoAxis = 40;
  for (const [axis, files] of Object.entries(people)) {
    for (const file of files) {
      const idx = onPhoto.get(file) ?? 0;
      onPhoto.set(file, idx + 1);
      const x = 0.15 + idx * 0.4;
      rows.push(
        `INSERT INTO photo_faces (photo_id, idx, x, y, w, h, score, quality, feature) ` +
          `SELECT id, ${idx}, ${x}, 0.25, 0.16, 0.24, 0.96, 0.9, X'${feature(Number(axis), photoAxis++)}' ` +
          `FROM photos WHERE file_name = '${file.replaceAll("'", "''")}';`,
      );
    }
  }
  const names = [...onPhoto.keys()].map((f) => `'${f.replaceAll("'", "''")}'`).join(", ");
  const sql = [
    "PRAGMA busy_timeout = 5000;",
    "BEGIN;",
    ...rows,
    // The face stage is done with these photos: a run does not look for their faces again.
    `UPDATE photos SET face_state = 1 WHERE file_name IN (${names});`,
    "COMMIT;",
    "SELECT count(*) FROM photo_faces;",
  ].join("\n");
  return Number(execFileSync("sqlite3", [catalog], { input: sql }).toString().trim().split("\n").pop());
}
