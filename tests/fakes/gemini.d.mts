import type { FakeOptions, FakeServer } from './provider-fake-core.mjs';
export function startGeminiFake(options?: FakeOptions): Promise<FakeServer>;
