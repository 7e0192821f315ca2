import type { FakeOptions, FakeServer } from './provider-fake-core.mjs';
export function startOpenAIFake(options?: FakeOptions): Promise<FakeServer>;
