// Photos for the end-to-end tests: JPEG landscapes made here, with camera facts.
import { execFileSync } from "node:child_process";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { deflateSync } from "node:zlib";

// A landscape of its own for each photo: sky, sun and hills in a hue of its own (PPM).
export function landscape(index, width = 960, height = 640) {
  const header = Buffer.from(`P6\n${width} ${height}\n255\n`);
  const pixels = Buffer.alloc(width * height * 3);
  const hue = (index * 47) % 360;
  const tint = (h, s, l) => {
    const a = s * Math.min(l, 1 - l);
    const f = (n) => {
      const k = (n + h / 30) % 12;
      return Math.round(255 * (l - a * Math.max(-1, Math.min(k - 3, 9 - k, 1))));
    };
    return [f(0), f(8), f(4)];
  };
  const sunX = width * (0.2 + (0.6 * ((index * 37) % 100)) / 100);
  const sunY = height * 0.3;
  const sun = (55 * width) / 960;
  for (let y = 0; y < height; y++) {
    const hill = height * (0.62 + 0.08 * Math.sin((y + index * 13) / 50));
    for (let x = 0; x < width; x++) {
      const ridge = height * (0.6 + 0.07 * Math.sin(x / (60 + index * 3) + index) + 0.03 * Math.sin(x / 17));
      let c;
      if (y > ridge) c = tint((hue + 120) % 360, 0.35, 0.18 + 0.15 * (1 - (y - ridge) / (height - ridge)));
      else if ((x - sunX) ** 2 + (y - sunY) ** 2 < sun ** 2) c = tint((hue + 40) % 360, 0.9, 0.82);
      else c = tint(hue, 0.55, 0.35 + 0.35 * (y / ridge));
      if (y > hill && y > ridge + 30) c = c.map((v) => Math.round(v * 0.8));
      pixels.set(c, (y * width + x) * 3);
    }
  }
  return Buffer.concat([header, pixels]);
}

// A JPEG of the landscape.
export function landscapeJpeg(index, width, height, quality = 85) {
  return execFileSync("cjpeg", ["-quality", String(quality)], {
    input: landscape(index, width, height),
    maxBuffer: 1 << 28,
  });
}

export function makePhotos(dir, count) {
  mkdirSync(dir, { recursive: true });
  const files = [];
  for (let i = 0; i < count; i++) {
    const ppm = join(dir, `frame-${i}.ppm`);
    const jpg = join(dir, `DSC_${String(1001 + i).padStart(4, "0")}.jpg`);
    writeFileSync(ppm, landscape(i));
    writeFileSync(jpg, execFileSync("cjpeg", ["-quality", "85", ppm]));
    rmSync(ppm);
    files.push(jpg);
  }
  // Camera facts for the detail panel.
  execFileSync("exiftool", [
    "-q",
    "-overwrite_original",
    "-Make=NIKON CORPORATION",
    "-Model=NIKON Z 6_2",
    "-LensModel=NIKKOR Z 24-70mm f/4 S",
    "-ExposureTime=1/250",
    "-FNumber=4",
    "-ISO=400",
    "-FocalLength=35",
    "-DateTimeOriginal=2026:06:14 16:20:00",
    ...files,
  ]);
  // A burst: one photo a second, in file-name order.
  execFileSync("exiftool", [
    "-q",
    "-overwrite_original",
    "-fileorder",
    "FileName",
    "-DateTimeOriginal+<0:0:${filesequence}",
    ...files,
  ]);
}

// A clip of ffmpeg's test pattern with a tone: `size` as "WxH", `seconds`
// long, encoded with the arguments in `codec`.
export function makeClip(path, { size = "320x240", seconds = 2, codec = [] } = {}) {
  execFileSync("ffmpeg", [
    "-nostdin",
    "-v",
    "error",
    "-y",
    "-f",
    "lavfi",
    "-i",
    `testsrc2=size=${size}:rate=25`,
    "-f",
    "lavfi",
    "-i",
    "sine=sample_rate=48000",
    "-t",
    String(seconds),
    ...codec,
    path,
  ]);
}

// An RGBA PNG, row by row from `pixel(x, y)` ([r, g, b, a]).
export function rgbaPng(width, height, pixel) {
  const table = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (bytes) => {
    let c = 0xffffffff;
    for (const b of bytes) c = table[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
    const out = Buffer.alloc(8 + data.length + 4);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc(body), 8 + data.length);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 6, 0, 0, 0], 8);
  const rows = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) rows.set(pixel(x, y), y * (width * 4 + 1) + 1 + x * 4);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(rows)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}
