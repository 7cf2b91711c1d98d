// The template preview's words: the picture's size and the warning that names
// the photo places a frame or another layer hides, so the operator sees that
// guests' photos would not show there.
import type { TemplatePreview } from "../bridge";
import { t } from "./i18n";
import { addShortcuts, nameScreen } from "./shortcuts";

// "1, 2 and 3" / "1, 2 dan 3".
function listed(numbers: number[]): string {
  if (numbers.length <= 1) return numbers.join("");
  const head = numbers.slice(0, -1).join(", ");
  return `${head} ${t("and", "dan")} ${numbers[numbers.length - 1]}`;
}

export function sizeLabel(preview: Pick<TemplatePreview, "width" | "height">): string {
  return `${preview.width} × ${preview.height} px`;
}

// Null when every photo place shows; the reply lists each number once, in order.
export function coveredWarning(covered: readonly number[]): string | null {
  const numbers = [...new Set(covered)].sort((a, b) => a - b);
  if (numbers.length === 0) return null;
  return numbers.length === 1
    ? t(
        `Photo ${numbers[0]} is hidden under the layers above it.`,
        `Foto ${numbers[0]} tertutup oleh lapisan di atasnya.`,
      )
    : t(
        `Photos ${listed(numbers)} are hidden under the layers above them.`,
        `Foto ${listed(numbers)} tertutup oleh lapisan di atasnya.`,
      );
}

// The template shown after an arrow key: the list wraps neither way.
export function stepTemplate(count: number, index: number, key: string): number {
  if (count === 0) return -1;
  if (key === "ArrowDown") return Math.min(count - 1, index + 1);
  if (key === "ArrowUp") return Math.max(0, index - 1);
  if (key === "Home") return 0;
  if (key === "End") return count - 1;
  return index;
}

// The panel opens from anywhere; in its template list the arrows choose.
nameScreen("boothTemplates", "Booth templates", "Template booth");
addShortcuts(
  {
    screen: "general",
    keys: ["Ctrl+Shift+T"],
    en: "Booth templates and fonts",
    id: "Template dan font booth",
  },
  {
    screen: "boothTemplates",
    keys: ["↑", "↓"],
    en: "The template above or below",
    id: "Template di atas atau di bawah",
  },
  {
    screen: "boothTemplates",
    keys: ["Home", "End"],
    en: "The first or last template",
    id: "Template pertama atau terakhir",
  },
);
