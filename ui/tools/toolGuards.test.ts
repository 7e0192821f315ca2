// Pure parts of the executor: previews, the output cap, the guard patterns,
// sensitive file names, the diagnostics parser and the side effects.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useActivityStore } from '../services/chat/activityStore';
import { useTaskStore } from '../services/hub/taskStore';
import type { ServerTask } from '../services/hub/taskService';
import { useProcessStore } from '../services/panels/processStore';
import { getToolInputPreview } from './toolPreview';
import {
  isSensitiveFile,
  MAX_TOOL_OUTPUT_CHARS,
  PROTECTED_RULE_PATTERNS,
  SECRET_PATTERNS,
  truncateToolOutput,
} from './toolGuards';
import { applyToolSideEffects, parseToolDiagnostics, readDiagnostics, reportsTestFailure } from './toolSideEffects';

describe('getToolInputPreview', () => {
  const long = 'x'.repeat(100);
  it.each([
    ['read_file', { path: 'C:\\work\\src\\app.ts' }, 'app.ts'],
    ['list_directory', { path: '/srv/app/' }, ''],
    ['git_status', { path: '/home/u/repo' }, 'repo'],
    ['run_command', { command: long }, 'x'.repeat(60)],
    ['start_build', { task: long }, 'x'.repeat(60)],
    ['browser_test', { url: 'http://a' }, 'http://a'],
    ['browser_test', { test_file: 't.spec.js' }, 't.spec.js'],
    ['browser_test', {}, 'Visual Test'],
    ['web_search', { query: long }, 'x'.repeat(50)],
    ['create_workspace', { name: 'Neu' }, 'Neu'],
    ['manage_iis', { operation: 'list_sites' }, 'list_sites'],
    ['manage_service', { operation: 'start', service_name: 'W3SVC' }, 'start W3SVC'],
    ['manage_certificate', { operation: 'create_csr', hostname: 'example.com' }, 'create_csr example.com'],
    ['create_tool', { name: long }, 'x'.repeat(40)],
    ['marketplace_install', { tool_name: 'pdf' }, 'pdf'],
    ['list_custom_tools', {}, 'Alle Custom Tools'],
    ['sync_custom_tools', {}, 'full'],
    ['schedule_task', { name: 'Check' }, 'Check'],
    ['list_scheduled_tasks', {}, 'Wiederkehrende Tasks'],
    ['remove_scheduled_task', { id: 'task-1' }, 'task-1'],
    ['git_commit', {}, 'Auto-Commit'],
    ['git_diff', {}, 'unstaged'],
    ['git_branch', { action: 'list' }, 'list'],
    ['git_push', { branch: 'main' }, 'origin main'],
    ['git_push', {}, 'origin'],
    ['snapshot_restore', { snapshot_id: long }, 'x'.repeat(30)],
    ['file_watch', { action: 'start', path: '/a/b' }, 'start b'],
    ['db_schema', {}, 'Alle Tabellen'],
    ['api_test', { url: 'http://127.0.0.1/x' }, 'GET http://127.0.0.1/x'],
    ['code_search', { type: 'todo', query: 'FIXME' }, 'todo: FIXME'],
    ['code_rename', { old_name: 'a', new_name: 'b' }, 'a → b'],
    ['docker_manage', { action: 'ps' }, 'ps'],
    ['deploy', { strategy: 'rsync', path: '/srv/app' }, 'rsync → app'],
    ['memory_search', { query: 'q' }, 'q'],
    ['desktop_screenshot', {}, 'Desktop'],
    ['ui_interact', { window_title: 'Rechner' }, 'Rechner'],
    ['run_task', { project_path: '/p/shop' }, 'test: shop'],
    ['marketplace_browse', {}, 'all'],
    ['custom_' + long, {}, 'x'.repeat(40)],
    ['web_fetch', {}, 'web_fetch'],
  ])('%s %j -> %s', (tool, input, expected) => {
    expect(getToolInputPreview(tool, input)).toBe(expected);
  });

  it('never fails for a missing or null input', () => {
    expect(getToolInputPreview('read_file', null as unknown as Record<string, unknown>)).toBe('');
    expect(getToolInputPreview('api_test', { method: null, url: null })).toBe('GET ');
  });
});

describe('truncateToolOutput', () => {
  it('keeps 50,000 characters and cuts 50,001 with the note', () => {
    const exact = 'a'.repeat(MAX_TOOL_OUTPUT_CHARS);
    expect(truncateToolOutput(exact)).toBe(exact);
    expect(truncateToolOutput(`${exact}b`)).toBe(`${exact}\n... (Output gekuerzt)`);
  });
});

describe('guard patterns', () => {
  const protectedHit = (s: string) => PROTECTED_RULE_PATTERNS.some((p) => p.test(s));
  const secretHit = (s: string) => SECRET_PATTERNS.some((p) => p.test(s));

  it.each([
    ['const GRUNDGESETZE = {}', true],
    ['grundgesetze[0]', true],
    ['HEART_RULES (', true],
    ['security_levels {', true],
    ['gg_003:', true],
    ['GG_005 = 1', true],
    ['GG_006=', false],
    ['GG_000=', false],
    ['Die Grundgesetze gelten', false],
    ['HEART_RULES.length', false],
    ['{\n  "grundgesetze": {', true],
    ["{'heart_rules': [", true],
    ['"security_levels" :{', true],
    ['"GG_001": {"name": "x"}', true],
    ['"grundgesetze": "siehe oben"', false],
    ['"securityLevels": {', false],
  ])('protected %j -> %s', (s, hit) => expect(protectedHit(s)).toBe(hit));

  const run = (n: number, ch = 'a') => ch.repeat(n);
  it.each([
    [`sk-${run(20)}`, true],
    [`sk-${run(19)}`, false],
    [`AKIA${run(16, 'B')}`, true],
    [`AKIA${run(16, 'b')}`, false],
    [`ghp_${run(36)}`, true],
    [`ghp_${run(35)}`, false],
    [`ghp_${run(50)}`, true],
    [`glpat-${run(20, '_')}`, true],
    [`GLPAT-${run(20)}`, false],
    [`xoxb-${run(10, '1')}`, true],
    [`xoxz-${run(10)}`, false],
    [`SK-${run(30)}`, false],
    [`const k = "sk-proj-${run(40)}_${run(20, 'B')}-${run(30)}"`, true],
    [`sk-svcacct-${run(24)}`, true],
    [`sk-ant-api03-${run(90, 'C')}-AA`, true],
    [`sk-ant-admin01-${run(90)}`, true],
    [`AIza${run(35, 'D')}`, true],
    [`AIza${run(34, 'D')}`, false],
    [`github_pat_11${run(20)}_${run(59)}`, true],
    ['className="task-list-item-container-wide"', false],
    ['risk-assessment-report-version-2', false],
  ])('secret %j -> %s', (s, hit) => expect(secretHit(s)).toBe(hit));
});

describe('isSensitiveFile', () => {
  it.each([
    ['.env', true],
    ['/p/.env.production', true],
    ['C:\\p\\prod.env', true],
    ['app.secrets.json', true],
    ['mysecret.txt', true],
    ['config.ini', true],
    ['setup.cfg', true],
    ['nginx.conf', true],
    ['wp-config.php', true],
    ['app/settings.py', true],
    ['Cargo.toml', true],
    ['aws_credentials', true],
    ['environment.ts', false],
    ['secret_key.py', false],
    ['app.ts', false],
    ['/p/.envrc', false],
    ['', false],
  ])('%j -> %s', (name, sensitive) => expect(isSensitiveFile(name)).toBe(sensitive));
});

describe('parseToolDiagnostics', () => {
  beforeEach(() => useActivityStore.setState({ diagnostics: [] }));

  it('reads the compiler, linter and test forms', () => {
    const out = [
      'src/app.ts(12,5): error TS2304: Cannot find name x.',
      'lib/util.ts(3,1): WARNING TS6133: unused',
      '  src/main.js  4:10  error  Unexpected console statement',
      'FAILED tests/test_api.py::test_login - AssertionError: 401',
      'src/App.TS(1,1): error X: upper-case extension is no file name',
      'nothing here',
    ].join('\n');
    expect(readDiagnostics(out)).toEqual([
      { file: 'src/app.ts', line: 12, column: 5, severity: 'Error', message: 'Cannot find name x.' },
      { file: 'lib/util.ts', line: 3, column: 1, severity: 'Warning', message: 'unused' },
      { file: 'src/main.js', line: 4, column: 10, severity: 'Error', message: 'Unexpected console statement' },
      { file: 'tests/test_api.py', line: 0, column: 0, severity: 'Error', message: 'test_login: AssertionError: 401' },
    ]);
  });

  it('puts new findings first and drops repeated old ones', () => {
    useActivityStore.setState({
      diagnostics: [
        { file: 'src/app.ts', line: 12, column: 1, severity: 'Error', message: 'Cannot find name x.' },
        { file: 'old.ts', line: 1, column: 1, severity: 'Warning', message: 'old' },
      ],
    });
    parseToolDiagnostics('run_tests', 'src/app.ts(12,5): error TS2304: Cannot find name x.');
    const files = useActivityStore.getState().diagnostics.map((d) => `${d.file}:${d.column}`);
    expect(files).toEqual(['src/app.ts:5', 'old.ts:1']);
  });
});

describe('applyToolSideEffects', () => {
  let events: Array<{ type: string; detail: unknown }>;
  const names = [
    'morvik:refresh-git',
    'morvik:refresh-packages',
    'morvik:refresh-dashboard',
    'morvik:template-created',
    'morvik:terminal-output',
  ];
  const record = (e: Event) => events.push({ type: e.type, detail: (e as CustomEvent).detail ?? null });

  beforeEach(() => {
    events = [];
    for (const n of names) window.addEventListener(n, record);
    useProcessStore.setState({ processes: [] });
  });
  afterEach(() => {
    for (const n of names) window.removeEventListener(n, record);
    vi.restoreAllMocks();
  });

  it.each([
    ['git_commit', {}, 'ok', ['morvik:refresh-git']],
    ['git_log', {}, 'ok', ['morvik:refresh-git']],
    ['package_manage', {}, 'ok', ['morvik:refresh-packages']],
    ['write_file', {}, 'ok', ['morvik:refresh-dashboard']],
    ['edit_file', {}, 'ok', ['morvik:refresh-dashboard']],
    ['create_project', { name: 'shop' }, 'ok', ['morvik:refresh-dashboard', 'morvik:template-created']],
    ['run_command', { command: 'ls' }, 'out', ['morvik:terminal-output']],
    ['run_command', { command: 'true' }, '', []],
    ['read_file', {}, 'text', []],
  ])('%s sends %j', (tool, input, output, expected) => {
    applyToolSideEffects(tool, input, output);
    expect(events.map((e) => e.type)).toEqual(expected);
  });

  it('carries the details of the template and terminal events', () => {
    applyToolSideEffects('create_project', { name: 'shop', template: 'static-html' }, 'ok');
    applyToolSideEffects('run_command', { command: 'yes' }, 'y\n'.repeat(4000));
    expect(events[1].detail).toEqual({ name: 'shop', template: 'static-html', path: '' });
    expect(events[2].detail).toEqual({ command: 'yes', output: 'y\n'.repeat(2500) });
  });

  it('adds an agent server and stops records by port or by name without project', () => {
    vi.spyOn(Date, 'now').mockReturnValue(1700);
    applyToolSideEffects('process_manage', { action: 'start_server', command: 'npm run dev -- --port 5173', path: '/p' }, 'ok');
    const added = useProcessStore.getState().processes[0];
    expect(added).toMatchObject({ id: 'agent-proc-1700', name: 'npm run dev -- --port 5173', projectPath: '/p', status: 'running' });
    const entry = { command: 'x', output: [], maxOutputLines: 200, autoRestart: false };
    useProcessStore.getState().addProcess({ ...entry, id: 'a', name: 'api server', projectPath: '/x', status: 'running', startedAt: 0 });
    useProcessStore.getState().addProcess({ ...entry, id: 'b', name: 'api server', projectPath: '', status: 'running', startedAt: 0 });
    useProcessStore.getState().addProcess({ ...entry, id: 'c', name: 'web', projectPath: '', status: 'running', startedAt: 0, port: 8080 });
    applyToolSideEffects('process_manage', { action: 'stop_server', name: 'api' }, 'ok');
    applyToolSideEffects('process_manage', { action: 'kill', port: 8080 }, 'ok');
    const status = Object.fromEntries(useProcessStore.getState().processes.map((p) => [p.id, p.status]));
    expect(status).toEqual({ 'agent-proc-1700': 'running', a: 'running', b: 'stopped', c: 'stopped' });
  });

  describe('follow-up task after failed tests', () => {
    const created: unknown[] = [];
    beforeEach(() => {
      created.length = 0;
      useTaskStore.setState({ createTask: async (t) => (created.push(t), { ...t, id: created.length }) as unknown as ServerTask });
    });

    it('is created for "2 failed, 5 passed", listing no lines', () => {
      applyToolSideEffects('run_tests', { path: '/home/u/projects/shop' }, '2 failed, 5 passed');
      expect(created).toEqual([
        {
          title: 'Test-Fehler beheben: shop',
          description: 'Automatisch erstellt nach fehlgeschlagenen Tests:\n',
          priority: 4,
          source: 'morvik_desktop',
        },
      ]);
    });

    it('lists the first three FAILED or Error lines', () => {
      const out = ['FAILED a::x - boom', 'ok', 'TypeError: y', 'FAILED b::z - bang', 'FAILED c::w - more'].join('\n');
      applyToolSideEffects('auto_fix', {}, out);
      expect(created[0]).toMatchObject({
        title: 'Test-Fehler beheben: Projekt',
        description: 'Automatisch erstellt nach fehlgeschlagenen Tests:\nFAILED a::x - boom\nTypeError: y\nFAILED b::z - bang',
      });
    });

    it.each(['5 passed; 0 failed', 'test result: ok. 12 passed; 0 failed; 0 ignored', 'all passed'])(
      'is not created for %j',
      (out) => {
        applyToolSideEffects('run_tests', { path: '/p' }, out);
        expect(created).toEqual([]);
      },
    );

    it('reads a failure from a FAILED line or a count above zero', () => {
      expect(reportsTestFailure('Tests: 1 failed, 3 passed')).toBe(true);
      expect(reportsTestFailure('10 failed')).toBe(true);
      expect(reportsTestFailure('0 failed, 0.5 failed-ratio')).toBe(false);
    });
  });
});
