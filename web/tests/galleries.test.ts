import assert from "node:assert/strict";
import { test } from "node:test";
import type { GallerySales, ProofGallery, ProofViewer } from "../src/bridge";
import {
  editForm,
  matchText,
  newForm,
  Pace,
  parseRupiah,
  qrModules,
  qrPath,
  readForm,
  rupiah,
  sells,
  stepCursor,
  viewerLine,
} from "../src/logic/galleries";
import { setLanguage } from "../src/logic/i18n";
import { allShortcuts } from "../src/logic/shortcuts";

const sales = (patch: Partial<GallerySales> = {}): GallerySales => ({
  beyondPackage: "limit",
  extraPrice: 0,
  prints: [],
  whatsapp: "",
  payment: "",
  ...patch,
});

const viewer = (patch: Partial<ProofViewer> = {}): ProofViewer => ({
  name: "Sari",
  loves: 3,
  lastAt: 0,
  extras: 0,
  prints: 0,
  total: 0,
  withheld: 0,
  status: "choosing",
  submittedAt: null,
  paidAt: null,
  ...patch,
});

const gallery = (patch: Partial<ProofGallery> = {}): ProofGallery => ({
  id: 7,
  name: "Garden party",
  token: "0".repeat(32),
  watermark: "Studio",
  maxLoves: 20,
  photoCount: 40,
  lovedCount: 3,
  viewers: [],
  createdAt: 0,
  sales: sales(),
  withheldCount: 0,
  ...patch,
});

test("amounts read as whole rupiah and write with thousands dots", () => {
  const cases: [string, number | null][] = [
    ["", 0],
    ["  ", 0],
    ["25000", 25000],
    ["25.000", 25000],
    ["Rp 25.000", 25000],
    ["rp1.250.000", 1250000],
    ["1 250 000", 1250000],
    ["25,50", null],
    ["25.00", null],
    ["-5000", null],
    ["lima ribu", null],
    ["99999999999999999999", null],
  ];
  for (const [text, want] of cases) assert.equal(parseRupiah(text), want, text);
  const written: [number, string][] = [
    [0, "Rp0"],
    [999, "Rp999"],
    [1000, "Rp1.000"],
    [1234567, "Rp1.234.567"],
    [-5, "Rp0"],
  ];
  for (const [amount, want] of written) assert.equal(rupiah(amount), want);
});

test("a new gallery starts from the studio profile, without size ids", () => {
  const form = newForm(
    sales({
      beyondPackage: "paid",
      extraPrice: 15000,
      prints: [{ id: null, label: "4R", price: 5000 }],
      whatsapp: "62812",
    }),
  );
  assert.equal(form.beyond, "paid");
  assert.equal(form.extraPrice, "15000");
  assert.deepEqual(form.sizes, [{ id: null, label: "4R", price: "5000" }]);
  assert.equal(form.limit, "");
});

test("an edited gallery keeps its sizes' ids through the form", () => {
  const g = gallery({
    sales: sales({
      prints: [
        { id: 5, label: "4R", price: 5000 },
        { id: 6, label: "10R", price: 30000 },
      ],
    }),
  });
  const form = editForm(g);
  form.sizes = [form.sizes[0], { id: null, label: "A4", price: "Rp 45.000" }];
  const read = readForm(form);
  assert.ok(!("error" in read));
  assert.deepEqual(read.settings, { name: "Garden party", watermark: "Studio", maxLoves: 20 });
  assert.deepEqual(read.sales.prints, [
    { id: 5, label: "4R", price: 5000 },
    { id: null, label: "A4", price: 45000 },
  ]);
});

test("a number that does not read is refused before the back end is asked", () => {
  setLanguage("en");
  const base = editForm(gallery());
  const cases: [Partial<typeof base>, RegExp | null][] = [
    [{ limit: "" }, null],
    [{ limit: "0" }, null], // the back end refuses 0 in its own words
    [{ limit: "ten" }, /heart limit/],
    [{ limit: "2.5" }, /heart limit/],
    [{ extraPrice: "15 ribu" }, /extra photo price/],
    [{ sizes: [{ id: null, label: " 4R ", price: "5,5" }] }, /“4R”/],
  ];
  for (const [patch, want] of cases) {
    const read = readForm({ ...base, ...patch });
    if (want === null) assert.ok(!("error" in read), JSON.stringify(patch));
    else assert.match("error" in read ? read.error : "", want, JSON.stringify(patch));
  }
  const blank = readForm({ ...base, limit: "" });
  assert.ok(!("error" in blank) && blank.settings.maxLoves === null);
});

test("a gallery sells with paid extras or a print size; a client's line follows", () => {
  setLanguage("en");
  assert.equal(sells(sales()), false);
  assert.equal(sells(sales({ beyondPackage: "paid", extraPrice: 1 })), true);
  assert.equal(sells(sales({ prints: [{ id: 1, label: "4R", price: 1 }] })), true);
  const plain = gallery();
  assert.equal(viewerLine(viewer({ loves: 1 }), plain), "1 heart");
  const selling = gallery({ sales: sales({ beyondPackage: "paid", extraPrice: 15000 }) });
  assert.equal(
    viewerLine(viewer({ loves: 22, extras: 2, prints: 3, total: 45000, withheld: 1 }), selling),
    "22 hearts · 2 extra photos · 3 prints · Rp45.000 · 1 hidden from the client",
  );
  setLanguage("id");
  assert.equal(
    viewerLine(viewer({ loves: 22, extras: 2, total: 30000 }), selling),
    "22 hati · 2 foto tambahan · Rp30.000",
  );
  setLanguage("en");
});

test("the list matcher's result reads as one sentence", () => {
  setLanguage("en");
  const entry = { name: "1234", files: ["DSC_1234.JPG", "IMG_1234.JPG"], photoIds: [1, 5] };
  assert.equal(matchText({ photoIds: [1, 2], found: [], ambiguous: [], missing: [] }), "2 photos found");
  assert.equal(
    matchText({ photoIds: [1], found: [], ambiguous: [entry], missing: ["9999", "x"] }),
    "1 photo found, 1 name fits several, 2 not found",
  );
});

test("clients' changes refresh at most once per gap, the last one never lost", () => {
  let now = 0;
  const timers: { at: number; run: () => void }[] = [];
  let runs = 0;
  const pace = new Pace(
    () => runs++,
    500,
    () => now,
    (f, ms) => {
      timers.push({ at: now + ms, run: f });
      return timers.length as unknown as ReturnType<typeof setTimeout>;
    },
    () => timers.splice(0),
  );
  const advance = (to: number) => {
    now = to;
    const due = timers.filter((x) => x.at <= now);
    timers.splice(0, timers.length, ...timers.filter((x) => x.at > now));
    for (const timer of due) timer.run();
  };
  pace.poke(); // at once
  assert.equal(runs, 1);
  for (let i = 0; i < 10; i++) pace.poke(); // gathered
  assert.equal(runs, 1);
  advance(499);
  assert.equal(runs, 1);
  advance(500);
  assert.equal(runs, 2);
  advance(1200);
  pace.poke(); // a full gap later: at once again
  assert.equal(runs, 3);
  pace.poke();
  pace.stop(); // a closed view refreshes no more
  advance(5000);
  assert.equal(runs, 3);
});

test("the cursor stays in the list", () => {
  const cases: [number, number, number, number][] = [
    [0, 0, 1, 0],
    [0, 3, -1, 0],
    [2, 3, 1, 2],
    [1, 3, 1, 2],
    [5, 3, 0, 2],
  ];
  for (const [at, length, delta, want] of cases) assert.equal(stepCursor(at, length, delta), want);
});

test("the galleries' and the Drive browser's keys are on the key list", () => {
  for (const [screen, en] of [
    ["grid", "Open the client galleries"],
    ["galleries", "Select the client's loved photos"],
    ["galleries", "Copy the order summary"],
    ["galleries", "Share the gallery on the local network, or stop"],
    ["drive", "New folder…"],
    ["drive", "Share by link, or stop"],
  ])
    assert.ok(
      allShortcuts().some((s) => s.screen === screen && s.en === en),
      `${screen}: ${en}`,
    );
});

test("a link's QR code is a well-formed code of the smallest version that holds it", () => {
  // A finder pattern: a dark 7×7 ring, a light ring, a dark 3×3 centre.
  const finder = (m: boolean[][], top: number, left: number) => {
    for (let y = 0; y < 7; y++)
      for (let x = 0; x < 7; x++) {
        const ring = Math.max(Math.abs(y - 3), Math.abs(x - 3));
        assert.equal(m[top + y][left + x], ring !== 2, `finder at ${top},${left}: ${y},${x}`);
      }
  };
  const cases: [string, number][] = [
    ["http://192.168.1.20:8790/g/0123456789abcdef0123456789abcdef", 4],
    ["http://10.0.0.5:8791/g/ffffffffffffffffffffffffffffffff", 4],
    [`http://192.168.100.200:8790/g/${"a".repeat(32)}?${"x".repeat(120)}`, 10],
  ];
  const drawn = new Set<string>();
  for (const [url, version] of cases) {
    const m = qrModules(url);
    const size = 17 + 4 * version;
    assert.equal(m.length, size, url);
    for (const row of m) assert.equal(row.length, size);
    finder(m, 0, 0);
    finder(m, 0, size - 7);
    finder(m, size - 7, 0);
    // The timing lines between the finders alternate, dark first.
    for (let i = 8; i < size - 8; i++) {
      assert.equal(m[6][i], i % 2 === 0, `timing row ${i}`);
      assert.equal(m[i][6], i % 2 === 0, `timing column ${i}`);
    }
    // The one dark module beside the bottom-left finder.
    assert.equal(m[size - 8][8], true);
    drawn.add(JSON.stringify(m));
  }
  assert.equal(drawn.size, cases.length, "each URL gives its own code");
});

test("a QR code's path draws each dark module once, inside its quiet zone", () => {
  const m = [
    [true, false],
    [false, true],
  ];
  assert.equal(qrPath(m), "M4 4h1v1h-1zM5 5h1v1h-1z");
  assert.equal(qrPath(m, 1), "M1 1h1v1h-1zM2 2h1v1h-1z");
  const big = qrModules("http://192.168.1.20:8790/g/0123456789abcdef0123456789abcdef");
  const dark = big.flat().filter(Boolean).length;
  assert.equal(qrPath(big).match(/M/g)?.length, dark);
});
