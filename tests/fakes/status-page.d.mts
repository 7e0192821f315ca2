import type { FakeOptions, FakeServer } from './provider-fake-core.mjs';

export interface StatusPageFakeOptions extends FakeOptions {
  /** The status description the page answers (default "All Systems Operational"). */
  description?: string;
}

export function startStatusPageFake(options?: StatusPageFakeOptions): Promise<FakeServer>;
