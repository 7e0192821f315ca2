// The direct-command router: parsing, the execute frame, the status and
// workspace texts, file commands through the real tool executor, server
// commands against a real sshd on 127.0.0.1, and quoting through the real
// execute_command.
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { startSshd, type TestSshd } from '../../../tests/support/sshd.mjs';
import { resetProviderStore, useProviderStore } from '../../ai/providerStore';
import { setTransport } from '../../platform';
import { resetSettingOverrides, setSettingOverrides } from '../../platform/settings';
import { startCommandHost, type CommandHost } from '../../platform/testing/commandHost';
import { MAX_OUTPUT_LINES, useProcessStore, type ProcessEntry } from '../../services/panels/processStore';
import { sshManager } from '../../services/panels/sshManager';
import { useSshStore } from '../../services/panels/sshStore';
import type { ServerConfig, WorkspaceConfig } from '../../base/workspaceTypes';
import { resetWorkspaceStore, useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import { resetActivityStore, useActivityStore } from '../../services/chat/activityStore';
import { IntentRouter, parseNaturalLanguage, type IntentCommand } from './intentRouter';

/** A process entry with the fields these tests do not look at filled in. */
function proc(p: Pick<ProcessEntry, 'id' | 'name' | 'status' | 'startedAt'> & Partial<ProcessEntry>): ProcessEntry {
  return { command: '', projectPath: '', output: [], maxOutputLines: MAX_OUTPUT_LINES, autoRestart: false, ...p };
}

const ws = (name: string, extra: Partial<WorkspaceConfig> = {}): WorkspaceConfig =>
  ({
    name,
    type: 'local',
    local_paths: [],
    servers: [],
    projects: [],
    ki: { primary: 'openai', provider_config: {} },
    telegram: { enabled: false },
    ...extra,
  }) as unknown as WorkspaceConfig;
const command = (intent: string, params: IntentCommand['params'] = {}, content = ''): IntentCommand => ({
  id: 'c1',
  intent,
  target: 'local',
  content,
  params,
  source_device: 'desktop',
});

beforeEach(() => {
  resetActivityStore();
  resetWorkspaceStore();
  resetProviderStore();
  useProcessStore.setState({ processes: [] });
  useSshStore.setState({ connections: {} });
});

describe('parseNaturalLanguage', () => {
  it.each([
    ['oeffne Excel mit bericht.xlsx', 'local_app', 'local', { app: 'excel' }],
    ['starte   vscode', 'local_app', 'local', { app: 'vscode' }],
    ['Brief schreiben', 'local_app', 'local', { app: 'word' }],
    ['mein password', 'local_app', 'local', { app: 'word' }],
    ['status am server', 'server_command', 'server', { command: 'status am server' }],
    ['bearbeite views.py am Server', 'server_edit', 'server', { file: 'views.py', instruction: 'bearbeite views.py am Server' }],
    ['aendere die Datei app/main.go auf dem Server', 'server_edit', 'server', { file: 'app/main.go', instruction: 'aendere die Datei app/main.go auf dem Server' }],
    ['editiere alles am server', 'server_edit', 'server', { file: '', instruction: 'editiere alles am server' }],
    ['erstelle Task fuer APK', 'apk_task', 'apk', { description: 'erstelle Task fuer APK' }],
    ['was läuft gerade', 'query_status', 'local', { query: 'overview' }],
    ['Status der Prozesse', 'query_status', 'local', { query: 'processes' }],
    ['welcher workspace und projekt', 'query_status', 'local', { query: 'projects' }],
    ['wechsle zu Workspace Webshop', 'workspace_control', 'local', { action: 'switch', workspace_name: 'webshop' }],
    ['switch to Blog', 'workspace_control', 'local', { action: 'switch', workspace_name: 'blog' }],
    ['zeig workspaces', 'workspace_control', 'local', { action: 'list' }],
  ])('%s', (text, intent, target, params) => {
    const c = parseNaturalLanguage(text);
    expect(c).toMatchObject({ intent, target, params, content: text, source_device: 'desktop' });
    expect(c?.id).toMatch(/^[0-9a-f-]{36}$/);
  });

  it.each([
    ['/build Notizen-App', 'Notizen-App'],
    ['/BUILD x', '/BUILD x'],
    ['baue ein Spiel', 'baue ein Spiel'],
  ])('%s is build_project with content %s', (text, content) => {
    expect(parseNaturalLanguage(text)).toMatchObject({ intent: 'build_project', content, params: {} });
  });

  it('a text matching no rule gives none', async () => {
    expect(parseNaturalLanguage('tanze Polka')).toBeNull();
    expect(await new IntentRouter().parseNaturalLanguage('tanze Polka')).toBeNull();
  });
});

describe('execute', () => {
  it('refuses a second command while one runs, without an activity entry', async () => {
    const router = new IntentRouter();
    const first = router.execute(command('query_status'));
    expect(router.isProcessing).toBe(true);
    expect(await router.execute(command('query_status'))).toEqual({ success: false, output: '', error: 'Ein Command wird bereits verarbeitet' });
    await first;
    expect(router.isProcessing).toBe(false);
    expect(useActivityStore.getState().entries).toHaveLength(2);
  });

  it.each(['SHUTDOWN -h now', 'bitte Drop Database x'])('blocks "%s" whatever the intent', async (content) => {
    const result = await new IntentRouter().execute(command('query_status', {}, content));
    expect(result).toEqual({ success: false, output: '', error: 'Command durch Heart-Modul blockiert' });
    expect(useActivityStore.getState().entries.map((e) => e.status)).toEqual(['active']);
  });

  it('an unknown intent fails and leaves an error entry', async () => {
    const result = await new IntentRouter().execute(command('tanzen'));
    expect(result).toEqual({ success: false, output: '', error: 'Unbekannter Intent: tanzen' });
    expect(useActivityStore.getState().entries.map((e) => [e.title, e.status, e.detail])).toEqual([
      ['Command: tanzen', 'error', 'Fehler: Unbekannter Intent: tanzen'],
      ['Command: tanzen', 'active', ''],
    ]);
  });

  it('a success leaves two entries, the first still active', async () => {
    await new IntentRouter().execute(command('build_project', {}, 'App'));
    expect(useActivityStore.getState().entries.map((e) => [e.type, e.title, e.status, e.detail])).toEqual([
      ['tool_call', 'Command: build_project', 'completed', 'Build-Pipeline gestartet: App'],
      ['tool_call', 'Command: build_project', 'active', 'App'],
    ]);
  });
});

describe('status and workspaces', () => {
  const router = new IntentRouter();

  it('query_status overview without errors has six lines', async () => {
    useWorkspaceStore.setState({ workspaces: [] });
    useWorkspaceStore.getState().setActiveWorkspace(
      ws('Shop', {
        type: 'remote',
        projects: [
          { id: 'a', name: 'api', location: { type: 'local', path: '/a' }, knowledge_generated: false },
          { id: 'b', name: 'web', location: { type: 'local', path: '/b' }, knowledge_generated: false },
        ],
        servers: [{ id: 's1', name: 'prod', host: 'h', user: 'u' } as ServerConfig, { id: 's2', name: 'test', host: 'h', user: 'u' } as ServerConfig],
        ki: { primary: 'claude', provider_config: {} },
      }),
    );
    useSshStore.setState({ connections: { s1: { serverId: 's1', serverName: 'prod', status: 'connected' } } });
    useProcessStore.setState({
      processes: [
        proc({ id: '1', name: 'vite', status: 'running', startedAt: 0, port: 5173 }),
        proc({ id: '2', name: 'worker', status: 'running', startedAt: 0 }),
        proc({ id: '3', name: 'alt', status: 'stopped', startedAt: 0 }),
      ],
    });
    useProviderStore.setState({
      connections: [
        { providerId: 'claude', authMethod: 'vscode_bridge', isConnected: true },
        { providerId: 'openai', authMethod: 'api_key', apiKey: 'k', isConnected: true },
        { providerId: 'ollama', authMethod: 'local', isConnected: true },
      ] as never,
    });
    const result = await router.execute(command('query_status', { query: 'Overview' }));
    expect(result.output.split('\n')).toEqual([
      '📂 Workspace: Shop (remote)',
      '📁 Projekte: api, web',
      '🖥 Server: prod',
      '⚡ Prozesse: vite:5173, worker',
      '🤖 KI: claude (claude, openai)',
      '✅ Keine Fehler',
    ]);
  });

  it('query_status with errors and warnings, and without a workspace', async () => {
    useActivityStore.setState({
      diagnostics: [
        { file: 'a', severity: 'Error', message: 'x' },
        { file: 'b', severity: 'Warning', message: 'y' },
        { file: 'c', severity: 'Warning', message: 'z' },
      ],
    });
    const lines = (await router.execute(command('query_status'))).output.split('\n');
    expect(lines[0]).toBe('📂 Workspace: Keiner aktiv (-)');
    expect(lines.slice(4)).toEqual(['🤖 KI: claude ()', '❌ Fehler: 1', '⚠️ Warnungen: 2']);
  });

  it.each([
    ['processes', [], 'Keine laufenden Prozesse.'],
    ['projects', [], 'Keine Projekte im Workspace.'],
    ['wetter', [], 'Unbekannte Abfrage: wetter'],
  ])('query_status %s', async (query, _p, text) => {
    expect(await router.execute(command('query_status', { query }))).toEqual({ success: true, output: text });
  });

  it('query_status processes lists every process', async () => {
    const started = new Date(2026, 11, 1, 9, 5, 7).getTime();
    useProcessStore.setState({
      processes: [
        proc({ id: '1', name: 'vite', status: 'running', startedAt: started, port: 5173 }),
        proc({ id: '2', name: 'alt', status: 'stopped', startedAt: started }),
      ],
    });
    const at = new Date(started).toLocaleTimeString();
    expect((await router.execute(command('query_status', { query: 'running' }))).output).toBe(
      `vite [running] Port:5173 seit ${at}\nalt [stopped] seit ${at}`,
    );
  });

  it('workspace list, switch and a name that matches none', async () => {
    const shop = ws('Webshop', { group: 'Kunden' });
    useWorkspaceStore.setState({ workspaces: [ws('Blog'), shop] });
    useWorkspaceStore.getState().setActiveWorkspace(useWorkspaceStore.getState().workspaces[0]);
    expect((await router.execute(command('workspace_control'))).output).toBe('▶ Blog (local)\n  Webshop (local) [Kunden]');
    expect(await router.execute(command('workspace_control', { action: 'switch', workspace_name: 'webshop' }))).toEqual({
      success: true,
      output: 'Workspace gewechselt zu: Webshop',
    });
    expect(useWorkspaceStore.getState().activeWorkspace?.name).toBe('Webshop');
    expect((await router.execute(command('workspace_control', { action: 'switch', workspace_name: 'forum' }))).error).toBe(
      'Workspace "forum" nicht gefunden. Verfuegbar: Blog, Webshop',
    );
    expect((await router.execute(command('workspace_control', { action: 'switch' }))).error).toBe('Kein Workspace-Name angegeben');
    expect((await router.execute(command('workspace_control', { action: 'loeschen' }))).error).toBe('Unbekannte Aktion: loeschen');
  });

  it('ai_task announces the task', async () => {
    const heard: unknown[] = [];
    const hear = (e: Event) => heard.push((e as CustomEvent).detail);
    window.addEventListener('morvik:ai-task', hear);
    const long = 'a'.repeat(150);
    const result = await router.execute({ ...command('ai_task', { provider: 'openai' }, long), channel_id: 7 });
    window.removeEventListener('morvik:ai-task', hear);
    expect(result.output).toBe(`KI-Aufgabe gestartet: "${'a'.repeat(100)}"`);
    expect(heard).toEqual([{ task: long, provider: 'openai', channelId: 7, commandId: 'c1' }]);
    expect((await router.execute(command('ai_task'))).error).toBe('Keine Aufgabe angegeben');
  });

  it('hub_message, apk_task and run_task say why they fail', async () => {
    expect((await router.execute(command('hub_message'))).error).toBe('Keine Channel-ID angegeben');
    expect((await router.execute(command('run_task'))).error).toBe('Kein project_path angegeben');
    expect((await router.execute(command('run_task', { path: '/p', task: 'detect' }))).output).toBe('Erkannter App-Typ: unknown\nPfad: /p');
    expect((await router.execute(command('apk_task', { priority: 'hoch' }, 'APK'))).error).toMatch(/^Task erstellen fehlgeschlagen: /);
  });
});

describe('against the real back end', () => {
  let sshd: TestSshd;
  let host: CommandHost;
  let tools: string;
  let argvOut: string;
  const router = new IntentRouter();
  const server = (): ServerConfig => ({ id: 'srv', name: 'srv', host: '127.0.0.1', user: sshd.user, key: sshd.userKey, port: sshd.port }) as ServerConfig;

  beforeAll(async () => {
    sshd = await startSshd();
    tools = mkdtempSync(join(tmpdir(), 'morvik-router-'));
    argvOut = join(tools, 'argv.txt');
    host = await startCommandHost({ env: { PATH: `${join(tools, 'bin')}:${sshd.path}`, ARGV_OUT: argvOut } });
    setTransport(host.transport);
  }, 30000);
  afterAll(async () => {
    await sshManager.disconnectAll().catch(() => {});
    setTransport(null);
    await host?.stop();
    await sshd?.stop();
    rmSync(tools, { recursive: true, force: true });
  });
  afterEach(() => rmSync(argvOut, { force: true }));

  const local = (path: string) => ws('L', { projects: [{ id: 'p', name: 'p', location: { type: 'local', path }, knowledge_generated: false }] });

  it('local_file reads, writes and edits through the tool executor', async () => {
    useWorkspaceStore.getState().setActiveWorkspace(local(host.home));
    const file = join(host.home, 'notiz.txt');
    writeFileSync(file, 'alt\n');
    expect(await router.execute(command('local_file', { path: file }))).toMatchObject({ success: true });
    expect((await router.execute(command('local_file', { path: file }))).output).toContain('alt');
    expect(await router.execute(command('local_file', { action: 'write', path: file }))).toEqual({
      success: false,
      output: '',
      error: 'Unbekannte Aktion: write',
    });
    expect((await router.execute(command('local_file', { action: 'Write', file, content: 'neu\n' }))).success).toBe(true);
    expect(readFileSync(file, 'utf8')).toBe('neu\n');
    expect((await router.execute(command('local_file', { action: 'edit', path: file, old_text: 'neu' }))).error).toBe(
      'old_text und new_text erforderlich fuer edit',
    );
    expect((await router.execute(command('local_file', { action: 'edit', path: file, old_text: 'neu', new_text: 'neuer' }))).success).toBe(true);
    expect(readFileSync(file, 'utf8')).toBe('neuer\n');
    expect((await router.execute(command('local_file'))).error).toBe('Kein Pfad angegeben');
  });

  it('local_file read of a missing file fails with the tool text', async () => {
    useWorkspaceStore.getState().setActiveWorkspace(local(host.home));
    const result = await router.execute(command('local_file', { path: join(host.home, 'fehlt.txt') }));
    expect(result.success).toBe(false);
    expect(result.output).toBe('');
    expect(result.error).toBeTruthy();
  });

  it('file_browse lists and reads, cut to 3,000 characters', async () => {
    const folder = join(host.home, 'browse');
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, 'gross.txt'), 'z'.repeat(5000));
    useWorkspaceStore.getState().setActiveWorkspace(local(folder));
    const list = await router.execute(command('file_browse'));
    expect(list.success).toBe(true);
    expect(list.output).toContain('gross.txt');
    const read = await router.execute(command('file_browse', { action: 'read', path: join(folder, 'gross.txt') }));
    expect(read.output.length).toBeLessThanOrEqual(3000);
    useWorkspaceStore.getState().setActiveWorkspace(null);
    expect((await router.execute(command('file_browse'))).error).toBe('Kein Pfad angegeben und kein Projekt aktiv');
  });

  it('run_task answers the test run\'s report, the hint taken as the app type', async () => {
    setSettingOverrides({ CAPABILITIES_DIR: join(host.home, 'capabilities') });
    try {
      const result = await router.execute(command('run_task', { project_path: join(host.home, 'fehlt'), app_type_hint: 'node_cli' }));
      expect(result.success).toBe(true);
      expect(result.output.split('\n').slice(0, 3)).toEqual([
        '## Test-Ergebnis: ❌ Fehlgeschlagen',
        '**Aufgabe:** test',
        expect.stringMatching(/^\*\*App-Typ:\*\* node_cli \| \*\*Dauer:\*\* \d+\.\ds \| \*\*Schritte:\*\* 0\/1 OK$/),
      ]);
      expect(result.output).toContain('❌ **Vision-Loop: Fehler**');
    } finally {
      resetSettingOverrides();
    }
  });

  it('server_command and server_edit over SSH; exit 1 without output is a success', async () => {
    useWorkspaceStore.getState().setActiveWorkspace(ws('S', { servers: [server()] }));
    expect((await router.execute(command('server_command', { command: 'echo hi' }))).error).toBe('Kein Server verbunden');
    await sshManager.connect(server());
    useSshStore.setState({ connections: { srv: { serverId: 'srv', serverName: 'srv', status: 'connected' } } });
    expect(await router.execute(command('server_command', { command: 'echo hallo; echo fehler >&2' }))).toEqual({ success: true, output: 'hallo\n' });
    expect(await router.execute(command('server_command', { command: 'exit 1' }))).toEqual({ success: true, output: '' });
    expect((await router.execute(command('server_command'))).error).toBe('Kein Befehl angegeben');
    const remote = join(sshd.home ?? host.home, 'views.py');
    writeFileSync(remote, 'x'.repeat(2500));
    const edit = await router.execute(command('server_edit', { file: remote, instruction: 'mach schoen' }));
    expect(edit.output).toBe(`Datei gelesen: ${remote} (2500 Zeichen)\n\nInstruktion: mach schoen\n\nInhalt:\n${'x'.repeat(2000)}`);
    expect((await router.execute(command('server_edit', { server_id: 'srv' }))).error).toBe('Keine Datei angegeben');
    expect((await router.execute(command('server_edit', { server_id: 'srv', file: '/gibt/es/nicht' }))).error).toMatch(/^SSH Fehler: /);
  });

  const NASTY = [`a'b`, `a"b`, 'a;touch sentinel', 'a$(touch sentinel)', 'a`touch sentinel`', '-a'];

  it.each(NASTY)('local_app passes the program name %s verbatim and starts it detached', async (name) => {
    const bin = join(tools, 'bin');
    mkdirSync(bin, { recursive: true });
    const program = join(bin, name);
    writeFileSync(program, '#!/bin/sh\n{ basename -- "$0"; for a in "$@"; do printf "%s\\n" "$a"; done; } > "$ARGV_OUT"\n');
    chmodSync(program, 0o755);
    const file = `f ${name}`;
    const result = await router.execute(command('local_app', { app: name, file }));
    expect(result).toEqual({ success: true, output: `${name} gestartet: ${file}` });
    for (let i = 0; i < 300 && !existsSync(argvOut); i++) await new Promise((r) => setTimeout(r, 10));
    await new Promise((r) => setTimeout(r, 50));
    expect(readFileSync(argvOut, 'utf8')).toBe(`${name}\n${file}\n`);
    expect(existsSync(join(host.home, 'sentinel'))).toBe(false);
    rmSync(program);
  });

  it.each([
    ['a program that is not on PATH', { app: 'gibtsnicht-morvik' }, { success: false, output: '', error: 'App starten fehlgeschlagen: Programm nicht gefunden: gibtsnicht-morvik' }],
    ['the same with a file', { app: 'gibtsnicht-morvik', file: 'a.txt' }, { success: false, output: '', error: 'App starten fehlgeschlagen: Programm nicht gefunden: gibtsnicht-morvik' }],
    ['a keyword whose program is there', { app: 'word', file: 'brief.odt' }, { success: true, output: 'word gestartet: brief.odt' }],
  ])('local_app looks the program up first: %s', async (_label, params, expected) => {
    const bin = join(tools, 'bin');
    mkdirSync(bin, { recursive: true });
    const program = join(bin, 'lowriter');
    writeFileSync(program, '#!/bin/sh\n{ basename -- "$0"; for a in "$@"; do printf "%s\\n" "$a"; done; } > "$ARGV_OUT"\n');
    chmodSync(program, 0o755);
    expect(await router.execute(command('local_app', params))).toEqual(expected);
    if (expected.success) {
      const started = () => existsSync(argvOut) && readFileSync(argvOut, 'utf8') === 'lowriter\nbrief.odt\n';
      for (let i = 0; i < 1000 && !started(); i++) await new Promise((r) => setTimeout(r, 10));
      expect(readFileSync(argvOut, 'utf8')).toBe('lowriter\nbrief.odt\n');
    }
    rmSync(program);
  });

  it.each(NASTY)('file_browse search passes the query %s verbatim', async (needle) => {
    const folder = join(host.home, `such ${needle}`);
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, 'treffer.txt'), `eins\nvor ${needle.toUpperCase()} nach\n`);
    useWorkspaceStore.getState().setActiveWorkspace(null);
    const result = await router.execute(command('file_browse', { action: 'search', query: needle, path: folder }));
    expect(result.success).toBe(true);
    expect(result.output).toBe(`${folder}/treffer.txt:2:vor ${needle.toUpperCase()} nach\n`);
    expect(existsSync(join(host.home, 'sentinel'))).toBe(false);
    expect((await router.execute(command('file_browse', { action: 'search' }))).error).toBe('Keine Suchanfrage angegeben');
  });
});
