// Long lists of rows of one height inside a panel's scroll container: only the
// rows in view (and a few beyond) are in the page, each at its place in the
// whole list, which keeps the height of all its rows.
import { observeElementRect, useVirtualizer } from '@tanstack/react-virtual';
import { useCallback, useLayoutEffect, useState, type ReactNode, type RefObject } from 'react';

/** Rows drawn beyond each edge of the view. */
export const ROWS_BEYOND_VIEW = 10;

/**
 * The scroll container's size as laid out; one not laid out yet (height 0)
 * counts as high as the window, so that the first drawing holds the rows in view.
 */
const observeViewRect: typeof observeElementRect<HTMLElement> = (instance, cb) =>
  observeElementRect(instance, (rect) => cb(rect.height > 0 ? rect : { ...rect, height: window.innerHeight }));

/** Where `list` begins in the scrolled content of `scroller`. */
function offsetWithin(list: HTMLElement, scroller: HTMLElement): number {
  return Math.round(list.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop);
}

/**
 * The rows of one list, drawn by `row(index)` at their places. The list may
 * sit anywhere in the scroll container, below other lists: its place is
 * measured again whenever one of the container's parts changes its size.
 */
export function RowWindow({
  count,
  rowPx,
  scrollElement,
  rowKey,
  row,
  className,
}: {
  count: number;
  rowPx: number;
  scrollElement: RefObject<HTMLElement | null>;
  /** The React key of the row drawn at `index`. */
  rowKey: (index: number) => string;
  row: (index: number) => ReactNode;
  className?: string;
}) {
  const [list, setList] = useState<HTMLDivElement | null>(null);
  const [margin, setMargin] = useState(0);
  useLayoutEffect(() => {
    const scroller = scrollElement.current;
    if (!scroller || !list) return;
    const update = () => setMargin(offsetWithin(list, scroller));
    update();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(update);
    for (const part of scroller.children) observer.observe(part);
    return () => observer.disconnect();
  }, [scrollElement, list]);
  const virtualizer = useVirtualizer({
    count,
    getScrollElement: () => scrollElement.current,
    estimateSize: useCallback(() => rowPx, [rowPx]),
    // The rows are told apart by their index: a key per row would be built for
    // every row of the list whenever the list changes, not only for those drawn.
    overscan: ROWS_BEYOND_VIEW,
    scrollMargin: margin,
    observeElementRect: observeViewRect,
    initialRect: { width: 0, height: typeof window === 'undefined' ? 0 : window.innerHeight },
  });
  return (
    <div ref={setList} className={className} style={{ position: 'relative', height: virtualizer.getTotalSize() }}>
      {virtualizer.getVirtualItems().map((item) => (
        <div
          key={rowKey(item.index)}
          className="row-slot"
          style={{ position: 'absolute', top: 0, left: 0, width: '100%', height: rowPx, transform: `translateY(${item.start - margin}px)` }}
        >
          {row(item.index)}
        </div>
      ))}
    </div>
  );
}
