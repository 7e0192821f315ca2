// Keys of the terminal widget. The bottom panel hears Ctrl+1 to Ctrl+9 on the
// window; while the widget has the focus, Ctrl+3 to Ctrl+8 are the shell's
// control characters (ESC, FS, GS, RS, US, DEL) and stay with the widget,
// while Ctrl+1, Ctrl+2 and Ctrl+9 pass to the window untouched (the widget
// would otherwise send Ctrl+2 as a NUL byte).

type Key = Pick<KeyboardEvent, 'ctrlKey' | 'shiftKey' | 'altKey' | 'metaKey' | 'key' | 'code'>;

/** The digit of a Ctrl+digit press without Shift, Alt and Meta, else null. */
function ctrlDigit(e: Key): string | null {
  if (!e.ctrlKey || e.shiftKey || e.altKey || e.metaKey) return null;
  if (/^[0-9]$/.test(e.key)) return e.key;
  return /^Digit([0-9])$/.exec(e.code ?? '')?.[1] ?? null;
}

/** True for the key presses that belong to the window and not to the shell. */
export function belongsToWindow(e: Key): boolean {
  const digit = ctrlDigit(e);
  return digit === '1' || digit === '2' || digit === '9';
}

/** True for Ctrl+3 to Ctrl+8, which the widget sends to the shell. */
export function isShellControlKey(e: Key): boolean {
  const digit = ctrlDigit(e);
  return digit !== null && digit >= '3' && digit <= '8';
}

/**
 * The widget's key handler: false lets the widget ignore the press, so it
 * reaches the window; the shell's control keys go no further than the widget.
 */
export function terminalKeyHandler(e: KeyboardEvent): boolean {
  if (belongsToWindow(e)) return false;
  if (isShellControlKey(e)) e.stopPropagation();
  return true;
}
