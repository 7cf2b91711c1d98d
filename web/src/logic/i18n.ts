// The interface language: every text is written in both languages where it is used.
export type Language = "en" | "id";

let current: Language = "en";
const listeners = new Set<() => void>();

export function language(): Language {
  return current;
}

export function setLanguage(next: string): void {
  const lang: Language = next === "id" ? "id" : "en";
  if (lang === current) return;
  current = lang;
  if (typeof document !== "undefined") document.documentElement.lang = lang;
  for (const listener of listeners) listener();
}

export function onLanguage(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function t(english: string, indonesian: string): string {
  return current === "id" ? indonesian : english;
}

// "1 photo" / "3 photos"; Indonesian does not mark the plural.
export function count(n: number, one: string, many: string, indonesian: string): string {
  const number = n.toLocaleString(current === "id" ? "id-ID" : "en-US");
  return current === "id" ? `${number} ${indonesian}` : `${number} ${n === 1 ? one : many}`;
}
