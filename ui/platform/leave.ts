// Leaving the page. When the window closes, the shell calls
// window.__morvikCloseRequested() and keeps the window until the promise it
// returns settles (at most a few seconds), so the calls of the close handlers
// are answered before the program ends. When the page reloads, only its
// beforeunload event runs, during which calls can be sent but not awaited.

type LeaveHandler = () => unknown;

declare global {
  interface Window {
    __morvikCloseRequested?: () => Promise<void>;
  }
}

const closeHandlers = new Set<LeaveHandler>();

/** Runs a handler when the window is about to close; returns a function that removes it. */
export function onCloseRequested(handler: LeaveHandler): () => void {
  closeHandlers.add(handler);
  return () => {
    closeHandlers.delete(handler);
  };
}

/**
 * Runs every close handler; settles once each has settled. A handler that
 * throws or rejects stops none of the others.
 */
export async function closeRequested(): Promise<void> {
  await Promise.allSettled([...closeHandlers].map((handler) => Promise.resolve().then(handler)));
}

if (typeof window !== 'undefined') window.__morvikCloseRequested = closeRequested;
