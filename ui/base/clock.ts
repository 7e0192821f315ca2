// The clock and timers every front-end service uses. Tests swap in a manual
// clock (ui/base/testing/manualClock.ts) with `setClock`, so nothing waits.
export type TimerId = unknown;

export interface Clock {
  /** Milliseconds since the epoch. */
  now(): number;
  setTimeout(fn: () => void, ms: number): TimerId;
  clearTimeout(id: TimerId): void;
  setInterval(fn: () => void, ms: number): TimerId;
  clearInterval(id: TimerId): void;
}

export const systemClock: Clock = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (id) => globalThis.clearTimeout(id as ReturnType<typeof setTimeout>),
  setInterval: (fn, ms) => globalThis.setInterval(fn, ms),
  clearInterval: (id) => globalThis.clearInterval(id as ReturnType<typeof setInterval>),
};

let current: Clock = systemClock;

export function getClock(): Clock {
  return current;
}

/** Replaces the clock for everything that asks `getClock` from now on; null restores the system clock. */
export function setClock(clock: Clock | null): void {
  current = clock ?? systemClock;
}

/** ISO 8601 in UTC with milliseconds: YYYY-MM-DDTHH:MM:SS.mmmZ. */
export function isoUtc(ms: number): string {
  return new Date(ms).toISOString();
}
