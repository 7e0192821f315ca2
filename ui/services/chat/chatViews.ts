// The window events between the chat panel and the tools that act on the
// application, and how many chat panels are listening to them right now.

export const START_BUILD_EVENT = 'morvik:start-build';
export const ASK_USER_EVENT = 'morvik:ask-user';
export const USER_ANSWER_EVENT = 'morvik:user-answer';

let attached = 0;

/** Counts one more listening chat panel; the answered function counts it off again (once). */
export function chatViewAttached(): () => void {
  attached += 1;
  let released = false;
  return () => {
    if (released) return;
    released = true;
    attached -= 1;
  };
}

/** How many chat panels hear the events now. */
export function attachedChatViews(): number {
  return attached;
}
