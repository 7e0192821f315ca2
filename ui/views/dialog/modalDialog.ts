// Modal dialogs: while one is open it holds the focus (Tab and Shift+Tab stay
// inside it), the rest of the page is inert, and Escape belongs to the dialog
// on top once the control that has the focus did not take it itself (a field
// that drops its draft on Escape calls preventDefault). Closing the dialog
// gives the focus back to where it was before.
import { useCallback, useRef } from 'react';
import { createFocusTrap } from 'focus-trap';
import { inertOthers } from 'aria-hidden';

export interface ModalOptions {
  /** What Escape does; without it Escape does nothing while the dialog is open. */
  onEscape?: () => void;
  /** A selector inside the dialog for the control that gets the focus first; else the first control. */
  initialFocus?: string;
}

interface Entry {
  options: () => ModalOptions;
}

const open: Entry[] = [];

function onKeyDown(e: KeyboardEvent): void {
  if (e.key !== 'Escape' || e.defaultPrevented || e.isComposing) return;
  const top = open[open.length - 1];
  if (!top) return;
  // the page behind gets no Escape either (the chat would stop its answer)
  e.preventDefault();
  top.options().onEscape?.();
}

/** Whether a modal dialog is open: the page behind it takes no keys. */
export function modalIsOpen(): boolean {
  return open.length > 0;
}

/**
 * Makes `el` (the dialog's overlay) modal until the returned function is
 * called. `options` is read at each Escape, so it may change while open.
 */
export function openModal(el: HTMLElement, options: () => ModalOptions): () => void {
  if (el.tabIndex < 0 && !el.hasAttribute('tabindex')) el.tabIndex = -1;
  const entry: Entry = { options };
  const trap = createFocusTrap(el, {
    initialFocus: options().initialFocus ?? undefined,
    fallbackFocus: el,
    // at once, so that a key typed right after opening lands in the dialog
    delayInitialFocus: false,
    escapeDeactivates: false,
    clickOutsideDeactivates: false,
    allowOutsideClick: true,
    returnFocusOnDeactivate: true,
    tabbableOptions: { displayCheck: 'full-native' },
  });
  // the trap notes the focused control before the page behind turns inert
  trap.activate();
  const undoInert = inertOthers(el);
  if (open.length === 0) document.addEventListener('keydown', onKeyDown);
  open.push(entry);
  let closed = false;
  return () => {
    if (closed) return;
    closed = true;
    const at = open.indexOf(entry);
    if (at >= 0) open.splice(at, 1);
    if (open.length === 0) document.removeEventListener('keydown', onKeyDown);
    undoInert();
    trap.deactivate();
  };
}

/**
 * A ref for a dialog's overlay element: the dialog is modal from the moment
 * the element is in the page until it leaves it.
 */
export function useModalDialog<T extends HTMLElement = HTMLDivElement>(options: ModalOptions): (el: T | null) => (() => void) | undefined {
  const latest = useRef(options);
  latest.current = options;
  return useCallback((el: T | null) => {
    if (!el) return undefined;
    return openModal(el, () => latest.current);
  }, []);
}
