// The badge row on a grid card: what the AI and the analysis found (closed
// eyes, blur, soft faces, duplicates). Other screens put their own badges
// (the group's stack, its best) in the same row through `children`.
import type { ComponentChildren } from "preact";
import type { PhotoCard } from "../../bridge";
import { badgesFor } from "../../logic/findings";

export function Badges({ card, children }: { card: PhotoCard; children?: ComponentChildren }) {
  const badges = badgesFor(card);
  if (badges.length === 0 && !children) return null;
  return (
    <span class="ai-badges">
      {badges.map((b) => (
        <span key={b.kind} class={`ai-badge kind-${b.kind}`} data-badge={b.kind} title={b.title} aria-label={b.title}>
          {b.text}
        </span>
      ))}
      {children}
    </span>
  );
}
