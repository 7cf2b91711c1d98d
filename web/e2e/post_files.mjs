// What the window tests read of the files a post export writes.
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";

// A JPEG's frame size and density unit, read from its markers.
export function jpegFacts(file) {
  const b = readFileSync(file);
  assert.equal(b.readUInt16BE(0), 0xffd8, `${file} is a JPEG`);
  const facts = { exif: false, icc: false };
  for (let at = 2; at + 4 <= b.length;) {
    const marker = b.readUInt16BE(at);
    const length = b.readUInt16BE(at + 2);
    if (marker === 0xffe0) facts.dpi = b[at + 11] === 1 ? b.readUInt16BE(at + 12) : null;
    if (marker === 0xffe1 && b.toString("latin1", at + 4, at + 8) === "Exif") facts.exif = true;
    if (marker === 0xffe2 && b.toString("latin1", at + 4, at + 15) === "ICC_PROFILE") facts.icc = true;
    if (marker === 0xffc0 || marker === 0xffc2) {
      facts.height = b.readUInt16BE(at + 5);
      facts.width = b.readUInt16BE(at + 7);
      return facts;
    }
    at += 2 + length;
  }
  throw new Error(`${file} has no frame header`);
}

// The sizes of the JPEGs in a folder, as "W × H" in file-name order.
export function jpegSizes(folder) {
  return readdirSync(folder)
    .filter((f) => f.endsWith(".jpg"))
    .sort()
    .map((f) => {
      const { width, height } = jpegFacts(join(folder, f));
      return `${width} × ${height}`;
    });
}
