// The messenger responder: the user's phone writes to this desktop through hub
// channels (one general channel and one per workspace). Every few seconds the
// responder reads them, has the Claude Code command-line tool carry out the
// newest message a person wrote, in the workspace's folder, and posts a short
// answer back. It creates the missing workspace channels itself.
//
// Each run has shell and write rights in the workspace folder, so a message is
// carried out only when it says it was written by a person and the hub names a
// trusted person (HUB_TRUSTED_SENDERS) as its sender. Messages from this
// desktop (the user's own hub view, the messenger router's forwards) are left
// to the hub store, and the store leaves the channels named here to us: one
// message, one answer. A channel's history is marked seen when it becomes a
// target, so nothing written before is carried out later. What goes back into
// the hub passes the hub redaction first.
import { getClock, type Clock, type TimerId } from '../../base/clock';
import { heartService } from '../../ai/heartService';
import { invoke } from '../../platform';
import { getSetting } from '../../platform/settings';
import { debugLog } from '../../services/logger';
import { hubClient, type HubMessage } from '../../services/hub/hubClient';
import {
  isFromDesktop,
  isTrustedHubSender,
  setMessengerChannels,
  toastUntrustedSender,
} from '../../services/hub/hubStore';
import { useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import { redactForHub } from './hubRedact';

export const TICK_MS = 4_000;
export const CHANNEL_SYNC_MS = 60_000;
export const MESSAGES_PER_READ = 15;
export const SEEN_AT_START = 50;
export const MAX_REPLY_CHARS = 8_000;

/** The tool rights of every run. */
export const MESSENGER_ALLOWED_TOOLS =
  'Bash(*),Read(*),Write(*),Edit(*),Glob(*),Grep(*),WebFetch(*),WebSearch(*),mcp__morvik__schedule_task,mcp__morvik__vault_get,mcp__morvik__memory_search';

export const LOG_CATEGORY = 'Messenger';
export const GENERAL_TARGET_NAME = 'Morvik Desktop';
export const PROJECT_CHANNEL_DESCRIPTION = 'Morvik Projekt';
export const PROGRESS_TEXT = 'Morvik Desktop arbeitet...';
export const NO_ANSWER_TEXT = '(keine Antwort erhalten)';
export const APOLOGY_TEXT = 'Da ist etwas schiefgelaufen - bitte nochmal senden.';

const REPLY_RULE =
  ' Antworte dem Nutzer aufs HANDY SEHR KURZ (max 2-3 Saetze): nur WAS du gemacht hast + das Ergebnis. KEINE langen Logs, KEINE Code-Bloecke, keine Schritt-fuer-Schritt-Ausgabe. Wenn der Nutzer "mehr" oder "Details" schreibt, dann ausfuehrlicher.';

/** One channel the responder serves; `dir` is the folder the runs work in, or empty. */
export interface MessengerTarget {
  channelId: string;
  name: string;
  dir: string;
}

/** The system prompt of a run for this target. */
export function messengerSystemPrompt(target: MessengerTarget, legalRefPath: string): string {
  if (target.dir === '') return `Du bist Morvik Desktop und antwortest dem Nutzer ueber den Morvik Messenger (Handy).${REPLY_RULE}`;
  return (
    `Du bist Morvik Desktop und arbeitest am Projekt "${target.name}" im Ordner ${target.dir}. ` +
    'Fuehre die Aufgabe DORT aus (Dateien/Befehle in diesem Projekt).' +
    ' Nur wenn das Projekt online geht / fuer andere zugaenglich ist (sonst ignorieren): pruefe EU-Recht anhand der Datei ' +
    `"${legalRefPath}" (dort nachschlagen) und bau das Noetige gleich mit.` +
    REPLY_RULE
  );
}

const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));
const hasId = (m: HubMessage) => m !== null && typeof m === 'object' && m.id !== undefined && m.id !== null && m.id !== '';

/** The messages oldest first, whichever order the hub answered in. */
function oldestFirst(list: HubMessage[]): HubMessage[] {
  const first = Date.parse(String(list[0]?.created_at ?? ''));
  const last = Date.parse(String(list[list.length - 1]?.created_at ?? ''));
  return first > last ? [...list].reverse() : list;
}

export interface MessengerResponderOptions {
  /** The clock of the timers; default the app's clock at `start`. */
  clock?: Clock;
}

export class MessengerResponder {
  /** Ids (as text) of the messages already looked at. */
  seen = new Set<string>();
  busy = false;
  started = false;
  /** The workspace targets. */
  projects: MessengerTarget[] = [];
  timer: TimerId | null = null;
  syncingChannels = false;
  /** The channel sync's timer. */
  syncTimer: TimerId | null = null;
  /** Channels whose history has been marked seen. */
  private marked = new Set<string>();
  private readonly clockOption: Clock | undefined;

  constructor(options: MessengerResponderOptions = {}) {
    this.clockOption = options.clock;
  }

  async start(): Promise<void> {
    if (this.started) return;
    this.started = true;
    await this.syncProjectChannels();
    for (const target of this.allTargets()) await this.markHistorySeen(target);
    const clock = this.clockOption ?? getClock();
    this.timer = clock.setInterval(() => void this.tick(), TICK_MS);
    this.syncTimer = clock.setInterval(() => void this.syncProjectChannels(), CHANNEL_SYNC_MS);
    debugLog.info(LOG_CATEGORY, `Gestartet - ${this.projects.length} Projekt-Kanaele + allgemein`);
  }

  /** The general channel (while its setting names one), then the workspace channels. */
  allTargets(): MessengerTarget[] {
    const general = getSetting('GENERAL_MESSENGER_CHANNEL_ID').trim();
    const first: MessengerTarget[] = general === '' ? [] : [{ channelId: general, name: GENERAL_TARGET_NAME, dir: '' }];
    return [...first, ...this.projects];
  }

  async syncProjectChannels(): Promise<void> {
    if (this.syncingChannels) return;
    this.syncingChannels = true;
    try {
      await this.syncOnce();
    } catch (err) {
      debugLog.warn(LOG_CATEGORY, `syncProjectChannels Fehler: ${errorText(err)}`);
    } finally {
      this.syncingChannels = false;
    }
    if (!this.started) return;
    // Named before any message of a new target is read, so the hub store never answers there.
    setMessengerChannels(this.allTargets().map((t) => t.channelId));
    for (const target of this.allTargets()) await this.markHistorySeen(target);
  }

  private async syncOnce(): Promise<void> {
    const workspaces = useWorkspaceStore.getState().workspaces;
    if (workspaces.length === 0) return;
    let channels;
    try {
      channels = await hubClient.getChannels();
    } catch (err) {
      debugLog.warn(LOG_CATEGORY, `Kanal-Liste nicht abrufbar - ueberspringe Sync (verhindert Duplikate): ${errorText(err)}`);
      return;
    }
    const byName = new Map<string, string>();
    for (const channel of channels) {
      const name = typeof channel.name === 'string' ? channel.name.toLowerCase() : '';
      if (name !== '' && !byName.has(name)) byName.set(name, String(channel.id));
    }
    const targets: MessengerTarget[] = [];
    for (const workspace of workspaces) {
      const lower = workspace.name.toLowerCase();
      let channelId = byName.get(lower);
      if (channelId === undefined) {
        try {
          const created = await hubClient.createChannel(workspace.name, PROJECT_CHANNEL_DESCRIPTION, 'group', undefined, 'direct');
          channelId = String(created.id);
          byName.set(lower, channelId);
        } catch (err) {
          debugLog.warn(LOG_CATEGORY, `Kanal fuer "${workspace.name}" konnte nicht angelegt werden: ${errorText(err)}`);
          continue;
        }
      }
      targets.push({ channelId, name: workspace.name, dir: workspace.local_paths?.[0] ?? '' });
    }
    this.projects = targets;
  }

  /** Marks a target's newest messages seen the first time it is served; false while that read fails. */
  private async markHistorySeen(target: MessengerTarget): Promise<boolean> {
    if (this.marked.has(target.channelId)) return true;
    try {
      const history = await hubClient.getMessages(target.channelId, SEEN_AT_START);
      for (const message of history) if (hasId(message)) this.seen.add(String(message.id));
      this.marked.add(target.channelId);
      return true;
    } catch {
      return false;
    }
  }

  /** Written by a person, as the message's metadata says. */
  isHuman(message: HubMessage): boolean {
    const meta = message.metadata ?? {};
    if (meta.system_notice || meta.auto_reply || meta.source === 'messenger' || meta.source === 'mobile-bridge') return false;
    return meta.is_human === true || meta.source === 'mobile';
  }

  /** Carried out here: a person's message, not from this desktop, from a trusted hub sender. */
  private carriedOut(message: HubMessage): boolean {
    if (!this.isHuman(message) || isFromDesktop(message)) return false;
    if (isTrustedHubSender(message)) return true;
    if (message.sender_is_agent === false) toastUntrustedSender(typeof message.sender_name === 'string' ? message.sender_name : '');
    return false;
  }

  /** At most one answer per tick: the first target that has something to carry out. */
  async tick(): Promise<void> {
    if (this.busy) return;
    for (const target of this.allTargets()) {
      if (await this.handleChannel(target)) return;
    }
  }

  async handleChannel(target: MessengerTarget): Promise<boolean> {
    // A target whose history could not be marked yet gets that first, and answers nothing old.
    if (!this.marked.has(target.channelId)) {
      await this.markHistorySeen(target);
      return false;
    }
    let messages: HubMessage[];
    try {
      messages = (await hubClient.getMessages(target.channelId, MESSAGES_PER_READ)).filter(hasId);
    } catch {
      return false;
    }
    // Another answer began while this read was under way: the messages stay new for a later tick.
    if (this.busy) return false;
    const fresh = oldestFirst(messages).filter((m) => !this.seen.has(String(m.id)));
    for (const message of fresh) this.seen.add(String(message.id));
    const wanted = fresh.filter((m) => this.carriedOut(m));
    if (wanted.length === 0) return false;

    this.busy = true;
    try {
      const text = String(wanted[wanted.length - 1].content ?? '').trim();
      await this.postProgress(target.channelId, PROGRESS_TEXT);
      try {
        debugLog.info(LOG_CATEGORY, `[${target.name}] ${text.slice(0, 50)}`);
        const systemPrompt = messengerSystemPrompt(target, heartService.getLegalRefPath());
        const answer = await invoke('run_claude_print', {
          prompt: text,
          systemPrompt,
          model: null,
          cwd: target.dir === '' ? null : target.dir,
          allowedTools: MESSENGER_ALLOWED_TOOLS,
        });
        const reply = (answer ?? '').trim();
        await this.postReply(target.channelId, reply === '' ? NO_ANSWER_TEXT : reply);
        debugLog.info(LOG_CATEGORY, `[${target.name}] Antwort gesendet (${reply.length} Zeichen)`);
      } catch (err) {
        debugLog.warn(LOG_CATEGORY, `[${target.name}] Fehler: ${errorText(err)}`);
        try {
          await this.postReply(target.channelId, APOLOGY_TEXT);
        } catch (postErr) {
          // The apology is tried once; the next message is answered as usual.
          debugLog.warn(LOG_CATEGORY, `[${target.name}] Fehler: ${errorText(postErr)}`);
        }
      }
    } finally {
      this.busy = false;
    }
    return true;
  }

  /** A progress notice; its failure is swallowed. */
  async postProgress(channelId: string, text: string): Promise<void> {
    try {
      await hubClient.sendMessage(channelId, text, 'text', {
        auto_reply: true,
        source_device: 'desktop',
        source: 'messenger',
        progress: true,
      });
    } catch {
      // the reply follows anyway
    }
  }

  /** The reply, without secrets and at most 8,000 characters; its failure goes to the caller. */
  async postReply(channelId: string, text: string): Promise<void> {
    await hubClient.sendMessage(channelId, redactForHub(text).slice(0, MAX_REPLY_CHARS), 'text', {
      auto_reply: true,
      source_device: 'desktop',
      source: 'messenger',
    });
  }
}

/** The one responder of the program; the start-up check starts it. */
export const messengerResponder = new MessengerResponder();
