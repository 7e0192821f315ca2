import type { FakeOptions, FakeServer } from './provider-fake-core.mjs';
export const DEFAULT_POLICY: Record<string, any>;
export function startMakerFake(options?: FakeOptions): Promise<FakeServer>;
