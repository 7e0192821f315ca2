// The chat panel's window-wide keys (Escape, Ctrl+Shift+N) belong to the chat
// only when nothing else claimed the key press: another handler that took it
// (defaultPrevented), an open modal dialog, or the focus in an editable field
// of another panel, such as the terminal or the editor.
import { modalIsOpen } from '../dialog/modalDialog';

const EDITABLE = 'input, textarea, select, [contenteditable]:not([contenteditable="false"])';
const BUTTON_INPUTS = new Set(['button', 'checkbox', 'radio', 'submit', 'reset', 'range', 'color', 'file', 'image']);

function isEditable(el: Element): boolean {
  const field = el.closest(EDITABLE);
  if (!field) return false;
  return !(field instanceof HTMLInputElement && BUTTON_INPUTS.has(field.type));
}

/** Whether the chat panel may act on this window-wide key press. */
export function chatMayTakeKey(e: KeyboardEvent): boolean {
  if (e.defaultPrevented || modalIsOpen()) return false;
  const active = document.activeElement;
  if (!active || !isEditable(active)) return true;
  return active.closest('.chat-panel') !== null;
}
