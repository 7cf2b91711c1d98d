// The client galleries' forms and lists: the create/edit form read into the
// records the back end checks, prices in whole rupiah, the clients' order
// states, and the pace at which clients' changes refresh the view. The back
// end holds every rule on names, limits, prices and numbers; the form only
// turns its texts into numbers. A shared gallery's links are drawn as QR
// codes here: the back end only names the addresses.
import qrcode from "qrcode-generator";
import type { BeyondPackage, GallerySales, GallerySettings, ListMatch, ProofGallery, ProofViewer } from "../bridge";
import { count, t } from "./i18n";

export interface SizeRow {
  id: number | null; // a stored size keeps its id, so its orders stay with it
  label: string;
  price: string;
}

export interface GalleryForm {
  name: string;
  watermark: string;
  limit: string; // the heart limit; blank for none
  beyond: BeyondPackage;
  extraPrice: string;
  sizes: SizeRow[];
  whatsapp: string;
  payment: string;
}

// Where a new gallery's photos come from.
export type PhotoSource = { kind: "selection" } | { kind: "collection"; collectionId: number };

// "Rp1.234.567", as the back end and the clients' phones write amounts.
export function rupiah(amount: number): string {
  const whole = Math.max(0, Math.trunc(amount));
  return `Rp${String(whole).replace(/\B(?=(\d{3})+(?!\d))/g, ".")}`;
}

// A typed amount in whole rupiah: digits with optional "Rp", dots or spaces
// between thousands; blank is 0. None for anything else (cents, letters).
export function parseRupiah(text: string): number | null {
  const bare = text
    .trim()
    .replace(/^rp\.?/i, "")
    .trim();
  if (bare === "") return 0;
  if (!/^\d{1,3}([. ]?\d{3})*$/.test(bare) && !/^\d+$/.test(bare)) return null;
  const value = Number(bare.replace(/[. ]/g, ""));
  return Number.isSafeInteger(value) ? value : null;
}

const plain = (amount: number) => (amount === 0 ? "" : String(amount));

// A new gallery's form, prefilled from the studio profile (its sizes carry no ids).
export function newForm(profile: GallerySales, name = ""): GalleryForm {
  return {
    name,
    watermark: "",
    limit: "",
    beyond: profile.beyondPackage,
    extraPrice: plain(profile.extraPrice),
    sizes: profile.prints.map((s) => ({ id: null, label: s.label, price: plain(s.price) })),
    whatsapp: profile.whatsapp,
    payment: profile.payment,
  };
}

// The form of a stored gallery; its sizes keep their ids.
export function editForm(gallery: ProofGallery): GalleryForm {
  const s = gallery.sales;
  return {
    name: gallery.name,
    watermark: gallery.watermark,
    limit: gallery.maxLoves === null ? "" : String(gallery.maxLoves),
    beyond: s.beyondPackage,
    extraPrice: plain(s.extraPrice),
    sizes: s.prints.map((p) => ({ id: p.id, label: p.label, price: plain(p.price) })),
    whatsapp: s.whatsapp,
    payment: s.payment,
  };
}

export type ReadForm = { settings: GallerySettings; sales: GallerySales } | { error: string };

// The records of a filled form, or why a number does not read.
export function readForm(form: GalleryForm): ReadForm {
  let maxLoves: number | null = null;
  const limit = form.limit.trim();
  if (limit !== "") {
    if (!/^\d+$/.test(limit) || !Number.isSafeInteger(Number(limit)))
      return { error: t("The heart limit is a whole number.", "Batas hati harus bilangan bulat.") };
    maxLoves = Number(limit);
  }
  const extra = parseRupiah(form.extraPrice);
  if (extra === null)
    return {
      error: t("Write the extra photo price in whole rupiah.", "Tulis harga foto tambahan dalam rupiah bulat."),
    };
  const prints = [];
  for (const size of form.sizes) {
    const price = parseRupiah(size.price);
    if (price === null)
      return {
        error: t(
          `Write the price of “${size.label.trim()}” in whole rupiah.`,
          `Tulis harga “${size.label.trim()}” dalam rupiah bulat.`,
        ),
      };
    prints.push({ id: size.id, label: size.label, price });
  }
  return {
    settings: { name: form.name, watermark: form.watermark, maxLoves },
    sales: { beyondPackage: form.beyond, extraPrice: extra, prints, whatsapp: form.whatsapp, payment: form.payment },
  };
}

// Paid extra photos, or a print size on offer: only then are there orders.
export function sells(sales: GallerySales): boolean {
  return sales.beyondPackage === "paid" || sales.prints.length > 0;
}

export function statusText(viewer: ProofViewer): string {
  switch (viewer.status) {
    case "paid":
      return t("Paid", "Lunas");
    case "submitted":
      return t("Sent", "Terkirim");
    default:
      return t("Choosing", "Memilih");
  }
}

// One line under a client's name: hearts, and what they ordered when the gallery sells.
export function viewerLine(viewer: ProofViewer, gallery: ProofGallery): string {
  const parts = [count(viewer.loves, "heart", "hearts", "hati")];
  if (sells(gallery.sales)) {
    if (viewer.extras > 0) parts.push(count(viewer.extras, "extra photo", "extra photos", "foto tambahan"));
    if (viewer.prints > 0) parts.push(count(viewer.prints, "print", "prints", "cetak"));
    parts.push(rupiah(viewer.total));
  }
  if (viewer.withheld > 0)
    parts.push(count(viewer.withheld, "hidden from the client", "hidden from the client", "disembunyikan dari klien"));
  return parts.join(" · ");
}

// What the list matcher found, in one sentence.
export function matchText(match: ListMatch): string {
  const found = count(match.photoIds.length, "photo found", "photos found", "foto ditemukan");
  const unsure =
    match.ambiguous.length > 0
      ? `, ${count(match.ambiguous.length, "name fits several", "names fit several", "nama cocok dengan beberapa foto")}`
      : "";
  const missing =
    match.missing.length > 0 ? `, ${count(match.missing.length, "not found", "not found", "tidak ditemukan")}` : "";
  return found + unsure + missing;
}

// Calls `run` at most once per `gap` ms however often `poke` is called: the
// first poke runs at once, later ones within the gap run once at its end.
// Clients' phones may send many changes a second; the view follows at a pace
// it can draw.
export class Pace {
  private last = -Infinity;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly run: () => void,
    private readonly gap = 500,
    private readonly now: () => number = () => Date.now(),
    private readonly later: (f: () => void, ms: number) => ReturnType<typeof setTimeout> = (f, ms) => setTimeout(f, ms),
    private readonly cancel: (timer: ReturnType<typeof setTimeout>) => void = (timer) => clearTimeout(timer),
  ) {}

  poke(): void {
    if (this.timer !== null) return;
    const wait = this.last + this.gap - this.now();
    if (wait <= 0) {
      this.last = this.now();
      this.run();
      return;
    }
    this.timer = this.later(() => {
      this.timer = null;
      this.last = this.now();
      this.run();
    }, wait);
  }

  stop(): void {
    if (this.timer !== null) this.cancel(this.timer);
    this.timer = null;
  }
}

// The cursor of a list moved by a key; stays inside the list.
export function stepCursor(at: number, length: number, delta: number): number {
  if (length === 0) return 0;
  return Math.max(0, Math.min(length - 1, at + delta));
}

// The dark modules of a QR code for `text`, row by row, with the smallest
// version that holds it. Medium error correction: a phone reads it off a
// screen at an angle.
export function qrModules(text: string): boolean[][] {
  const code = qrcode(0, "M");
  code.addData(text, "Byte");
  code.make();
  const size = code.getModuleCount();
  return Array.from({ length: size }, (_, row) => Array.from({ length: size }, (_, col) => code.isDark(row, col)));
}

// One SVG path of the dark modules, one unit each, for a view box of the
// code's size and a quiet zone of `margin` modules on every side.
export function qrPath(modules: boolean[][], margin = 4): string {
  const parts: string[] = [];
  modules.forEach((row, y) =>
    row.forEach((dark, x) => {
      if (dark) parts.push(`M${x + margin} ${y + margin}h1v1h-1z`);
    }),
  );
  return parts.join("");
}

// What the sharing line says when the gallery is shared but no network
// interface has an address.
export function noLinksText(): string {
  return t(
    "This computer is not on a network: connect it to the Wi-Fi the clients' phones use.",
    "Komputer ini tidak terhubung ke jaringan: sambungkan ke Wi-Fi yang dipakai ponsel klien.",
  );
}
