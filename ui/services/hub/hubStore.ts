// The front end's state of the hub: the channel list, the messages loaded per
// channel, the active channel, the connection flags and what this desktop's
// assistant does in the hub. The store starts the hub client with its
// callbacks, fetches the commands waiting for this device every 15 s, runs
// every command that reaches the desktop and reports each result back, and
// answers human messages automatically.
//
// What it needs from higher layers (the assistant, the direct-command router,
// the messenger router, the start-up service) it declares in `HubStoreParts`;
// the program fills them at start (app/hubWiring.ts). Channel ids are numbers
// or texts at the hub: the store compares and keys them as text.
//
// Automatic answers run a tool-using agent, so an incoming message starts one
// only when its hub-given sender is a person listed in HUB_TRUSTED_SENDERS.
import { create } from 'zustand';
import { getClock, type TimerId } from '../../base/clock';
import type { ProjectConfig, WorkspaceConfig } from '../../base/workspaceTypes';
import { getSetting } from '../../platform/settings';
import { useNotificationStore } from '../notifications';
import { useWorkspaceStore } from '../workspaces/workspaceStore';
import {
  hubClient,
  HUB_SELF_SENDER,
  POLL_INTERVAL_MS,
  type HeartbeatSource,
  type HubCallbacks,
  type HubChannel,
  type HubCommand,
  type HubId,
  type HubMessage,
  type HubMessageMetadata,
  type HubRunResult,
} from './hubClient';

export type { HubChannel, HubMessage };

export { HUB_SELF_SENDER };
export const PENDING_POLL_INTERVAL_MS = 15_000;
export const CONNECT_LOADING_MS = 3_000;
export const TYPING_MS = 3_000;
export const GENERATE_TIMEOUT_MS = 60_000;
export const CONNECT_FAILED_TEXT = 'Verbindung fehlgeschlagen';
export const NO_CHANNEL_ID_TEXT = 'channel_id fehlt';
export const NO_ANSWER_TEXT = 'KI konnte keine Antwort generieren';
export const SENDER_TOAST_TITLE = 'Hub-Nachricht nicht beantwortet';
export const senderToastText = (name: string) =>
  `Absender "${name}" ist nicht freigegeben (Einstellungen \u2192 Konto \u2192 Hub)`;

/** A command for the direct-command router. */
export interface HubIntentCommand {
  id: string;
  intent: string;
  target: string;
  content: string;
  params: Record<string, string | number>;
  source_device: string;
  channel_id?: string | number;
}

/** What the store uses from the layers above it. */
export interface HubStoreParts {
  /** One answer of this desktop's assistant, or null. */
  generateKIResponse: (channel: string, messages: readonly HubMessage[], answered: HubMessage) => Promise<string | null>;
  /** The active workspace's capabilities record, or null without one. */
  buildHubWorkspaceContext: () => unknown;
  getHeartbeatWorkspaceInfo: HeartbeatSource;
  /** True when a provider connection can write hub answers. */
  hasUsableConnection: () => boolean;
  /** `execute` of the direct-command router. */
  executeIntent: (command: HubIntentCommand) => Promise<HubRunResult>;
  triggerAutoKnowledge: (workspace: WorkspaceConfig, project: ProjectConfig) => void;
  loadStartupService: () => Promise<{ runWorkspaceSummary: (name: string) => Promise<void> }>;
  loadKiRouter: () => Promise<{
    routeToVSCode: (text: string, folder: string) => Promise<unknown>;
    triggerKI: (from: string, to: string, text: string) => Promise<unknown>;
  }>;
}

const UNWIRED = 'Hub-Store nicht eingerichtet';

const unwiredParts: HubStoreParts = {
  generateKIResponse: async () => null,
  buildHubWorkspaceContext: () => null,
  getHeartbeatWorkspaceInfo: () => undefined,
  hasUsableConnection: () => false,
  executeIntent: async () => ({ success: false, output: '', error: UNWIRED }),
  triggerAutoKnowledge: () => {},
  loadStartupService: async () => {
    throw new Error(UNWIRED);
  },
  loadKiRouter: async () => {
    throw new Error(UNWIRED);
  },
};

let parts: HubStoreParts = unwiredParts;

export function setHubStoreParts(next: HubStoreParts | null): void {
  parts = next ?? unwiredParts;
}

export function hubStoreParts(): HubStoreParts {
  return parts;
}

export interface HubState {
  channels: HubChannel[];
  /** Channel id as text → messages, oldest first. */
  messages: Record<string, HubMessage[]>;
  activeChannelId: string | null;
  connected: boolean;
  loading: boolean;
  error: string | null;
  responding: boolean;
  /** What the assistant answering in the hub does right now (empty: nothing). */
  kiActivity: string;
  /** Channel id as text → who is typing there. */
  typingUsers: Record<string, string[]>;
  connect: () => Promise<void>;
  disconnect: () => void;
  setActiveChannel: (id: string | null) => void;
  loadChannels: () => Promise<void>;
  loadMessages: (channelId: string) => Promise<void>;
  /** Posts a text into a channel (by its id); errors reach the caller. */
  sendMessage: (channelId: string, content: string, metadata?: HubMessageMetadata, replyTo?: HubId) => Promise<void>;
  markAsRead: (channelId: string) => Promise<void>;
  stopBrainstorm: (channelId: string) => Promise<void>;
  createChannel: (name: string, description?: string, icon?: string, mode?: string, agentIds?: string[]) => Promise<HubChannel>;
  updateChannel: (channelId: string, changes: Partial<HubChannel>) => Promise<void>;
  deleteChannel: (channelId: string) => Promise<void>;
  setKiActivity: (text: string) => void;
}

// ---- module-level values ----

/** One automatic answer to an incoming message at a time. */
let hubAutoReplyLock = false;
let pendingPollTimer: TimerId | null = null;
let connectLoadingTimer: TimerId | null = null;
/** The next try of a `connect` whose channel read failed (the server may be back by then). */
let connectRetryTimer: TimerId | null = null;
/** Set when the connection was lost: the next connection fetches what came meanwhile. */
let missedWhileAway = false;
/** A catch-up under way, and whether another was asked for meanwhile. */
let catchingUp = false;
let catchUpAgain = false;
/** The channels the messenger responder answers in (ids as text), or null. */
let messengerChannels: ReadonlySet<string> | null = null;
/** Untrusted senders already named in a toast in this program run. */
const toastedSenders = new Set<string>();

/** While the messenger responder runs it names the channels it serves; null when it stops. */
export function setMessengerChannels(ids: readonly string[] | null): void {
  messengerChannels = ids === null ? null : new Set(ids.map(String));
}

const key = (id: HubId | null | undefined) => String(id ?? '');
const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

/** The senders whose messages may start an automatic answer: HUB_TRUSTED_SENDERS split at commas. */
export function trustedSenders(): string[] {
  return getSetting('HUB_TRUSTED_SENDERS')
    .split(',')
    .map((s) => s.trim())
    .filter((s) => s !== '');
}

/** True when the hub names a person (not an agent) as the sender and that name is trusted here. */
export function isTrustedHubSender(message: HubMessage): boolean {
  const name = typeof message.sender_name === 'string' ? message.sender_name : '';
  return name !== '' && message.sender_is_agent === false && trustedSenders().includes(name);
}

/** From this desktop: posted by it, or one of its assistant's answers. */
export function isFromDesktop(message: HubMessage): boolean {
  return message.source_device === 'desktop' || message.sender_name === HUB_SELF_SENDER;
}

export function isSystemMessage(message: HubMessage): boolean {
  return message.message_type === 'system' || Boolean(message.metadata?.system_notice) || message.sender_name === 'System';
}

/** Written by a person, as far as the message itself says. */
export function isHumanMessage(message: HubMessage): boolean {
  if (isSystemMessage(message)) return false;
  const meta = message.metadata ?? {};
  return meta.is_human === true || Boolean(meta.sender_override) || (!message.sender_is_agent && !meta.brainstorm);
}

function answerMetadata(): HubMessageMetadata {
  return {
    provider: useWorkspaceStore.getState().activeWorkspace?.ki?.primary || 'unknown',
    auto_reply: true,
    source_device: 'desktop',
  };
}

/** Sends an automatic answer; a failure of the send is swallowed. */
async function postAnswer(channelId: string, answer: string): Promise<void> {
  try {
    await hubClient.sendMessage(channelId, answer, 'text', answerMetadata());
  } catch {
    // the answer is lost; the channel's people can ask again
  }
}

/** Names an untrusted sender in a warning toast, once per program run (the messenger responder shares it). */
export function toastUntrustedSender(name: string): void {
  if (toastedSenders.has(name)) return;
  toastedSenders.add(name);
  useNotificationStore.getState().addNotification({ type: 'warning', title: SENDER_TOAST_TITLE, message: senderToastText(name || '?') });
}

export const useHubStore = create<HubState>()((set, get) => {
  const channelOf = (id: string) => get().channels.find((c) => key(c.id) === id);

  const appendMessage = (channelId: string, message: HubMessage): boolean => {
    const list = get().messages[channelId] ?? [];
    if (list.some((m) => key(m.id) === key(message.id))) return false;
    set({ messages: { ...get().messages, [channelId]: [...list, message] } });
    return true;
  };

  const endAnswer = () => set({ responding: false, kiActivity: '' });

  const onMessage = (rawChannelId: HubId, message: HubMessage): void => {
    const channelId = key(rawChannelId);
    if (!appendMessage(channelId, message)) {
      console.log('[HubStore] Duplikat uebersprungen:', message.id);
      return;
    }
    if (get().activeChannelId !== channelId) {
      set({
        channels: get().channels.map((c) =>
          key(c.id) === channelId ? { ...c, unread_count: (c.unread_count ?? 0) + 1, last_message: message } : c,
        ),
      });
    }
    const fromDesktop = isFromDesktop(message);
    const human = isHumanMessage(message);
    const trusted = isTrustedHubSender(message);
    const responderChannel = messengerChannels?.has(channelId) ?? false;
    const { responding } = get();
    console.log(
      `[Hub] Auto-Reply Check: human=${human} fromDesktop=${fromDesktop} responding=${responding} sender=${message.sender_name ?? ''} device=${message.source_device ?? ''} trusted=${trusted} messengerChannel=${responderChannel}`,
    );
    if (!human || fromDesktop) return;
    if (!trusted) {
      // An agent is never trusted to start an answer; only people are named.
      if (message.sender_is_agent === false) toastUntrustedSender(typeof message.sender_name === 'string' ? message.sender_name : '');
      return;
    }
    if (responderChannel || responding || hubAutoReplyLock) return;
    const channel = channelOf(channelId);
    if (!channel || !parts.hasUsableConnection()) return;

    hubAutoReplyLock = true;
    set({ responding: true });
    void (async () => {
      try {
        const answer = await parts.generateKIResponse(String(channel.name ?? ''), get().messages[channelId] ?? [], message);
        if (answer) await postAnswer(channelId, answer);
      } catch (err) {
        console.error('[Hub] Auto-Reply Fehler:', err);
      } finally {
        hubAutoReplyLock = false;
        endAnswer();
      }
    })();
  };

  const onChannelUpdate = (record: Partial<HubChannel> & { id: HubId }): void => {
    const id = key(record.id);
    const channels = get().channels;
    if (channels.some((c) => key(c.id) === id)) {
      set({ channels: channels.map((c) => (key(c.id) === id ? { ...c, ...record } : c)) });
      return;
    }
    const keys = Object.keys(record);
    const readSync = keys.length === 2 && keys.includes('unread_count');
    if (!readSync) set({ channels: [...channels, record as HubChannel] });
  };

  const onTyping = (rawChannelId: HubId, name: string): void => {
    const channelId = key(rawChannelId);
    const names = get().typingUsers[channelId] ?? [];
    if (names.includes(name)) return;
    set({ typingUsers: { ...get().typingUsers, [channelId]: [...names, name] } });
    getClock().setTimeout(() => {
      const now = get().typingUsers[channelId] ?? [];
      set({ typingUsers: { ...get().typingUsers, [channelId]: now.filter((n) => n !== name) } });
    }, TYPING_MS);
  };

  /** A channel's messages as the hub lists them, oldest first whatever the hub's order. */
  const oldestFirst = (list: HubMessage[]): HubMessage[] => {
    const valid = list.filter((m) => m && typeof m === 'object' && m.id !== undefined && m.id !== null);
    const first = valid[0]?.created_at;
    const last = valid[valid.length - 1]?.created_at;
    return typeof first === 'string' && typeof last === 'string' && first > last ? [...valid].reverse() : valid;
  };

  /**
   * After the connection was lost: every known channel fetches what came
   * after its newest known message (the newest held, else the channel's last
   * message) and hands it on like a message of the socket; what is held
   * already is skipped. A channel with no messages held keeps the part up to
   * its last known message as its list.
   */
  const catchUp = async (): Promise<void> => {
    if (catchingUp) {
      catchUpAgain = true;
      return;
    }
    catchingUp = true;
    try {
      do {
        catchUpAgain = false;
        for (const channel of [...get().channels]) {
          const channelId = key(channel.id);
          const held = get().messages[channelId] ?? [];
          const known = held.length > 0 ? held[held.length - 1].id : channel.last_message?.id;
          let list: HubMessage[];
          try {
            list = oldestFirst(await hubClient.getMessages(channelId));
          } catch (err) {
            console.warn('[HubStore] Nachholen fehlgeschlagen:', channelId, errorText(err));
            continue;
          }
          const at = known === undefined || known === null ? -1 : list.findIndex((m) => key(m.id) === key(known));
          if ((get().messages[channelId] ?? []).length === 0 && at >= 0)
            set({ messages: { ...get().messages, [channelId]: list.slice(0, at + 1) } });
          const fresh = at >= 0 ? list.slice(at + 1) : list;
          for (const message of fresh) onMessage(channelId, message);
        }
      } while (catchUpAgain);
    } finally {
      catchingUp = false;
    }
  };

  const callbacks: HubCallbacks = {
    onConnected: () => {
      set({ connected: true, loading: false, error: null });
      console.log('[HubStore] Verbunden');
      const context = parts.buildHubWorkspaceContext();
      if (context) void hubClient.sendWorkspaceContext(context);
      if (missedWhileAway) {
        missedWhileAway = false;
        void catchUp();
      }
    },
    onDisconnected: () => {
      if (get().connected) missedWhileAway = true;
      set({ connected: false });
    },
    onMessage,
    onChannelUpdate,
    onTyping,
    onCommand: (command) => void runCommand(command),
    onError: (err) => {
      set({ error: err.message });
      console.warn('[HubStore] Fehler:', err);
    },
  };

  const generateResponse = async (command: HubCommand): Promise<void> => {
    const params = command.params ?? {};
    const rawId = params.channel_id ?? command.channel_id;
    const channelId = rawId === undefined || rawId === null || rawId === '' ? '' : String(rawId);
    if (channelId === '') {
      await hubClient.completeCommand(command.id, { success: false, output: '', error: NO_CHANNEL_ID_TEXT });
      return;
    }
    set({ responding: true });
    try {
      let messages = get().messages[channelId] ?? [];
      if (messages.length === 0) {
        try {
          messages = await hubClient.getMessages(channelId);
          set({ messages: { ...get().messages, [channelId]: messages } });
        } catch {
          // answered without the channel's history
        }
      }
      const name = String(channelOf(channelId)?.name ?? 'Hub');
      const newest: HubMessage = messages[messages.length - 1] ?? { id: '', content: '', created_at: '', sender_name: 'System', message_type: 'text' };
      let timer: TimerId | null = null;
      const timeout = new Promise<null>((resolve) => {
        timer = getClock().setTimeout(() => resolve(null), GENERATE_TIMEOUT_MS);
      });
      const run = parts.generateKIResponse(name, messages, newest).catch((err) => {
        console.error('[Hub] generate_response KI-Fehler:', err);
        return null;
      });
      const answer = await Promise.race([run, timeout]);
      if (timer !== null) getClock().clearTimeout(timer);
      if (answer) {
        await hubClient.sendMessage(channelId, answer, 'text', answerMetadata());
        console.log('[Hub] generate_response Antwort gesendet in', name);
        await hubClient.completeCommand(command.id, { success: true, output: answer.slice(0, 200) });
      } else {
        await hubClient.completeCommand(command.id, { success: false, output: '', error: NO_ANSWER_TEXT });
      }
    } finally {
      endAnswer();
    }
  };

  const telegramForward = async (command: HubCommand): Promise<void> => {
    const params = command.params ?? {};
    const text = String(params.format || params.text || '');
    try {
      const router = await parts.loadKiRouter();
      if (params.ki_trigger) {
        await router.triggerKI(String(params.from_ki || 'morvik-server'), String(params.to_ki || 'claude'), String(params.text || ''));
      } else {
        const folder = useWorkspaceStore.getState().activeWorkspace?.local_paths?.[0] || getSetting('DEFAULT_BOT_FOLDER');
        void router.routeToVSCode(text, folder).catch(() => {});
      }
      await hubClient.completeCommand(command.id, { success: true, output: `telegram_forward verarbeitet: ${text.slice(0, 100)}` });
    } catch (err) {
      await hubClient.completeCommand(command.id, { success: false, output: '', error: errorText(err) });
    }
  };

  const routeIntent = async (command: HubCommand): Promise<void> => {
    const params = (command.params ?? {}) as Record<string, string | number>;
    const intent: HubIntentCommand = {
      id: String(command.id),
      intent: String(command.intent ?? ''),
      target: String(command.target || command.target_device || 'local'),
      content: String(command.content || params.content || ''),
      params,
      source_device: String(command.sender_device || 'unknown'),
    };
    if (command.channel_id !== undefined && command.channel_id !== null) intent.channel_id = command.channel_id;
    const result = await parts.executeIntent(intent);
    console.log('[HubStore] Command ausgefuehrt:', command.intent, result.success);
    await hubClient.completeCommand(command.id, result);
  };

  /** Runs one opened command and reports its result. */
  const runCommand = async (command: HubCommand): Promise<void> => {
    try {
      if (command.intent === 'generate_response') await generateResponse(command);
      else if (command.intent === 'telegram_forward') await telegramForward(command);
      else await routeIntent(command);
    } catch (err) {
      console.error('[HubStore] Command fehlgeschlagen:', err);
      try {
        await hubClient.completeCommand(command.id, { success: false, output: '', error: errorText(err) });
      } catch {
        // the hub lists the command again; it is not run twice here
      }
    }
  };

  /** The commands waiting for this device: each is opened like the socket's before it runs. */
  const pollPending = async (): Promise<void> => {
    let pending: HubCommand[] = [];
    try {
      pending = await hubClient.getPendingCommands();
    } catch {
      pending = [];
    }
    for (const raw of pending) {
      console.log('[HubStore] Pending Command:', raw.id, raw.intent);
      const opened = await hubClient.openCommand(raw);
      if (opened) await runCommand(opened);
    }
  };

  return {
    channels: [],
    messages: {},
    activeChannelId: null,
    connected: false,
    loading: false,
    error: null,
    responding: false,
    kiActivity: '',
    typingUsers: {},

    connect: async () => {
      const clock = getClock();
      if (connectRetryTimer !== null) clock.clearTimeout(connectRetryTimer);
      connectRetryTimer = null;
      set({ loading: true, error: null });
      try {
        const channels = await hubClient.getChannels();
        // what the store held from an earlier connection stays; the list's keys win
        const before = new Map(get().channels.map((c) => [key(c.id), c]));
        set({ channels: channels.map((c) => ({ ...before.get(key(c.id)), ...c })) });
      } catch (err) {
        set({ loading: false, error: (err instanceof Error && err.message) || CONNECT_FAILED_TEXT });
        // A server missing at start is tried again, as often as the client polls.
        connectRetryTimer = clock.setTimeout(() => {
          connectRetryTimer = null;
          if (!get().connected) void get().connect();
        }, POLL_INTERVAL_MS);
        return;
      }
      hubClient.start(callbacks, parts.getHeartbeatWorkspaceInfo).catch((err) => console.error('[HubStore] Start-Fehler:', err));
      if (hubClient.isConnected()) {
        set({ connected: true, loading: false });
      } else {
        if (connectLoadingTimer !== null) clock.clearTimeout(connectLoadingTimer);
        connectLoadingTimer = clock.setTimeout(() => {
          connectLoadingTimer = null;
          if (get().loading) set({ loading: false });
        }, CONNECT_LOADING_MS);
      }
      if (pendingPollTimer !== null) clock.clearInterval(pendingPollTimer);
      pendingPollTimer = clock.setInterval(() => void pollPending(), PENDING_POLL_INTERVAL_MS);
      void pollPending();
    },

    disconnect: () => {
      hubClient.stop();
      if (connectRetryTimer !== null) getClock().clearTimeout(connectRetryTimer);
      connectRetryTimer = null;
      missedWhileAway = false;
      if (pendingPollTimer !== null) getClock().clearInterval(pendingPollTimer);
      pendingPollTimer = null;
      set({ connected: false });
    },

    setActiveChannel: (id) => {
      if (id === null) {
        set({ activeChannelId: null });
        return;
      }
      const channelId = String(id);
      set({
        activeChannelId: channelId,
        channels: get().channels.map((c) => (key(c.id) === channelId ? { ...c, unread_count: 0 } : c)),
      });
      void get().markAsRead(channelId);
      if ((get().messages[channelId] ?? []).length === 0) void get().loadMessages(channelId);
    },

    loadChannels: async () => {
      try {
        set({ channels: await hubClient.getChannels() });
      } catch (err) {
        console.warn('[HubStore] Channels laden fehlgeschlagen:', err);
      }
    },

    loadMessages: async (channelId) => {
      try {
        const list = await hubClient.getMessages(channelId);
        set({ messages: { ...get().messages, [String(channelId)]: list } });
      } catch (err) {
        console.warn('[HubStore] Messages laden fehlgeschlagen:', err);
      }
    },

    sendMessage: async (rawChannelId, content, metadata, replyTo) => {
      const channelId = String(rawChannelId);
      const stored = await hubClient.sendMessage(channelId, content, 'text', { ...metadata, source_device: 'desktop' }, replyTo);
      if (stored && stored.id !== undefined) appendMessage(channelId, stored);
      const channel = channelOf(channelId);
      if (metadata?.is_human !== true || !channel || !parts.hasUsableConnection() || get().responding) return;
      set({ responding: true });
      try {
        const answer = await parts.generateKIResponse(String(channel.name ?? ''), get().messages[channelId] ?? [], stored);
        if (answer) await postAnswer(channelId, answer);
      } catch (err) {
        console.error('[Hub] Auto-Reply Fehler:', err);
      } finally {
        endAnswer();
      }
    },

    markAsRead: async (channelId) => {
      try {
        await hubClient.markAsRead(channelId);
      } catch {
        // the next read marks it
      }
    },

    stopBrainstorm: async (channelId) => {
      try {
        await hubClient.stopBrainstorm(channelId);
        console.log('[Hub] Brainstorm gestoppt in Channel', channelId);
      } catch (err) {
        console.warn('[Hub] Stop fehlgeschlagen:', err);
      }
    },

    createChannel: async (name, description, icon, mode, agentIds) => {
      try {
        const channel = await hubClient.createChannel(name, description, 'group', icon, mode, agentIds);
        set({ channels: [...get().channels, channel], activeChannelId: key(channel.id) });
        return channel;
      } catch (err) {
        console.error('[Hub] Channel erstellen fehlgeschlagen:', err);
        throw err;
      }
    },

    updateChannel: async (channelId, changes) => {
      try {
        const answer = await hubClient.updateChannel(channelId, changes);
        const id = String(channelId);
        set({ channels: get().channels.map((c) => (key(c.id) === id ? { ...c, ...answer } : c)) });
      } catch (err) {
        console.error('[Hub] Channel bearbeiten fehlgeschlagen:', err);
        throw err;
      }
    },

    deleteChannel: async (channelId) => {
      try {
        await hubClient.deleteChannel(channelId);
        const id = String(channelId);
        const messages = { ...get().messages };
        delete messages[id];
        set({
          channels: get().channels.filter((c) => key(c.id) !== id),
          messages,
          activeChannelId: get().activeChannelId === id ? null : get().activeChannelId,
        });
      } catch (err) {
        console.error('[Hub] Channel loeschen fehlgeschlagen:', err);
        throw err;
      }
    },

    setKiActivity: (text) => set({ kiActivity: text }),
  };
});

/** Back to the start (tests): state, lock, poll, responder channels and named senders. */
export function resetHubStore(): void {
  useHubStore.getState().disconnect();
  if (connectLoadingTimer !== null) getClock().clearTimeout(connectLoadingTimer);
  connectLoadingTimer = null;
  hubAutoReplyLock = false;
  catchingUp = false;
  catchUpAgain = false;
  messengerChannels = null;
  toastedSenders.clear();
  useHubStore.setState({
    channels: [],
    messages: {},
    activeChannelId: null,
    connected: false,
    loading: false,
    error: null,
    responding: false,
    kiActivity: '',
    typingUsers: {},
  });
}

/** True while a pending-command poll is set up (tests). */
export function hasPendingPoll(): boolean {
  return pendingPollTimer !== null;
}
