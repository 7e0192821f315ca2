// Keeps one item of a sideways-scrolling strip in view.

export interface Span {
  left: number;
  right: number;
}

/**
 * The strip's new scroll offset that brings the item wholly into view with the
 * least movement; the current offset when it is in view already. `strip` and
 * `item` are the boxes as drawn now (client coordinates); an item wider than
 * the strip is aligned at its start. The offset moves in whole pixels, rounded
 * so that a fraction of a pixel is not left cut.
 */
export function scrollLeftToShow(strip: Span, item: Span, scrollLeft: number): number {
  if (item.left < strip.left || item.right - item.left > strip.right - strip.left) return Math.floor(scrollLeft - (strip.left - item.left));
  if (item.right > strip.right) return Math.ceil(scrollLeft + (item.right - strip.right));
  return scrollLeft;
}
