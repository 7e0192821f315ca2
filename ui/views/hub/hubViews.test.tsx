// The hub views against the hub store and the real hub client over the maker
// fake on 127.0.0.1: the channel list with its form and context menu, the
// channel view and the participant bar. Time labels on a manual clock.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { WebSocket as UndiciWebSocket } from 'undici';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { FAKE_TOKENS, startMakerFake, type MakerFake } from '../../../tests/fakes/maker.mjs';
import { setClock } from '../../base/clock';
import { ManualClock } from '../../base/testing/manualClock';
import { resetSettingOverrides, setSettingOverrides } from '../../platform/settings';
import { useAuthStore } from '../../services/auth';
import { hubClient } from '../../services/hub/hubClient';
import { resetHubStore, useHubStore } from '../../services/hub/hubStore';
import { NO_SERVER_TEXT } from '../../services/makerServer';
import { useProviderStore } from '../../ai/providerStore';
import { HubChannelList } from './HubChannelList';
import { HubChannelView } from './HubChannelView';
import { HubParticipantBar } from './HubParticipantBar';
import { channelIcon, timeLabel } from './hubDisplay';

const NOW = Date.parse('2026-12-17T12:00:00.000Z');
let fake: MakerFake;
let clock: ManualClock;

beforeAll(async () => {
  vi.stubGlobal('WebSocket', UndiciWebSocket);
  fake = await startMakerFake({ idleMs: 120_000 });
});
afterAll(async () => {
  await fake.stop();
  vi.unstubAllGlobals();
});

beforeEach(() => {
  fake.reset();
  fake.tokens.agentToken = FAKE_TOKENS.agentToken;
  setSettingOverrides({ SERVER_BASE_URL: fake.url, userDisplayName: 'Mira' });
  useAuthStore.setState({ agentToken: FAKE_TOKENS.agentToken });
  clock = new ManualClock();
  clock.set(NOW);
  setClock(clock);
  localStorage.clear();
  resetHubStore();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  resetHubStore();
  setClock(null);
  resetSettingOverrides();
  useAuthStore.setState({ agentToken: null });
  vi.restoreAllMocks();
});

const AGENTS = [
  { agent_id: 'claude', display_name: 'Claude', is_online: true, agent_type: 'assistant' },
  { agent_id: 'gemini', display_name: 'Gemini', is_online: false, agent_type: 'assistant' },
];

async function seed(seed: Parameters<MakerFake['hub']['seed']>[0]): Promise<void> {
  fake.hub.seed(seed);
  await useHubStore.getState().loadChannels();
}

const ago = (ms: number) => new Date(NOW - ms).toISOString();

describe('display rules', () => {
  it.each([
    [{ icon: '🚀', mode: 'brainstorm', name: 'x' }, '🚀'],
    [{ mode: 'brainstorm', name: 'dev' }, '💡'],
    [{ mode: 'autonomous', name: 'x' }, '🔄'],
    [{ mode: 'multi', name: 'x' }, '👥'],
    [{ mode: 'direct', name: 'Dev-Alerts' }, '⚡'],
    [{ mode: 'direct', name: 'Brainstorm Runde' }, '💡'],
    [{ name: 'Trading Desk' }, '📈'],
    [{ name: 'System' }, '🔔'],
    [{ name: 'Allgemein' }, '💬'],
  ])('icon of %o is %s', (channel, icon) => {
    expect(channelIcon(channel)).toBe(icon);
  });

  it.each([
    [30_000, 'gerade'],
    [5 * 60_000, '5m'],
    [90 * 60_000, '1h'],
    [2 * 86_400_000, '15.12.'],
  ])('a message %i ms old shows %s', (age, label) => {
    expect(timeLabel(ago(age), NOW)).toBe(label);
  });
});

describe('HubChannelList', () => {
  const three = { channels: [{ id: 1, name: 'Shop' }, { id: 2, name: 'Blog' }, { id: 3, name: 'Ops' }] };

  it('collapses to the count, and the choice survives a remount', async () => {
    await seed(three);
    const first = render(<HubChannelList />);
    expect(screen.getByText('Shop')).toBeTruthy();
    fireEvent.click(screen.getByTitle('Kanaele ausblenden'));
    expect(screen.getByTitle('Kanaele einblenden').textContent).toBe('Kanaele (3)');
    expect(screen.queryByText('Shop')).toBeNull();
    first.unmount();
    render(<HubChannelList />);
    expect(screen.getByTitle('Kanaele einblenden').textContent).toBe('Kanaele (3)');
    expect(screen.queryByText('Blog')).toBeNull();
  });

  it('without a server says so quietly, with the way to the settings and no retry', async () => {
    setSettingOverrides({ SERVER_BASE_URL: '' });
    useProviderStore.setState({ settingsPanelOpen: false });
    render(<HubChannelList />);
    await screen.findByText('Kein Server eingerichtet');
    expect(useHubStore.getState().error).toBe(NO_SERVER_TEXT);
    const empty = document.querySelector('.hub-empty') as HTMLElement;
    expect(empty.classList.contains('no-server')).toBe(true);
    expect(empty.textContent).toContain('Kein Server eingerichtet');
    expect(document.querySelector('.hub-error-text')).toBeNull();
    expect(screen.queryByText('Erneut verbinden')).toBeNull();
    fireEvent.click(screen.getByText('Server einrichten'));
    expect(useProviderStore.getState()).toMatchObject({ settingsPanelOpen: true, settingsTab: 'account' });
  });

  it('shows the empty state with the error and reconnects on demand', async () => {
    useHubStore.setState({ channels: [], connected: true, error: 'Verbindung fehlgeschlagen' });
    render(<HubChannelList />);
    expect(screen.getByText('Keine Kanaele verfuegbar')).toBeTruthy();
    expect(screen.getByText('Verbindung fehlgeschlagen')).toBeTruthy();
    expect(screen.getByText('Erneut verbinden')).toBeTruthy();
  });

  it('opens a channel with a numeric id from the list, with preview and unread badge', async () => {
    await seed({
      channels: [{ id: 7, name: 'Shop', unread_count: 4, participant_count: 2, last_message: { id: 1, content: 'x'.repeat(60), sender_name: 'Anna' } }],
    });
    render(<HubChannelList />);
    expect(screen.getByText(`Anna: ${'x'.repeat(40)}`)).toBeTruthy();
    expect(screen.getByText('4')).toBeTruthy();
    fireEvent.click(screen.getByText('Shop'));
    expect(useHubStore.getState().activeChannelId).toBe('7');
    render(<HubChannelView />);
    expect(screen.getByTitle('Zurueck zum Chat')).toBeTruthy();
  });

  it('creates a channel with mode and agents, and alerts a failure', async () => {
    await seed({ ...three, agents: AGENTS });
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    render(<HubChannelList />);
    fireEvent.click(screen.getByTitle('Neuer Kanal'));
    await screen.findByText('KIs einladen:');
    const create = screen.getByText('Erstellen') as HTMLButtonElement;
    expect(create.disabled).toBe(true);
    fireEvent.change(screen.getByPlaceholderText('Kanal-Name...'), { target: { value: '  Ideen  ' } });
    fireEvent.change(screen.getByPlaceholderText('Beschreibung (optional)'), { target: { value: ' Sammeln ' } });
    fireEvent.click(screen.getByTitle('Alle parallel'));
    fireEvent.click(screen.getByLabelText('Gemini'));
    fireEvent.click(create);
    await waitFor(() => expect(screen.queryByPlaceholderText('Kanal-Name...')).toBeNull());
    expect(fake.hub.channels.at(-1)).toMatchObject({ name: 'Ideen', description: 'Sammeln', mode: 'brainstorm', ki_participants: ['gemini'] });

    fake.script({ status: 500, body: { detail: 'kaputt' } }, 'POST /api/v1/hub/channels/');
    fireEvent.click(screen.getByTitle('Neuer Kanal'));
    fireEvent.change(await screen.findByPlaceholderText('Kanal-Name...'), { target: { value: 'Zwei' } });
    fireEvent.keyDown(screen.getByPlaceholderText('Kanal-Name...'), { key: 'Enter' });
    await waitFor(() => expect(alert).toHaveBeenCalled());
    expect(String(alert.mock.calls[0][0])).toMatch(/^Kanal erstellen fehlgeschlagen: /);
    expect(screen.getByPlaceholderText('Kanal-Name...')).toBeTruthy();
  });

  it('edits and deletes a channel only after "Ja"', async () => {
    await seed(three);
    render(<HubChannelList />);
    fireEvent.contextMenu(screen.getByText('Shop'));
    fireEvent.click(screen.getByText('Kanal bearbeiten'));
    fireEvent.change(screen.getByPlaceholderText('Kanal-Name'), { target: { value: ' Laden ' } });
    fireEvent.click(screen.getByText('Speichern'));
    await waitFor(() => expect(fake.hub.channel(1)?.name).toBe('Laden'));

    fireEvent.contextMenu(screen.getByText('Blog'));
    fireEvent.click(screen.getByText('Kanal loeschen'));
    expect(screen.getByText('"Blog" loeschen?')).toBeTruthy();
    fireEvent.click(screen.getByText('Nein'));
    expect(fake.hub.channel(2)).toBeTruthy();
    fireEvent.contextMenu(screen.getByText('Blog'));
    fireEvent.click(screen.getByText('Kanal loeschen'));
    fireEvent.click(screen.getByText('Ja'));
    await waitFor(() => expect(fake.hub.channel(2)).toBeUndefined());
  });

  it('manages the agents of a channel', async () => {
    await seed({
      ...three,
      participants: { 1: [{ id: 50, participant_type: 'agent', agent: { agent_id: 'claude' }, display_name: 'Claude' }] },
    });
    render(<HubChannelList />);
    fireEvent.contextMenu(screen.getByText('Shop'));
    fireEvent.click(screen.getByText('KI verwalten'));
    await act(async () => {
      await new Promise((r) => setTimeout(r, 50));
    });
    expect(screen.getByText('Lade...')).toBeTruthy();
    cleanup();

    fake.hub.seed({ agents: AGENTS });
    render(<HubChannelList />);
    fireEvent.contextMenu(screen.getByText('Shop'));
    fireEvent.click(screen.getByText('KI verwalten'));
    fireEvent.click(await screen.findByText(/Gemini/));
    await waitFor(() => expect(fake.hub.participants.get('1')?.map((p) => p.agent.agent_id)).toEqual(['claude', 'gemini']));
    // the menu closes once the channel list is read again
    await waitFor(() => expect(screen.queryByText('Im Kanal')).toBeNull());

    fireEvent.contextMenu(screen.getByText('Shop'));
    fireEvent.click(screen.getByText('KI verwalten'));
    expect(await screen.findByText('Alle KIs bereits im Kanal')).toBeTruthy();
    fireEvent.click(screen.getAllByTitle('Entfernen')[0]);
    await waitFor(() => expect(fake.hub.participants.get('1')?.map((p) => p.agent.agent_id)).toEqual(['gemini']));
  });
});

describe('HubParticipantBar', () => {
  it('draws nothing without participants', async () => {
    await seed({ channels: [{ id: 1, name: 'Shop' }] });
    const { container } = render(<HubParticipantBar channelId="1" />);
    await act(async () => {
      await new Promise((r) => setTimeout(r, 50));
    });
    expect(container.innerHTML).toBe('');
  });

  it('offers adding without agents in the channel, and says when all are in', async () => {
    await seed({ channels: [{ id: 1, name: 'Shop' }], participants: { 1: [{ id: 9, participant_type: 'user', name: 'Mira' }] } });
    render(<HubParticipantBar channelId="1" />);
    fireEvent.click(await screen.findByTitle('KI hinzufuegen'));
    expect(await screen.findByText('Alle KIs im Kanal')).toBeTruthy();
    cleanup();

    fake.hub.seed({ agents: AGENTS });
    render(<HubParticipantBar channelId="1" />);
    fireEvent.click(await screen.findByTitle('KI hinzufuegen'));
    fireEvent.click(await screen.findByText('Gemini'));
    const pill = await screen.findByTitle('Klick zum Entfernen');
    fireEvent.click(pill);
    fireEvent.click(within(pill).getByTitle('Entfernen'));
    await waitFor(() => expect(fake.hub.participants.get('1')?.length).toBe(1));
  });
});

describe('HubChannelView', () => {
  async function open(channel: Record<string, unknown>, messages: Array<Record<string, unknown>> = []) {
    await seed({ channels: [{ name: 'Shop', ...channel }], messages: { [String(channel.id)]: messages } });
    await act(async () => {
      useHubStore.getState().setActiveChannel(String(channel.id));
    });
    render(<HubChannelView />);
  }

  it('shows the empty texts', async () => {
    await open({ id: 1 });
    expect(screen.getByText('Noch keine Nachrichten in Shop')).toBeTruthy();
    expect(screen.getByText('Schreib die erste Nachricht!')).toBeTruthy();
  });

  it('shows messages as text with sender, avatar, provider, reply preview and time', async () => {
    await open({ id: 1, mode: 'brainstorm' }, [
      { id: 1, content: '<img src=x onerror=alert(1)>', sender_name: 'Anna', created_at: ago(30_000) },
      {
        id: 2,
        content: 'Idee',
        sender_name: 'Claude',
        sender_is_agent: true,
        metadata: { brainstorm: true, provider: 'gemini' },
        reply_to_preview: { sender_name: 'Anna', content: 'Frage' },
        created_at: ago(90 * 60_000),
      },
      { id: 3, content: 'Hallo', sender_name: 'Desktop', sender_is_agent: true, metadata: { is_human: true, sender_override: 'Mira' }, created_at: ago(2 * 86_400_000) },
    ]);
    await screen.findByText('Idee');
    expect(screen.getByText('<img src=x onerror=alert(1)>')).toBeTruthy();
    expect(document.querySelector('.hub-main-messages img')).toBeNull();
    expect(screen.getByText('💡 Brainstorm')).toBeTruthy();
    expect(screen.getByText('gemini')).toBeTruthy();
    expect(screen.getByText('Frage')).toBeTruthy();
    expect(screen.getByText('Mira')).toBeTruthy();
    expect(screen.getByText('gerade')).toBeTruthy();
    expect(screen.getByText('1h')).toBeTruthy();
    expect(screen.getByText('15.12.')).toBeTruthy();
    const avatars = [...document.querySelectorAll('.hub-main-msg-avatar')].map((a) => a.textContent);
    expect(avatars).toEqual(['👤', '🤖', '👤']);
  });

  it.each([
    [['Anna'], false, '', 'Anna tippt...'],
    [['Anna', 'Ben'], false, '', 'Anna, Ben tippen...'],
    [[], true, '', 'denkt nach...'],
    [['Anna'], true, 'Liest Dateien', 'Anna tippt... · Liest Dateien'],
  ])('typing %o, responding %s, activity %o reads %o', async (names, responding, activity, line) => {
    await open({ id: 1 });
    act(() => useHubStore.setState({ typingUsers: { 1: names }, responding, kiActivity: activity }));
    expect(document.querySelector('.hub-typing-text')?.textContent).toBe(line);
  });

  it.each([
    ['direct', false, false],
    ['multi', true, false],
    ['brainstorm', true, true],
    ['autonomous', true, true],
    ['brainstorm', false, false],
  ])('mode %s, responding %s: stop button %s', async (mode, responding, shown) => {
    await open({ id: 1, mode });
    act(() => useHubStore.setState({ responding }));
    expect(screen.queryByTitle('Stoppen') !== null).toBe(shown);
  });

  it('sends with the display name and as human, then clears the reply target', async () => {
    await open({ id: 1 }, [{ id: 5, content: 'Wie steht der Build?', sender_name: 'Anna', created_at: ago(1000) }]);
    fireEvent.click(await screen.findByTitle('Antworten'));
    const input = screen.getByPlaceholderText('Antwort an Anna...');
    fireEvent.change(input, { target: { value: '  Gruen  ' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    await waitFor(() => expect(fake.hub.messages.get('1')?.length).toBe(2));
    expect(fake.hub.messages.get('1')?.[1]).toMatchObject({ content: 'Gruen', reply_to: 5, metadata: { is_human: true, sender_override: 'Mira' } });
    await waitFor(() => expect(screen.getByPlaceholderText('Nachricht an Shop...')).toBeTruthy());
  });

  it('puts the text back when sending fails', async () => {
    await open({ id: 1 });
    fake.script({ status: 500, body: { detail: 'kaputt' } }, 'POST /api/v1/hub/channels/1/messages/');
    const input = screen.getByPlaceholderText('Nachricht an Shop...') as HTMLTextAreaElement;
    fireEvent.change(input, { target: { value: 'Nicht verlieren' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    await waitFor(() => expect(input.value).toBe('Nicht verlieren'));
  });

  it('clears the reply target on Escape and on a channel change', async () => {
    await seed({
      channels: [{ id: 1, name: 'Shop' }, { id: 2, name: 'Blog' }],
      messages: { 1: [{ id: 5, content: 'Frage', sender_name: 'Anna' }] },
    });
    act(() => useHubStore.getState().setActiveChannel('1'));
    render(<HubChannelView />);
    fireEvent.click(await screen.findByTitle('Antworten'));
    expect(screen.getByTitle('Abbrechen')).toBeTruthy();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByTitle('Abbrechen')).toBeNull();
    fireEvent.click(screen.getByTitle('Antworten'));
    act(() => useHubStore.getState().setActiveChannel('2'));
    expect(screen.getByPlaceholderText('Nachricht an Blog...')).toBeTruthy();
    expect(screen.queryByTitle('Abbrechen')).toBeNull();
  });

  it('sends a typing notice at most once per two seconds', async () => {
    const typing = vi.spyOn(hubClient, 'sendTyping');
    await open({ id: 1 });
    const input = screen.getByPlaceholderText('Nachricht an Shop...');
    for (const value of ['a', 'ab', 'abc']) fireEvent.change(input, { target: { value } });
    expect(typing).toHaveBeenCalledTimes(1);
    clock.advance(1_999);
    fireEvent.change(input, { target: { value: 'abcd' } });
    expect(typing).toHaveBeenCalledTimes(1);
    clock.advance(1);
    fireEvent.change(input, { target: { value: 'abcde' } });
    expect(typing).toHaveBeenCalledTimes(2);
    expect(typing).toHaveBeenCalledWith('1');
  });
});
