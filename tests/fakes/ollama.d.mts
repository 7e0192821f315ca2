import type { FakeOptions, FakeServer } from './provider-fake-core.mjs';
export const DEFAULT_MODELS: Array<Record<string, unknown>>;
export function startOllamaFake(options?: FakeOptions & { allowOrigins?: string[] }): Promise<FakeServer>;
