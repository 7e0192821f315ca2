// The self-bridge: asks the user's interactive Claude Code session to answer a
// prompt in that session's context, through files in the bridge folder. The
// application writes request.json and polls for response.json; the bridge
// watcher (./bridgeWatcherScript), installed as Claude Code's "Stop" hook by
// `activate`, takes the request after the session's next answer, resumes the
// session in print mode and writes the response.
//
// Folder and deletion lines run through `execute_command`, their outcomes
// ignored; every path in them is one quoted argument. The module exports the
// one service instance (and the types of its records).
import { getClock, type TimerId } from '../base/clock';
import { debugLog, isMissingFileError } from '../services/logger';
import { invoke } from '../platform';
import { privateFolderLine, removeFileLine } from '../platform/commandLines';
import { getSetting, loadSettings } from '../platform/settings';
import { BRIDGE_WATCHER_SCRIPT } from './bridgeWatcherScript';
import {
  POLL_INTERVAL_MS,
  REQUEST_FILE,
  RESPONSE_FILE,
  RESPONSE_TIMEOUT_MS,
  SELF_BRIDGE_SOURCE,
  SELF_BRIDGE_VERSION,
  SESSION_ID_FILE,
  STATUS_FILE,
  STATUS_STALE_MS,
  type SelfBridgeActivation,
  type SelfBridgeRequest,
  type SelfBridgeResponse,
  type SelfBridgeStatus,
} from './selfBridgeRecords';

export type { SelfBridgeActivation, SelfBridgeRequest, SelfBridgeResponse, SelfBridgeStatus } from './selfBridgeRecords';

const LOG = 'self-bridge';
const COMMAND_TIMEOUT_MS = 3000;

const TIMEOUT_TEXT = [
  `Self-Bridge Timeout nach ${RESPONSE_TIMEOUT_MS / 60_000} Minuten.`,
  '',
  'Claude Code Session nicht erreichbar oder hat nicht geantwortet.',
  'Stelle sicher dass die Bridge aktiv ist:',
  '  1. Oeffne VS Code mit dieser Claude Code Session',
  '  2. Fuehre aus: /loop 3s check self-bridge',
  '     oder aktiviere den Auto-Watcher in Claude Code Settings',
].join('\n');

const CANCELLED_TEXT = 'Self-Bridge Anfrage abgebrochen.';

/** Characters that still act inside the double quotes of the hook's shell command. */
const SHELL_ACTIVE_IN_QUOTES = /[$`"\\]/;

interface BridgePaths {
  dir: string;
  request: string;
  response: string;
  status: string;
  sessionFile: string;
  watcher: string;
  settings: string;
}

function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function pathsNow(): BridgePaths {
  const dir = getSetting('SELF_BRIDGE_DIR');
  return {
    dir,
    request: `${dir}/${REQUEST_FILE}`,
    response: `${dir}/${RESPONSE_FILE}`,
    status: `${dir}/${STATUS_FILE}`,
    sessionFile: `${dir}/${SESSION_ID_FILE}`,
    watcher: getSetting('BRIDGE_WATCHER_PATH'),
    settings: getSetting('CLAUDE_SETTINGS_FILE'),
  };
}

/** The paths once the settings know the home folder; a path that is still not absolute is refused. */
async function bridgePaths(): Promise<BridgePaths> {
  await loadSettings();
  const paths = pathsNow();
  for (const p of [paths.dir, paths.watcher, paths.settings]) {
    if (!p.startsWith('/')) throw new Error(`Self-Bridge: kein absoluter Pfad (Home-Ordner unbekannt?): ${p}`);
  }
  return paths;
}

/** Runs a folder or deletion line; its outcome does not matter. */
async function runIgnored(command: string): Promise<void> {
  try {
    await invoke('execute_command', { command, cwd: null, timeoutMs: COMMAND_TIMEOUT_MS });
  } catch {
    // ignored: the next step tells whether it mattered
  }
}

/** A missing or unreadable file reads as empty text. */
async function readOrEmpty(path: string): Promise<string> {
  try {
    return await invoke('read_file_content', { path });
  } catch {
    return '';
  }
}

async function writeText(path: string, content: string): Promise<void> {
  try {
    await invoke('write_file_content', { path, content });
  } catch (err) {
    throw new Error(errorText(err));
  }
}

/** The hook entry that runs the watcher. */
function hookEntry(watcherPath: string): Record<string, unknown> {
  return { matcher: '', hooks: [{ type: 'command', command: `node "${watcherPath}"` }] };
}

/** Claude Code's user settings: an object; a missing file is the empty one, any other failure is refused. */
async function readClaudeSettings(file: string): Promise<Record<string, unknown>> {
  let text: string;
  try {
    text = await invoke('read_file_content', { path: file });
  } catch (err) {
    if (isMissingFileError(err)) return {};
    throw new Error(`${file} konnte nicht gelesen werden: ${errorText(err)}`);
  }
  let data: unknown;
  try {
    data = JSON.parse(text);
  } catch (err) {
    throw new Error(`${file} ist kein gueltiges JSON (${errorText(err)}); die Datei bleibt unveraendert`);
  }
  if (!isPlainObject(data)) throw new Error(`${file} hat ein unbekanntes Format; die Datei bleibt unveraendert`);
  return data;
}

/** The settings with the hook entry added after the existing "Stop" entries, or null when it is there already. */
function withHookEntry(settings: Record<string, unknown>, entry: Record<string, unknown>, file: string): Record<string, unknown> | null {
  const hooks = settings.hooks === undefined ? {} : settings.hooks;
  if (!isPlainObject(hooks)) throw new Error(`"hooks" in ${file} ist kein Objekt; die Datei bleibt unveraendert`);
  const stop = hooks.Stop === undefined ? [] : hooks.Stop;
  if (!Array.isArray(stop)) throw new Error(`"hooks.Stop" in ${file} ist keine Liste; die Datei bleibt unveraendert`);
  const text = JSON.stringify(entry);
  if (stop.some((e) => JSON.stringify(e) === text)) return null;
  return { ...settings, hooks: { ...hooks, Stop: [...stop, entry] } };
}

interface Poll {
  timer: TimerId;
  /** Ends the wait with a rejection (used by `cancel`). */
  abort(reason: Error): void;
}

class SelfBridgeService {
  /** The timer of the latest `waitForResponse`, or null. */
  pollingTimer: TimerId | null = null;
  private poll: Poll | null = null;
  /** Grows with every `cancel`. */
  private generation = 0;

  async sendRequest(prompt: string, workspacePath: string): Promise<string> {
    // A `cancel` while the request is being written ends this call too.
    const generation = this.generation;
    const cancelled = () => this.generation !== generation;
    const paths = await bridgePaths();
    const request: SelfBridgeRequest = {
      id: globalThis.crypto.randomUUID(),
      prompt,
      workspacePath,
      timestamp: getClock().now(),
      source: SELF_BRIDGE_SOURCE,
    };
    await runIgnored(privateFolderLine(paths.dir));
    await runIgnored(removeFileLine(paths.response));
    if (cancelled()) throw new Error(CANCELLED_TEXT);
    await writeText(paths.request, JSON.stringify(request, null, 2));
    if (cancelled()) {
      // the removal of `cancel` may have come before the request was written
      await runIgnored(removeFileLine(paths.request));
      throw new Error(CANCELLED_TEXT);
    }
    debugLog.info(LOG, `Request geschrieben: ${request.id.slice(0, 8)}`, { promptLength: prompt.length, workspacePath });
    return this.startPolling(request.id, paths.response);
  }

  /** Polls every 500 ms for the response to `id`; gives up after 3 minutes. */
  async waitForResponse(id: string): Promise<string> {
    const paths = await bridgePaths();
    return this.startPolling(id, paths.response);
  }

  private startPolling(id: string, responseFile: string): Promise<string> {
    const clock = getClock();
    const started = clock.now();
    return new Promise<string>((resolve, reject) => {
      let finished = false;
      let busy = false;
      const stop = (): void => {
        finished = true;
        clock.clearInterval(timer);
        if (this.poll?.timer === timer) {
          this.poll = null;
          this.pollingTimer = null;
        }
      };
      const tick = async (): Promise<void> => {
        if (clock.now() - started > RESPONSE_TIMEOUT_MS) {
          stop();
          reject(new Error(TIMEOUT_TEXT));
          return;
        }
        const text = await readOrEmpty(responseFile);
        if (finished || text.trim() === '') return;
        const response = JSON.parse(text) as SelfBridgeResponse;
        if (!isPlainObject(response) || response.id !== id) return;
        stop();
        await runIgnored(removeFileLine(responseFile));
        if (response.error) {
          reject(new Error(response.error));
          return;
        }
        debugLog.info(LOG, `Response empfangen in ${response.duration_ms}ms`);
        resolve(typeof response.content === 'string' ? response.content : '');
      };
      const timer = clock.setInterval(() => {
        if (finished || busy) return;
        busy = true;
        tick()
          .catch(() => undefined) // a failed tick (a half-written file) is tried again at the next one
          .finally(() => {
            busy = false;
          });
      }, POLL_INTERVAL_MS);
      this.poll = {
        timer,
        abort: (reason) => {
          if (finished) return;
          stop();
          reject(reason);
        },
      };
      this.pollingTimer = timer;
    });
  }

  /** Never rejects: anything unreadable reads as inactive. */
  async checkStatus(): Promise<SelfBridgeStatus> {
    const inactive = (): SelfBridgeStatus => ({ active: false, version: SELF_BRIDGE_VERSION });
    try {
      const paths = await bridgePaths();
      const text = await readOrEmpty(paths.status);
      if (text.trim() === '') return inactive();
      const status: unknown = JSON.parse(text);
      if (!isPlainObject(status)) return inactive();
      const lastSeen = typeof status.lastSeen === 'number' ? status.lastSeen : 0;
      if (getClock().now() - lastSeen > STATUS_STALE_MS) return { ...status, active: false } as SelfBridgeStatus;
      return status as unknown as SelfBridgeStatus;
    } catch {
      return inactive();
    }
  }

  /**
   * Records the session, marks the bridge active, writes the watcher and adds
   * its hook to Claude Code's user settings (once). Never rejects.
   */
  async activate(sessionId: string): Promise<SelfBridgeActivation> {
    try {
      const paths = await bridgePaths();
      if (SHELL_ACTIVE_IN_QUOTES.test(paths.watcher)) {
        throw new Error(`Der Pfad des Watcher-Scripts darf keines der Zeichen $ \` " \\ enthalten: ${paths.watcher}`);
      }
      await runIgnored(privateFolderLine(paths.dir));
      await writeText(paths.sessionFile, sessionId);
      const status: SelfBridgeStatus = { active: true, sessionId, lastSeen: getClock().now(), version: SELF_BRIDGE_VERSION };
      await writeText(paths.status, JSON.stringify(status, null, 2));
      await writeText(paths.watcher, BRIDGE_WATCHER_SCRIPT);
      const settings = await readClaudeSettings(paths.settings);
      const merged = withHookEntry(settings, hookEntry(paths.watcher), paths.settings);
      if (merged) await writeText(paths.settings, JSON.stringify(merged, null, 2));
      debugLog.info(LOG, `Bridge aktiviert mit Session: ${sessionId.slice(0, 8)}`);
      return { ok: true };
    } catch (err) {
      const message = errorText(err);
      debugLog.error(LOG, `Bridge-Aktivierung fehlgeschlagen: ${message}`);
      return { ok: false, error: message };
    }
  }

  /** Stops the latest poll (its wait rejects), ends requests still being written and deletes a pending request. */
  cancel(): void {
    this.generation += 1;
    this.poll?.abort(new Error(CANCELLED_TEXT));
    this.poll = null;
    this.pollingTimer = null;
    const request = pathsNow().request;
    if (request.startsWith('/')) void runIgnored(removeFileLine(request));
  }

  getSetupInstructions(): string {
    const paths = pathsNow();
    return [
      '# Self-Bridge — Automatisch konfiguriert',
      '',
      'Der Stop-Hook wurde in ~/.claude/settings.json eingetragen.',
      'Das Watcher-Script liegt unter ~/.morvik/bridge-watcher.js',
      '',
      '**Was passiert:**',
      'Nach jeder Claude Code Antwort prueft der Hook ob eine Morvik Desktop',
      'Anfrage vorliegt und beantwortet sie automatisch in derselben Session.',
      '',
      '**Bridge = ICH:** Gleiche Session-ID = gleicher Kontext = ich antworte.',
      '',
      '## Pfade',
      `- Request: ${paths.request}`,
      `- Response: ${paths.response}`,
      `- Status: ${paths.status}`,
      '',
    ].join('\n');
  }
}

/** The one self-bridge of the application. */
export const selfBridgeService = new SelfBridgeService();
