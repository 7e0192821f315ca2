import type { FakeOptions, FakeServer } from './provider-fake-core.mjs';
export function startAnthropicFake(options?: FakeOptions): Promise<FakeServer>;
