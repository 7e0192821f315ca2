// A clock that moves only when a test says so. Like the platform's timers it
// takes delays up to 2^31-1 ms; a longer one overflows and fires at once.
import type { Clock, TimerId } from '../clock';

const PLATFORM_MAX_DELAY_MS = 2 ** 31 - 1;

/** The delay the platform's timers really wait. */
function platformDelay(ms: number): number {
  const delay = Math.max(0, ms || 0);
  return delay > PLATFORM_MAX_DELAY_MS ? 0 : delay;
}

interface Timer {
  at: number;
  every?: number;
  fn: () => void;
}

export class ManualClock implements Clock {
  private timers = new Map<number, Timer>();
  private nextId = 1;

  constructor(public time = Date.parse('2026-12-01T10:00:00.000Z')) {}

  now(): number {
    return this.time;
  }

  setTimeout(fn: () => void, ms: number): TimerId {
    const id = this.nextId++;
    this.timers.set(id, { at: this.time + platformDelay(ms), fn });
    return id;
  }

  clearTimeout(id: TimerId): void {
    this.timers.delete(id as number);
  }

  setInterval(fn: () => void, ms: number): TimerId {
    const every = Math.max(1, platformDelay(ms));
    const id = this.nextId++;
    this.timers.set(id, { at: this.time + every, every, fn });
    return id;
  }

  clearInterval(id: TimerId): void {
    this.timers.delete(id as number);
  }

  /** Timers still waiting. */
  get pending(): number {
    return this.timers.size;
  }

  /** Sets the time without firing anything (a jump of the wall clock). */
  set(isoOrMs: string | number): void {
    this.time = typeof isoOrMs === 'number' ? isoOrMs : Date.parse(isoOrMs);
  }

  private nextDue(until: number): [number, Timer] | undefined {
    let best: [number, Timer] | undefined;
    for (const entry of this.timers) {
      if (entry[1].at > until) continue;
      if (!best || entry[1].at < best[1].at || (entry[1].at === best[1].at && entry[0] < best[0])) best = entry;
    }
    return best;
  }

  private fire([id, t]: [number, Timer]): void {
    this.time = Math.max(this.time, t.at);
    if (t.every !== undefined) t.at += t.every;
    else this.timers.delete(id);
    t.fn();
  }

  /** Moves time forward by `ms`, firing every timer that falls due, in order. */
  advance(ms: number): void {
    const end = this.time + ms;
    for (let due = this.nextDue(end); due; due = this.nextDue(end)) this.fire(due);
    this.time = end;
  }

  /** Like `advance`, but lets pending promise work run after each timer and at the end. */
  async advanceAsync(ms: number): Promise<void> {
    const end = this.time + ms;
    await settle();
    for (let due = this.nextDue(end); due; due = this.nextDue(end)) {
      this.fire(due);
      await settle();
    }
    this.time = end;
    await settle();
  }
}

/** Lets every queued promise callback (and chains of them) run: one real macrotask turn, no waiting. */
export async function settle(turns = 3): Promise<void> {
  for (let i = 0; i < turns; i++) await new Promise<void>((resolve) => globalThis.setTimeout(resolve, 0));
}
