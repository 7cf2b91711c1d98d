// The Drive browser's places: the program's own folder at the top, a
// folder's path below it, where "up" leads, the folders an item may move
// into, and how the account's storage reads.
import type { DriveEntry, DriveFolder, DriveListing, DriveStorage } from "../bridge";
import { bytes } from "./format";
import { t } from "./i18n";

// The top of the browser (the program's folder) is null; else a folder id.
export type Place = string | null;

export interface Crumb {
  id: Place;
  name: string;
}

// "Movra › Trips › Bali": the top, then the listed folder's path (which ends
// with the listed folder itself).
export function crumbs(listing: DriveListing | null): Crumb[] {
  const top: Crumb = { id: null, name: "Movra" };
  return listing ? [top, ...listing.path.map((f) => ({ id: f.id, name: f.name }))] : [top];
}

// The folder one level up: the one before the listed folder on its path, or the top.
export function parentOf(listing: DriveListing | null): Place {
  if (!listing || listing.path.length < 2) return null;
  return listing.path[listing.path.length - 2].id;
}

// A row of the browser: the top lists the program's folders, a folder its entries.
export interface Row {
  id: string;
  name: string;
  folder: boolean;
  link: string;
  shared: boolean;
  size: number | null;
  top: boolean; // a folder directly in the program's folder
  thumbnail: boolean; // Drive has a picture of it
}

export function rowsOf(place: Place, folders: DriveFolder[], listing: DriveListing | null): Row[] {
  if (place === null)
    return folders.map((f) => ({
      id: f.id,
      name: f.name,
      folder: true,
      link: f.link,
      shared: f.shared,
      size: null,
      top: true,
      thumbnail: false,
    }));
  return (listing?.entries ?? []).map((e: DriveEntry) => ({
    id: e.id,
    name: e.name,
    folder: e.kind === "folder",
    link: e.link,
    shared: e.shared,
    size: e.size,
    top: false,
    thumbnail: e.thumbnail,
  }));
}

// Where an item may go: the program's folders, the folders on the current
// path and the folders beside it, each once, never the item itself or the
// folder it is in now.
export function moveTargets(
  item: string,
  folders: DriveFolder[],
  listing: DriveListing | null,
): { id: string; name: string }[] {
  const here = listing?.path[listing.path.length - 1]?.id;
  const seen = new Set<string>([item]);
  if (here) seen.add(here);
  const out: { id: string; name: string }[] = [];
  const add = (id: string, name: string) => {
    if (seen.has(id)) return;
    seen.add(id);
    out.push({ id, name });
  };
  for (const f of listing?.path ?? []) add(f.id, f.name);
  for (const e of listing?.entries ?? []) if (e.kind === "folder") add(e.id, e.name);
  for (const f of folders) add(f.id, f.name);
  return out;
}

// "1.2 GB of 15 GB used" (or without a limit), and the share of the limit.
export function storageText(storage: DriveStorage): { text: string; share: number | null } {
  if (storage.limit === null || storage.limit <= 0)
    return { text: t(`${bytes(storage.used)} used`, `${bytes(storage.used)} terpakai`), share: null };
  return {
    text: t(
      `${bytes(storage.used)} of ${bytes(storage.limit)} used`,
      `${bytes(storage.used)} dari ${bytes(storage.limit)} terpakai`,
    ),
    share: Math.min(1, storage.used / storage.limit),
  };
}

// The files among the marked rows, in the rows' order: what a library
// download takes (folders are left out; the back end would skip them).
export function markedFiles(rows: Row[], marked: ReadonlySet<string>): Row[] {
  return rows.filter((r) => !r.folder && marked.has(r.id));
}

// Marks the row, or takes its mark off; folders are never marked.
export function toggleMark(marked: ReadonlySet<string>, row: Row | undefined): Set<string> {
  const next = new Set(marked);
  if (!row || row.folder) return next;
  if (next.has(row.id)) next.delete(row.id);
  else next.add(row.id);
  return next;
}

// Every file marked; none once every file already is.
export function markAll(rows: Row[], marked: ReadonlySet<string>): Set<string> {
  const files = rows.filter((r) => !r.folder).map((r) => r.id);
  return files.every((id) => marked.has(id)) ? new Set() : new Set(files);
}

// The last part of a local path, for messages ("Report 2.pdf").
export function baseName(path: string): string {
  const parts = path.split("/").filter(Boolean);
  return parts[parts.length - 1] ?? path;
}

// Fetches the pictures of Drive files for the rows in view, a few at a
// time, each once: a row asks when it scrolls into view and is told when its
// picture is there (a data address, or null when Drive has none or it failed).
export class ThumbnailLoader {
  private readonly known = new Map<string, string | null>();
  private readonly waiting: string[] = [];
  private readonly listeners = new Map<string, Set<(url: string | null) => void>>();
  private running = 0;

  constructor(
    private readonly fetch: (id: string) => Promise<string | null>,
    private readonly atOnce = 4,
  ) {}

  picture(id: string): string | null | undefined {
    return this.known.get(id);
  }

  // Asks for the picture of `id`; `done` is called once it is known. Gives
  // the function that stops listening (a row scrolled away or gone).
  want(id: string, done: (url: string | null) => void): () => void {
    if (this.known.has(id)) {
      done(this.known.get(id) ?? null);
      return () => undefined;
    }
    let set = this.listeners.get(id);
    if (!set) {
      set = new Set();
      this.listeners.set(id, set);
      this.waiting.push(id);
    }
    set.add(done);
    this.pump();
    return () => {
      const listening = this.listeners.get(id);
      listening?.delete(done);
      // Nobody waits for it any more: it is not fetched unless asked again.
      if (listening && listening.size === 0) {
        this.listeners.delete(id);
        const at = this.waiting.indexOf(id);
        if (at >= 0) this.waiting.splice(at, 1);
      }
    };
  }

  private pump(): void {
    while (this.running < this.atOnce && this.waiting.length > 0) {
      const id = this.waiting.shift()!;
      this.running += 1;
      this.fetch(id)
        .catch(() => null)
        .then((url) => {
          this.running -= 1;
          this.known.set(id, url);
          const set = this.listeners.get(id);
          this.listeners.delete(id);
          for (const f of set ?? []) f(url);
          this.pump();
        });
    }
  }
}
