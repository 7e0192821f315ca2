// Chat commands (commit, fix, test, run, bridge, plan, build) and @-routing,
// recognised before a message is sent, in this order; the first match wins.
import { claudeCodeService } from '../../ai/claudeCodeService';
import { editorContextProvider } from '../../ai/editorContextProvider';
import type { ProviderConnection } from '../../ai/providers';
import { getClock } from '../../base/clock';
import { randomUuid } from '../../services/notifications';
import { MAKER_PATHS, makerRequest } from '../../services/makerServer';
import { getSetting } from '../../platform/settings';
import type { WorkspaceConfig } from '../../base/workspaceTypes';
import { useChatPanelStore } from '../../services/chat/chatPanelStore';
import { chatServices } from './chatServices';
import { messagesOf, useChatStore } from '../../services/chat/chatStore';
import type { ChatMessageData } from '../../base/chatTypes';

/** What a message is sent with: its workspace, the connection and the system prompt. */
export interface SendContext {
  workspace: WorkspaceConfig;
  connection: ProviderConnection;
  systemPrompt: string | null;
}

export interface ChatCommandRoutes {
  context(workspace: WorkspaceConfig): SendContext | null;
  sendViaClaudeCli(ctx: SendContext, prompt: string, assistantId: string, earlier: ChatMessageData[]): void;
  sendViaApiFallback(ctx: SendContext, assistantId: string, earlier: ChatMessageData[], sent: ChatMessageData): void;
  sendViaAgentLoop(ctx: SendContext, prompt: string, assistantId: string, earlier: ChatMessageData[], sent: ChatMessageData): void;
  notConfiguredText(providerId: string): string;
}

export interface ChatCommandContext {
  workspace: WorkspaceConfig;
  text: string;
  routes: ChatCommandRoutes;
}

export const PLAN_PROMPT_EVENT = 'morvik:plan-prompt';
export const TRIGGER_TIMEOUT_MS = 5_000;

export const RUN_HELP =
  '\n\nVersuche z.B.:\n- /run oeffne Excel\n- /run bearbeite views.py am Server\n- /run erstelle Task fuer APK';

const AT_ROUTE = /^@(server|morvik|plumet)\s*([\s\S]*)$/i;
const AT_TARGETS: Record<string, string> = { server: 'zavorazirevizivi', morvik: 'zavorazirevizivi', plumet: 'plumet' };

const chat = () => useChatStore.getState();
const now = () => getClock().now();
const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

function message(role: ChatMessageData['role'], content: string): ChatMessageData {
  return { id: randomUuid(), role, content, timestamp: now() };
}

function pathOf(workspace: WorkspaceConfig): string {
  return workspace.local_paths?.[0] ?? '';
}

export type ChatCommandKind = 'commit' | 'fix' | 'test' | 'run' | 'bridge' | 'plan' | 'build' | 'at';

/** Which command a text is, or null for a plain message. */
export function recogniseCommand(text: string): ChatCommandKind | null {
  const lower = text.toLowerCase();
  if (lower === 'commit' || lower === '/commit') return 'commit';
  if (lower === 'fix' || lower === '/fix') return 'fix';
  if (lower === '/test' || lower.startsWith('/test ')) return 'test';
  if (text.startsWith('/run ')) return 'run';
  if (text === '/bridge' || text.startsWith('/bridge ')) return 'bridge';
  if (text === '/plan' || text.startsWith('/plan ')) return 'plan';
  if (text === '/build' || text.startsWith('/build ')) return 'build';
  if (AT_ROUTE.test(text)) return 'at';
  return null;
}

export function commitPrompt(name: string, path: string): string {
  return [
    `Bitte committe alle Aenderungen im Projekt ${name} (${path}).`,
    '',
    "1. Fuehre 'git status' aus um die Aenderungen zu sehen",
    "2. Fuehre 'git add .' aus",
    '3. Generiere eine passende Commit-Message basierend auf den Aenderungen',
    `4. Fuehre 'git commit -m "message"' aus`,
    '5. Zeige das Ergebnis',
  ].join('\n');
}

export async function fixPrompt(name: string, path: string): Promise<string> {
  const { useActivityStore } = await import('../../services/chat/activityStore');
  const errors = useActivityStore.getState().diagnostics.filter((d) => d.severity === 'Error');
  const block =
    errors.length === 0
      ? ''
      : `\n\nAktuelle Build-Fehler (${errors.length}):\n` +
        errors
          .slice(0, 10)
          .map((e) => `${e.file}:${e.line} — ${e.message}`)
          .join('\n');
  const prompt =
    `Bitte fixe die folgenden Build-Fehler im Projekt ${name} (Pfad: ${path}).` +
    block +
    '\n\nAnalysiere die Fehler, oeffne die betroffenen Dateien, und behebe die Probleme. Fuehre danach den Build erneut aus um zu pruefen ob die Fehler behoben sind.';
  let editor = '';
  try {
    editor = editorContextProvider.formatContextPrompt(editorContextProvider.getContext());
  } catch {
    editor = '';
  }
  return editor ? `${editor}\n\n---\n\n${prompt}` : prompt;
}

export function testPrompt(text: string, name: string, path: string): string {
  const target = text.slice(5).trim();
  if (target) {
    return `Fuehre die Tests aus fuer: ${target}\nProjekt: ${path}\n\nNutze run_command um die passenden Test-Befehle auszufuehren (pytest, npm test, cargo test, etc.) und berichte die Ergebnisse.`;
  }
  return `Fuehre alle Tests im Projekt ${name} (${path}) aus.\n\nErkenne automatisch welches Test-Framework verwendet wird (pytest, jest, vitest, cargo test, etc.), fuehre die Tests aus, und berichte die Ergebnisse uebersichtlich.`;
}

export const PLAN_HELP_PROMPT =
  'Erkläre kurz was /plan macht und gib ein Beispiel:\n/plan Erstelle eine REST API mit FastAPI und PostgreSQL für ein Task-Management System';

export function planPrompt(task: string, name: string, folder: string): string {
  if (!task) return PLAN_HELP_PROMPT;
  return [
    'Du bist ein autonomer KI-Programmierer. Erstelle einen strukturierten Entwicklungsplan für folgende Aufgabe:',
    '',
    `**Aufgabe:** ${task}`,
    '',
    'Gliedere deinen Plan in diese Abschnitte:',
    '1. **Analyse**: Was soll gebaut werden? Welche Teile sind bereits vorhanden?',
    '2. **Requirements**: Was brauchst du selbst vs. was braucht der User (Credentials, Accounts, Entscheidungen)?',
    '3. **Security**: Welche Sicherheitsaspekte müssen berücksichtigt werden?',
    '4. **Schritte**: Nummerierte Schritt-für-Schritt-Liste mit Abhängigkeiten',
    '5. **Tests**: Wie wird jeder Schritt verifiziert?',
    '6. **Risiken**: Was könnte schiefgehen?',
    '',
    'Antworte auf Deutsch. Stelle am Ende 1-3 konkrete Rückfragen wenn du noch Infos brauchst, sonst beginne direkt.',
    '',
    `Aktueller Workspace: ${name}`,
    `Projekt-Pfad: ${folder}`,
  ].join('\n');
}

// commit, fix and test: a run on the work route of the primary provider.
async function workRoute(c: ChatCommandContext, prompt: string): Promise<void> {
  const ws = c.workspace.name;
  const earlier = messagesOf(ws).slice(0, -1);
  const ctx = c.routes.context(c.workspace);
  const primary = c.workspace.ki?.primary ?? '';
  if (!ctx) {
    chat().addMessage(ws, { ...message('assistant', c.routes.notConfiguredText(primary)), provider: primary });
    return;
  }
  chat().setStreaming(true);
  const assistantId = randomUuid();
  const sent = message('user', prompt);
  if (primary === 'claude' && ctx.connection.authMethod === 'vscode_bridge') {
    try {
      await chatServices().claudeCode.checkBinary();
    } catch {
      c.routes.sendViaApiFallback(ctx, assistantId, earlier, sent);
      return;
    }
    c.routes.sendViaClaudeCli(ctx, prompt, assistantId, earlier);
    return;
  }
  c.routes.sendViaAgentLoop(ctx, prompt, assistantId, earlier, sent);
}

async function runCommand(ws: string, text: string): Promise<void> {
  const request = text.slice('/run '.length).trim();
  const { intentRouter } = await import('./intentRouter');
  const command = await intentRouter.parseNaturalLanguage(request);
  if (!command) {
    chat().addMessage(ws, message('assistant', `Konnte den Befehl nicht erkennen: "${request}"${RUN_HELP}`));
    return;
  }
  const result = await intentRouter.execute(command);
  chat().addMessage(ws, message('assistant', result.success ? `Command ausgefuehrt: ${result.output}` : `Fehler: ${result.error}`));
}

async function bridgeCommand(c: ChatCommandContext): Promise<void> {
  const ws = c.workspace.name;
  const sub = c.text.slice('/bridge'.length).trim();
  const { selfBridgeService } = await import('../../ai/selfBridgeService');
  if (sub === 'activate') {
    const session = claudeCodeService.getSessionId() ?? '';
    // never rejects: a failure comes back as {ok: false, error}
    const answer = await selfBridgeService.activate(session);
    if (answer.ok) {
      const shown = session ? session.slice(0, 12) : '(noch keine — sende zuerst eine Nachricht an Claude)';
      const lines = [
        'Bridge aktiviert!',
        '',
        '- Stop-Hook in ~/.claude/settings.json eingetragen',
        '- Watcher-Script: ~/.morvik/bridge-watcher.js',
        `- Session: ${shown}`,
        '',
        'Ab jetzt antwortet diese Session auf Morvik Desktop Anfragen automatisch.',
      ];
      chat().addMessage(ws, message('system', lines.join('\n')));
    } else {
      chat().addMessage(ws, message('system', `Bridge-Aktivierung fehlgeschlagen: ${answer.error}`));
    }
    return;
  }
  if (sub === 'status' || sub === '') {
    const status = (await selfBridgeService.checkStatus()) as { active: boolean; sessionId?: string | null };
    const state = status.active
      ? `AKTIV (Session: ${status.sessionId ? status.sessionId.slice(0, 8) : 'unbekannt'})`
      : 'INAKTIV — /bridge activate zum Einrichten';
    chat().addMessage(ws, message('system', `Self-Bridge Status: ${state}\n\n${selfBridgeService.getSetupInstructions()}`));
    return;
  }
  if (sub.startsWith('send ')) {
    const request = sub.slice('send '.length).trim();
    const folder = pathOf(c.workspace) || getSetting('DEFAULT_BRIDGE_FOLDER');
    chat().setStreaming(true);
    try {
      const answer = await selfBridgeService.sendRequest(request, folder);
      chat().setStreaming(false);
      chat().addMessage(ws, message('assistant', answer));
    } catch (err) {
      chat().setStreaming(false);
      chat().addMessage(ws, message('system', `Bridge Fehler: ${errorText(err)}`));
    }
  }
}

async function atRoute(ws: string, text: string): Promise<void> {
  const match = AT_ROUTE.exec(text);
  if (!match) return;
  const keyword = match[1].toLowerCase();
  const body = { target: AT_TARGETS[keyword], message: match[2].trim() || text, source: 'morvik-desktop' };
  const abort = new AbortController();
  const clock = getClock();
  const timer = clock.setTimeout(() => abort.abort(), TRIGGER_TIMEOUT_MS);
  try {
    const res = await makerRequest(MAKER_PATHS.communicationTrigger, {
      method: 'POST',
      auth: { kind: 'agent', token: getSetting('COMMUNICATION_AGENT_TOKEN') },
      body,
      signal: abort.signal,
    });
    chat().addMessage(
      ws,
      message(
        'system',
        res.ok ? `→ Nachricht an @${keyword} gesendet. Antwort kommt per Hub.` : `→ Trigger an @${keyword} fehlgeschlagen (${res.status})`,
      ),
    );
  } catch (err) {
    chat().addMessage(ws, message('system', `→ Trigger an @${keyword} fehlgeschlagen: ${errorText(err)}`));
  } finally {
    clock.clearTimeout(timer);
  }
}

/** True when the text was a command and has been handled. */
export async function tryChatCommand(c: ChatCommandContext): Promise<boolean> {
  const kind = recogniseCommand(c.text);
  if (!kind) return false;
  const ws = c.workspace.name;
  const name = c.workspace.name;
  const path = pathOf(c.workspace);
  const panel = useChatPanelStore.getState();
  panel.setInput('');
  const addUser = (content: string) => chat().addMessage(ws, message('user', content));

  switch (kind) {
    case 'commit':
      addUser('commit');
      await workRoute(c, commitPrompt(name, path));
      break;
    case 'fix':
      addUser('fix');
      await workRoute(c, await fixPrompt(name, path));
      break;
    case 'test':
      addUser(c.text);
      await workRoute(c, testPrompt(c.text, name, path));
      break;
    case 'run':
      addUser(c.text);
      try {
        await runCommand(ws, c.text);
      } catch (err) {
        console.error('[ChatPanel] /run fehlgeschlagen:', err);
      }
      break;
    case 'bridge':
      addUser(c.text);
      await bridgeCommand(c);
      break;
    case 'plan': {
      addUser(c.text);
      const task = c.text.slice('/plan'.length).trim();
      const folder = path || getSetting('DEFAULT_PLAN_FOLDER');
      chat().addMessage(ws, message('system', '📋 Plan wird erstellt...'));
      window.dispatchEvent(new CustomEvent(PLAN_PROMPT_EVENT, { detail: { prompt: planPrompt(task, name, folder), workspaceName: name } }));
      break;
    }
    case 'build': {
      const task = c.text.slice('/build'.length).trim();
      if (task) addUser(c.text);
      panel.setBuildTask(task);
      break;
    }
    case 'at':
      addUser(c.text);
      await atRoute(ws, c.text);
      break;
  }
  return true;
}
