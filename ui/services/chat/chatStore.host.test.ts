// The stored conversation against the real back end (command host in a
// temporary HOME): a notice posted into a workspace before the chat panel's
// preparation has loaded its chat (the policy fetch held back) lands after the
// stored messages, and nothing stored is lost, whether or not the debounced
// save fires before the preparation gets to its load.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { prepareWorkspace } from '../../agents/chat/chatSend';
import { setChatServices } from '../../agents/chat/chatServices';
import { makeFakeChatServices, type FakeChatServices } from '../../agents/chat/testing/fakeChatServices';
import type { ChatMessageData } from '../../base/chatTypes';
import { setClock } from '../../base/clock';
import { ManualClock, settle } from '../../base/testing/manualClock';
import type { WorkspaceConfig } from '../../base/workspaceTypes';
import { invoke } from '../../platform';
import { startCommandHost, type CommandHost } from '../../platform/testing/commandHost';
import { resetWorkspaceStore, useWorkspaceStore } from '../workspaces/workspaceStore';
import { postErrorNotice, resetActivityStore } from './activityStore';
import { CHAT_SAVE_DEBOUNCE_MS, resetChatStore, useChatStore } from './chatStore';

let host: CommandHost;
let clock: ManualClock;
let fake: FakeChatServices;

beforeAll(async () => {
  host = await startCommandHost();
});
afterAll(async () => {
  await host.stop();
});
beforeEach(() => {
  clock = new ManualClock();
  setClock(clock);
  fake = makeFakeChatServices();
  setChatServices(fake);
  resetChatStore();
  resetActivityStore();
  resetWorkspaceStore();
});
afterEach(() => {
  resetChatStore();
  setChatServices(null);
  setClock(null);
});

const stored: ChatMessageData[] = [
  { id: 's1', role: 'user', content: 'Bau mir die Startseite', timestamp: 1 },
  { id: 's2', role: 'assistant', content: 'Startseite steht.', timestamp: 2, provider: 'claude' },
];

const workspace = (name: string): WorkspaceConfig =>
  ({ name, local_paths: [], servers: [], projects: [], ki: { primary: 'claude', provider_config: {} }, telegram: { enabled: false } }) as unknown as WorkspaceConfig;

const contentsOf = (list: ChatMessageData[]) => list.map((m) => m.content);
const storedContents = async (name: string) => contentsOf((await invoke('load_chat', { workspace: name })) as ChatMessageData[]);

/** Waits in real time (the back end answers on its own) until `check` holds. */
async function until(check: () => Promise<boolean>, what: string): Promise<void> {
  const end = Date.now() + 30_000;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

describe('a notice before the stored conversation was loaded', () => {
  it.each([
    ['the debounced save fires before the policy answers', true],
    ['the policy answers before the debounced save', false],
  ])('%s: the notice follows the stored messages', async (_label, saveFirst) => {
    const name = saveFirst ? 'web' : 'shop';
    await invoke('save_chat', { workspace: name, messages: stored });
    let releasePolicy!: () => void;
    fake.heart.load.mockReturnValue(new Promise<string>((resolve) => (releasePolicy = () => resolve('policy'))));
    const ws = workspace(name);
    useWorkspaceStore.getState().setActiveWorkspace(ws);

    const preparing = prepareWorkspace(ws);
    postErrorNotice('npm run dev', 'Error: Port 5173 ist belegt');
    await settle();
    const notice = '[npm run dev] Error: Port 5173 ist belegt';
    const expected = [...contentsOf(stored), notice];

    if (saveFirst) {
      await clock.advanceAsync(CHAT_SAVE_DEBOUNCE_MS);
      await until(async () => (await storedContents(name)).length === 3, 'the debounced save');
      expect(await storedContents(name)).toEqual(expected);
      expect(fake.heart.load).toHaveBeenCalledTimes(1);
      releasePolicy();
      await preparing;
    } else {
      releasePolicy();
      await preparing;
      await clock.advanceAsync(CHAT_SAVE_DEBOUNCE_MS);
      await until(async () => (await storedContents(name)).length === 3, 'the debounced save');
    }

    expect(contentsOf(useChatStore.getState().messages[name])).toEqual(expected);
    expect(await storedContents(name)).toEqual(expected);
  });

  it('a message streamed into a workspace with no stored chat is kept alone', async () => {
    const spy = vi.spyOn(console, 'error');
    useChatStore.getState().updateStreamingMessage('leer', 'a1', 'Hallo', 'claude');
    await clock.advanceAsync(CHAT_SAVE_DEBOUNCE_MS);
    await until(async () => (await storedContents('leer')).length === 1, 'the debounced save');
    expect(await storedContents('leer')).toEqual(['Hallo']);
    expect(spy).not.toHaveBeenCalled();
    spy.mockRestore();
  });
});
