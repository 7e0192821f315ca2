// The marketplace client is a module of its own: the executor loads it at the
// first marketplace call, not when the executor itself is loaded.
import { afterEach, describe, expect, it, vi } from 'vitest';

const state = vi.hoisted(() => ({ evaluated: 0 }));

vi.mock('../toolMarketplaceService', async (importOriginal) => {
  state.evaluated += 1;
  return importOriginal();
});

afterEach(() => {
  vi.resetModules();
});

describe('loading the marketplace client', () => {
  it('is not evaluated with the executor, once at the first marketplace call, not again at the next', async () => {
    const { executeTool } = await import('../toolExecutor');
    expect(state.evaluated).toBe(0);
    // no server is set: the collection cannot be reached
    const first = await executeTool({ id: '1', name: 'marketplace_browse', input: {} }, null);
    expect(first).toMatchObject({ output: 'Keine Tools gefunden.', isError: false });
    expect(state.evaluated).toBe(1);
    await executeTool({ id: '2', name: 'marketplace_browse', input: { category: 'web' } }, null);
    expect(state.evaluated).toBe(1);
  });
});
