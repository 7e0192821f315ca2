import { configure } from '@testing-library/dom';
import { vi } from 'vitest';

// On a loaded machine a render or a call to the command host can take seconds:
// findBy* and waitFor wait up to 15 s (not 1 s) before they give up.
configure({ asyncUtilTimeout: 15_000 });
// vi.waitFor likewise, unless a test names its own time-out.
const waitForWithOneSecond = vi.waitFor.bind(vi);
vi.waitFor = ((callback, options) =>
  waitForWithOneSecond(callback, typeof options === 'number' ? options : { timeout: 15_000, ...options })) as typeof vi.waitFor;

// What jsdom lacks of the web view and the page's widgets ask for: media
// queries (the terminal widget follows the device pixel ratio with one).
if (typeof window !== 'undefined' && typeof window.matchMedia !== 'function') {
  window.matchMedia = (query: string): MediaQueryList =>
    ({
      matches: false,
      media: query,
      onchange: null,
      addListener: () => {},
      removeListener: () => {},
      addEventListener: () => {},
      removeEventListener: () => {},
      dispatchEvent: () => false,
    }) as MediaQueryList;
}

// Element.checkVisibility, which the dialogs' focus trap asks which controls
// can take the focus: jsdom has no layout, so an element counts as visible
// unless it or one of its ancestors is not displayed.
if (typeof Element !== 'undefined' && !('checkVisibility' in Element.prototype)) {
  Object.defineProperty(Element.prototype, 'checkVisibility', {
    configurable: true,
    value(this: Element): boolean {
      if (!this.isConnected) return false;
      for (let el: Element | null = this; el; el = el.parentElement) {
        const style = getComputedStyle(el);
        if (style.display === 'none') return false;
        if (el === this && style.visibility === 'hidden') return false;
      }
      return true;
    },
  });
}
