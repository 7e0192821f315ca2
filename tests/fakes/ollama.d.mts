import type { FakeOptions, FakeServer } from './provider-fake-core.mjs';
export const DEFAULT_MODELS: Array<Record<string, unknown>>;
export const EMBEDDING_DIMENSIONS: number;
export function bagOfWordsVector(text: string, dimensions?: number): number[];
export function startOllamaFake(
  options?: FakeOptions & { allowOrigins?: string[]; models?: Array<Record<string, unknown>> },
): Promise<FakeServer & { installed: Array<Record<string, unknown>> }>;
