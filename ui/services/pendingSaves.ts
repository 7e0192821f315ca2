// Saves that wait (a delay after the last change) or queue behind each other
// are finished before the program ends: each store names how to finish its
// own, and the window's close handler waits for all of them.

type Finish = () => unknown;

const finishers = new Set<Finish>();

/** Adds how a store finishes its waiting and queued saves; returns a function that removes it. */
export function onFinishSaves(finish: Finish): () => void {
  finishers.add(finish);
  return () => {
    finishers.delete(finish);
  };
}

/** Starts every waiting save at once and settles when all have settled; a failing one stops none of the others. */
export async function finishPendingSaves(): Promise<void> {
  await Promise.allSettled([...finishers].map((finish) => Promise.resolve().then(finish)));
}
