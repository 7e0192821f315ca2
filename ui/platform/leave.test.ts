// The close handlers the shell runs before the window goes: the promise it
// awaits settles only after every handler's own promise, whatever they do.
import { afterEach, describe, expect, it } from 'vitest';
import { closeRequested, onCloseRequested } from './leave';

const stops: Array<() => void> = [];
afterEach(() => stops.splice(0).forEach((stop) => stop()));

function deferred() {
  let resolve!: () => void;
  const promise = new Promise<void>((r) => (resolve = r));
  return { promise, resolve };
}

describe('closeRequested', () => {
  it('is what the shell calls, and settles only after a pending handler', async () => {
    expect(window.__morvikCloseRequested).toBe(closeRequested);
    const save = deferred();
    let saved = false;
    stops.push(onCloseRequested(() => save.promise.then(() => (saved = true))));
    let settled = false;
    const closing = closeRequested().then(() => (settled = true));
    await Promise.resolve();
    await Promise.resolve();
    expect(settled).toBe(false);
    save.resolve();
    await closing;
    expect(saved).toBe(true);
  });

  it.each([
    ['throws', () => { throw new Error('kaputt'); }],
    ['rejects', () => Promise.reject('kaputt')],
  ])('a handler that %s stops neither the others nor the close', async (_name, failing) => {
    const ran: string[] = [];
    stops.push(onCloseRequested(failing));
    stops.push(onCloseRequested(() => void ran.push('danach')));
    await expect(closeRequested()).resolves.toBeUndefined();
    expect(ran).toEqual(['danach']);
  });

  it('runs no handler that was removed', async () => {
    let ran = false;
    onCloseRequested(() => (ran = true))();
    await closeRequested();
    expect(ran).toBe(false);
  });
});
