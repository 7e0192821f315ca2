// The messenger router: where a messenger message goes. By the messaging
// workspace's bot a message goes to Claude through an editor bridge (with the
// answer sent back to the chat), into a hub channel for the maker's server
// agent or for Plumet, or to both; a few slash commands control the Claude
// Code session and the terminal from the phone. Every message is marked read
// at the relay, but only chats the workspace allows are handled: anyone can
// write to a bot, and what the router does runs with tools in the workspace.
import { BridgeClient, discoverBridges } from '../../ai/editorBridge';
import { claudeCodeService } from '../../ai/claudeCodeService';
import { selfBridgeService } from '../../ai/selfBridgeService';
import type { WorkspaceConfig } from '../../base/workspaceTypes';
import { invoke } from '../../platform';
import { allowedChatIdsOf, getSetting } from '../../platform/settings';
import { useChatStore } from '../../services/chat/chatStore';
import { hubClient } from '../../services/hub/hubClient';
import { useHubStore } from '../../services/hub/hubStore';
import { relayRequest } from '../../services/hub/relayRequest';
import type { TelegramMessage } from '../../services/hub/telegramPoller';
import { debugLog } from '../../services/logger';
import { MAKER_PATHS } from '../../services/makerServer';
import { useNotificationStore } from '../../services/notifications';
import { useWorkspaceStore } from '../../services/workspaces/workspaceStore';

const LOG = 'KIRouter';
const DEFAULT_BOT = 'claude';
const DEFAULT_WORKSPACE_NAME = 'default';
export const REFUSED_CHAT_TOAST_TITLE = 'Messenger-Chat nicht freigegeben';

export const refusedChatText = (chatId: string) => `Nachricht aus nicht freigegebenem Chat ${chatId} verworfen`;
export const NO_MESSENGER_WORKSPACE_TEXT = 'Kein Workspace mit aktiviertem Messenger';
export const noMessengerWorkspaceText = (chatId: string) => `Nachricht aus Chat ${chatId} verworfen: ${NO_MESSENGER_WORKSPACE_TEXT}`;

const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

/** The workspace whose messenger settings apply: the active one when enabled, else the first enabled one. */
function messagingWorkspace(): WorkspaceConfig | null {
  const { activeWorkspace, workspaces } = useWorkspaceStore.getState();
  if (activeWorkspace?.telegram?.enabled) return activeWorkspace;
  return workspaces.find((w) => w.telegram?.enabled === true) ?? null;
}

export class KIRouterService {
  /** Refusals (chat and reason) already named during this program run. */
  private refusedChats = new Set<string>();

  /** Handles one relay message; false only when routing itself failed. */
  async route(message: TelegramMessage, token: string): Promise<boolean> {
    const workspace = messagingWorkspace();
    const bot = workspace?.telegram?.bot || DEFAULT_BOT;
    const folder = workspace?.local_paths?.[0] || getSetting('DEFAULT_BOT_FOLDER');
    const workspaceName = workspace?.name || DEFAULT_WORKSPACE_NAME;

    void this.markTelegramRead(message.id, token);

    const chatId = String(message.chat_id ?? '');
    if (!workspace) {
      this.refuse(chatId, noMessengerWorkspaceText(chatId));
      return true;
    }
    if (!allowedChatIdsOf(workspace.name).includes(chatId)) {
      this.refuse(chatId, refusedChatText(chatId));
      return true;
    }

    const trimmed = (message.text ?? '').trim();
    if (trimmed.startsWith('/') && (await this.handleTelegramCommand(trimmed, chatId, token, workspaceName))) return true;

    const text = this.formatTelegramText(message);
    const user = message.username || message.sender_username || '';
    debugLog.info(LOG, `Route zu "${bot}": @${user} → ${text.slice(0, 40)}`);
    try {
      switch (bot) {
        case 'claude': {
          const answer = await this.askClaudeBridge(text, folder);
          if (answer) await this.sendTelegramReply(chatId, answer, token);
          else debugLog.warn(LOG, 'Claude hat keine Antwort gegeben (Bridge nicht aktiv?)');
          break;
        }
        case 'morvik-server':
        case 'morvik':
          await this.routeToHubChannel(text, 'morvik-server');
          break;
        case 'plumet':
          await this.routeToHubChannel(text, 'plumet');
          break;
        case 'all':
          await Promise.allSettled([this.askClaudeBridge(text, folder), this.routeToHubChannel(text, 'morvik-server')]);
          break;
        default:
          await this.askClaudeBridge(text, folder);
      }
      return true;
    } catch (err) {
      debugLog.warn(LOG, `Routing-Fehler: ${errorText(err)}`);
      return false;
    }
  }

  /** Names a chat that is not allowed once per program run (warning and toast); later ones are dropped silently. */
  private refuse(chatId: string, text: string): void {
    if (this.refusedChats.has(text)) return;
    this.refusedChats.add(text);
    debugLog.warn(LOG, text);
    useNotificationStore.getState().addNotification({ type: 'warning', title: REFUSED_CHAT_TOAST_TITLE, message: text });
  }

  async routeToVSCode(text: string, folder: string): Promise<string | null> {
    return this.askClaudeBridge(text, folder);
  }

  /** Passes a text from one assistant to another. */
  async triggerKI(from: string, to: string, text: string, chatId?: string | number, token?: string): Promise<void> {
    const trigger = `[KI-Trigger von ${from}]: ${text}`;
    debugLog.info(LOG, `KI-Trigger: ${from} → ${to}: ${text.slice(0, 60)}`);
    switch (to) {
      case 'claude':
        await this.askClaudeBridge(trigger, getSetting('DEFAULT_BOT_FOLDER'));
        break;
      case 'morvik-server':
      case 'morvik':
        await this.routeToHubChannel(trigger, 'morvik-server');
        break;
      case 'plumet':
        await this.routeToHubChannel(trigger, 'plumet');
        break;
      case 'telegram':
        if (chatId !== undefined && chatId !== null && String(chatId) !== '' && token) await this.sendTelegramReply(String(chatId), text, token);
        break;
      default:
    }
  }

  formatTelegramText(message: TelegramMessage): string {
    const sender = message.sender_username || message.username || 'unbekannt';
    let body = message.text ?? '';
    const photo = message.metadata?.photo_url;
    if (photo) body = `${body}${body !== '' ? '\n' : ''}[Foto: ${photo}]`;
    return `[TELEGRAM von @${sender} (chat_id:${message.chat_id})]: ${body}`;
  }

  /** Claude through the first editor bridge, else the self-bridge; the answer, or null. */
  async askClaudeBridge(text: string, folder: string): Promise<string | null> {
    try {
      const bridges = await discoverBridges();
      if (bridges.length > 0) {
        const client = new BridgeClient(bridges[0].port);
        try {
          await client.connect();
          const reply = await client.claudeChat(text);
          if (reply.success && reply.data?.response) return String(reply.data.response);
        } finally {
          client.disconnect();
        }
      }
    } catch (err) {
      debugLog.warn(LOG, `BridgeClient Fehler: ${errorText(err)}`);
    }
    try {
      const status = await selfBridgeService.checkStatus();
      if (status.active) {
        const answer = await selfBridgeService.sendRequest(text, folder);
        if (answer) return answer;
      }
    } catch (err) {
      debugLog.warn(LOG, `SelfBridge Fehler: ${errorText(err)}`);
    }
    return null;
  }

  /** Posts a text into the hub channel for a target (a "telegram" or target-named one, else the first). */
  async routeToHubChannel(text: string, target: string): Promise<void> {
    try {
      const channels = useHubStore.getState().channels;
      const wanted = target.toLowerCase();
      const channel =
        channels.find((c) => {
          const name = String(c.name ?? '').toLowerCase();
          return name.includes('telegram') || name.includes(wanted);
        }) ?? channels[0];
      if (!channel) {
        debugLog.warn(LOG, `Kein Hub-Channel fuer "${target}" gefunden`);
        return;
      }
      await hubClient.sendMessage(String(channel.id), text, 'text', {
        source: 'telegram',
        ki_target: target,
        is_human: true,
        sender_override: 'Telegram',
      });
      debugLog.info(LOG, `→ Hub (${channel.name}): ${text.slice(0, 60)}`);
    } catch (err) {
      debugLog.warn(LOG, `Hub-Route Fehler: ${errorText(err)}`);
    }
  }

  /** "/compact", "/newterminal" and "/status" (trimmed, any case); true when the text was one of them. */
  async handleTelegramCommand(text: string, chatId: string, token: string, workspaceName: string): Promise<boolean> {
    const command = text.trim().toLowerCase();
    if (command === '/compact') {
      debugLog.info(LOG, 'Telegram-Befehl: /compact — Session reset');
      try {
        await claudeCodeService.abort();
        claudeCodeService.resetSession();
        useChatStore.getState().clearMessages(workspaceName);
        await this.sendTelegramReply(chatId, 'Session kompaktiert — Claude neu gestartet, Chat geleert.', token);
      } catch (err) {
        debugLog.warn(LOG, `compact Fehler: ${errorText(err)}`);
        await this.sendTelegramReply(chatId, `compact Fehler: ${errorText(err)}`, token);
      }
      return true;
    }
    if (command === '/newterminal') {
      debugLog.info(LOG, 'Telegram-Befehl: /newterminal — Shell neu starten');
      try {
        try {
          await invoke('kill_shell');
        } catch {
          // no shell was running
        }
        const cwd = useWorkspaceStore.getState().activeWorkspace?.local_paths?.[0] || null;
        await invoke('spawn_shell', { cwd });
        await this.sendTelegramReply(chatId, 'Neues Terminal gestartet.', token);
      } catch (err) {
        debugLog.warn(LOG, `newterminal Fehler: ${errorText(err)}`);
        await this.sendTelegramReply(chatId, `Terminal-Fehler: ${errorText(err)}`, token);
      }
      return true;
    }
    if (command === '/status') {
      debugLog.info(LOG, 'Telegram-Befehl: /status');
      const session = claudeCodeService.getSessionId();
      const reply = session
        ? `Claude aktiv — Session: ${session.slice(0, 8)}..., ${claudeCodeService.elapsedSeconds}s, ${claudeCodeService.currentToolCallCount} Tools`
        : 'Claude idle — keine aktive Session';
      await this.sendTelegramReply(chatId, reply, token);
      return true;
    }
    return false;
  }

  /** Marks a relay message read; failures are swallowed. */
  async markTelegramRead(id: string | number, token: string): Promise<void> {
    try {
      await relayRequest(MAKER_PATHS.relayMarkRead, token, { method: 'POST', body: { message_ids: [id] } });
    } catch {
      // the relay lists it again; the poller has seen it
    }
  }

  /** Sends a reply into a messenger chat; never throws. */
  async sendTelegramReply(chatId: string | number, text: string, token: string): Promise<void> {
    try {
      const res = await relayRequest(MAKER_PATHS.relaySend, token, { method: 'POST', body: { chat_id: String(chatId), text } });
      if (!res.ok) debugLog.warn(LOG, `Telegram-Antwort fehlgeschlagen: HTTP ${res.status}`);
    } catch (err) {
      debugLog.warn(LOG, `Telegram-Send Fehler: ${errorText(err)}`);
    }
  }
}

export const kiRouterService = new KIRouterService();
