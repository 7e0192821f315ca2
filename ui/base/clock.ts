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

/** The longest delay one platform timer waits; a longer one overflows and fires at once. */
export const MAX_TIMER_DELAY_MS = 2 ** 31 - 1;

/** A wait of any length; `cancel` ends it. */
export interface LongTimer {
  cancel(): void;
}

/**
 * Calls `fn` once after `ms`, however long: waits beyond one platform timer
 * are chained from timers of at most `MAX_TIMER_DELAY_MS`.
 */
export function setLongTimeout(clock: Clock, fn: () => void, ms: number): LongTimer {
  let remaining = Math.max(0, ms || 0);
  let id: TimerId | null = null;
  const wait = () => {
    const step = Math.min(remaining, MAX_TIMER_DELAY_MS);
    remaining -= step;
    id = clock.setTimeout(() => {
      id = null;
      if (remaining > 0) wait();
      else fn();
    }, step);
  };
  wait();
  return {
    cancel: () => {
      if (id !== null) clock.clearTimeout(id);
      id = null;
    },
  };
}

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
