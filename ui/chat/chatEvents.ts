// The chat panel's window events (start-build, auto-send, ask-user,
// plan-prompt). Not built yet: nothing is listened to.
export interface ChatEventHandlers {
  /** Puts an AI question into the input area. */
  setPendingQuestion: (question: { id: string; question: string; context?: string; placeholder?: string } | null) => void;
}

/** Attaches the listeners; returns a function that removes them. */
export function attachChatEvents(_handlers: ChatEventHandlers): () => void {
  return () => {};
}
