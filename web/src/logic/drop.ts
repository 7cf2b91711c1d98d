// Folders dropped on the main window (the shell sends their paths): added to
// the open project, or made into a new project on the projects screen, through
// the same commands as the folder picker and the create-from-folders form.
import type { ImportOutcome, Project } from "../bridge";

// The import commands take at most this many folders a call.
export const MAX_FOLDERS = 64;

export interface Dropped {
  paths: string[];
  ignored: number;
}

export interface DropCommands {
  importFolders(projectId: number, paths: string[]): Promise<ImportOutcome[]>;
  createFromFolders(paths: string[]): Promise<{ project: Project; outcomes: ImportOutcome[] }>;
}

export type DropOutcome =
  | { kind: "nothing"; ignored: number }
  | { kind: "added"; projectId: number; outcomes: ImportOutcome[]; ignored: number }
  | { kind: "created"; project: Project; outcomes: ImportOutcome[]; ignored: number };

export function batches<T>(list: T[], size = MAX_FOLDERS): T[][] {
  const out: T[][] = [];
  for (let at = 0; at < list.length; at += size) out.push(list.slice(at, at + size));
  return out;
}

// One call after another, in the order dropped; a failure ends the drop with its error.
export async function applyDrop(
  commands: DropCommands,
  openProjectId: number | null,
  drop: Dropped,
): Promise<DropOutcome> {
  const paths = [...new Set(drop.paths.filter((p) => typeof p === "string" && p.length > 0))];
  if (paths.length === 0) return { kind: "nothing", ignored: drop.ignored };
  const [head, ...rest] = batches(paths);
  if (openProjectId !== null) {
    const outcomes: ImportOutcome[] = [];
    for (const batch of [head, ...rest]) outcomes.push(...(await commands.importFolders(openProjectId, batch)));
    return { kind: "added", projectId: openProjectId, outcomes, ignored: drop.ignored };
  }
  const made = await commands.createFromFolders(head);
  const outcomes = [...made.outcomes];
  for (const batch of rest) outcomes.push(...(await commands.importFolders(made.project.id, batch)));
  return { kind: "created", project: made.project, outcomes, ignored: drop.ignored };
}

// Dropped files that are LUTs (".cube", any case), and the others.
export function splitCubes(files: string[]): { cubes: string[]; rest: string[] } {
  const cubes: string[] = [];
  const rest: string[] = [];
  for (const f of files) (/\.cube$/i.test(f) ? cubes : rest).push(f);
  return { cubes, rest };
}

// The drop once its LUTs are taken out: they were counted as items that are not folders.
export function withoutCubes(drop: Dropped & { files?: string[] }): Dropped & { files: string[] } {
  const { cubes, rest } = splitCubes(drop.files ?? []);
  return { ...drop, files: rest, ignored: Math.max(0, drop.ignored - cubes.length) };
}

// What a LUT import did, a line per outcome, in the current language.
export function lutImportLines(
  done: { imported: { name: string }[]; failed: [string, string][] },
  t: (en: string, id: string) => string,
): string[] {
  const names = done.imported.map((l) => l.name).join(", ");
  return [
    ...(done.imported.length > 0 ? [t(`Imported: ${names}`, `Diimpor: ${names}`)] : []),
    ...done.failed.map(([name, message]) =>
      t(`Not imported: ${name}: ${message}`, `Tidak diimpor: ${name}: ${message}`),
    ),
  ];
}

// Sent on the document when dropped LUTs were imported, with the LutImport as
// its detail, so that the LUTs dialog lists them and says what happened.
export const LUTS_DROPPED = "bfx-luts-dropped";
