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
    }));
  return (listing?.entries ?? []).map((e: DriveEntry) => ({
    id: e.id,
    name: e.name,
    folder: e.kind === "folder",
    link: e.link,
    shared: e.shared,
    size: e.size,
    top: false,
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
