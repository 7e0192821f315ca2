// The application version through the real platform call, over an in-memory shell.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createMemoryPlatform, type MemoryPlatform } from '../../platform/testing/memoryPlatform';
import { setTransport } from '../../platform';
import { createUpdateChecker, updateChecker } from './updateChecker';

let platform: MemoryPlatform;
const versionCalls = () => platform.calls.filter((c) => c.cmd === 'plugin:app|version').length;

beforeEach(() => {
  platform = createMemoryPlatform();
  setTransport(platform.transport);
});
afterEach(() => setTransport(null));

describe('getCurrentVersion', () => {
  it.each([
    ['the shell answers', () => '0.2.11', '0.2.11'],
    ['the shell fails', () => Promise.reject(new Error('no version')), '0.0.0'],
    ['the shell throws', () => { throw new Error('gone'); }, '0.0.0'],
    ['the shell answers nothing usable', () => '', '0.0.0'],
  ])('%s: answers %s and remembers it', async (_case, answer, expected) => {
    platform.commands.set('plugin:app|version', answer);
    const checker = createUpdateChecker();
    const [a, b] = await Promise.all([checker.getCurrentVersion(), checker.getCurrentVersion()]);
    expect([a, b]).toEqual([expected, expected]);
    platform.commands.set('plugin:app|version', () => '9.9.9');
    expect(await checker.getCurrentVersion()).toBe(expected);
    expect(versionCalls()).toBe(1);
  });

  it('the shared checker asks the platform call of the application version', async () => {
    platform.commands.set('plugin:app|version', () => '0.2.11');
    expect(await updateChecker.getCurrentVersion()).toBe('0.2.11');
    expect(platform.calls.map((c) => [c.cmd, c.args])).toEqual([['plugin:app|version', {}]]);
  });
});
