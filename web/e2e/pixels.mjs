// Pixels of the window tests' pictures: WebDriver's screenshots (PNG) and
// written JPEG files, as 8-bit samples row by row.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { inflateSync } from "node:zlib";

// The 8-bit RGB or RGBA pixels of a screenshot (WebDriver's PNGs are not interlaced).
export function decodePng(png) {
  let at = 8;
  let width = 0,
    height = 0,
    channels = 0;
  const data = [];
  while (at < png.length) {
    const length = png.readUInt32BE(at);
    const type = png.toString("latin1", at + 4, at + 8);
    const body = png.subarray(at + 8, at + 8 + length);
    if (type === "IHDR") {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      assert.equal(body[8], 8, "8-bit screenshot");
      channels = { 2: 3, 6: 4 }[body[9]];
      assert.ok(channels, `colour type ${body[9]}`);
    } else if (type === "IDAT") data.push(body);
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const out = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    for (let x = 0; x < stride; x++) {
      const v = raw[y * (stride + 1) + 1 + x];
      const a = x >= channels ? out[y * stride + x - channels] : 0;
      const b = y > 0 ? out[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? out[(y - 1) * stride + x - channels] : 0;
      const p = a + b - c;
      const pa = Math.abs(p - a),
        pb = Math.abs(p - b),
        pc = Math.abs(p - c);
      const paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      const f = [0, a, b, (a + b) >> 1, paeth][filter];
      out[y * stride + x] = (v + f) & 255;
    }
  }
  return { width, height, channels, pixels: out };
}

// A JPEG decoded to [width, height, rgb bytes] through djpeg.
export function decodeJpeg(bytes) {
  const ppm = execFileSync("djpeg", ["-pnm"], { input: bytes, maxBuffer: 1 << 28 });
  const text = ppm.subarray(0, 64).toString("latin1");
  const [, w, h, max] = /^P6\s+(\d+)\s+(\d+)\s+(\d+)\s/.exec(text);
  const start = text.indexOf(max, text.indexOf(h) + h.length) + max.length + 1;
  return { width: Number(w), height: Number(h), rgb: ppm.subarray(start) };
}
