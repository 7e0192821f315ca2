// @vitest-environment node
// "/newterminal" from an allowed chat on the real back end (command host): the
// old shell is ended, a new one starts in the active workspace's folder, and the
// chat is told.
import { mkdirSync, realpathSync, writeFileSync } from 'node:fs';
import { afterAll, beforeAll, expect, it, vi } from 'vitest';
import { FAKE_TOKENS, startMakerFake, type MakerFake } from '../../../tests/fakes/maker.mjs';
import { invoke, listen } from '../../platform';
import { loadSettings, resetSettingOverrides, setSettingOverrides } from '../../platform/settings';
import { startCommandHost, type CommandHost } from '../../platform/testing/commandHost';
import { resetWorkspaceStore, useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import { KIRouterService } from './kiRouter';

let host: CommandHost;
let maker: MakerFake;

beforeAll(async () => {
  maker = await startMakerFake();
  host = await startCommandHost();
}, 30_000);
afterAll(async () => {
  resetWorkspaceStore();
  resetSettingOverrides();
  await host?.stop();
  await maker?.stop();
});

it('"/newterminal" starts a shell in the workspace folder and replies', async () => {
  const folder = `${host.home}/projekt-neu`;
  mkdirSync(folder);
  mkdirSync(`${host.home}/.morvik`, { recursive: true });
  writeFileSync(`${host.home}/.morvik/settings.json`, JSON.stringify({ messengerRelay: { Allgemein: { allowedChatIds: ['12'] } } }));
  setSettingOverrides({ SERVER_BASE_URL: maker.url });
  await loadSettings();
  const ws = {
    name: 'Allgemein',
    type: 'local',
    local_paths: [folder],
    servers: [],
    ki: { primary: 'claude', provider_config: {} },
    telegram: { enabled: true, bot: 'claude', notifications: [] },
  };
  useWorkspaceStore.setState({ workspaces: [ws], activeWorkspace: ws });
  let output = '';
  const off = await listen<string>('shell:stdout', (e) => void (output += e.payload));
  try {
    const router = new KIRouterService();
    expect(await router.route({ id: 1, chat_id: 12, text: '/newterminal', sender_username: 'anna' }, FAKE_TOKENS.relayTokens[0])).toBe(true);
    expect(maker.relay.sent).toEqual([{ token: FAKE_TOKENS.relayTokens[0], chat_id: '12', text: 'Neues Terminal gestartet.' }]);
    await invoke('write_shell_stdin', { data: 'pwd\n' });
    await vi.waitFor(() => expect(output).toContain(realpathSync(folder)), { timeout: 20_000, interval: 50 });
  } finally {
    off();
    await invoke('kill_shell').catch(() => undefined);
  }
});
