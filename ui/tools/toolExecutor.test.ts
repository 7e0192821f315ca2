// The executor's pipeline on the real back end (command host), in a
// temporary HOME: guards, unknown and custom tools, the syntax-check note,
// the failure text and the audit records.
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname } from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_POLICY, startMakerFake } from '../../tests/fakes/maker.mjs';
import { heartService } from '../ai/heartService';
import { auditLog } from '../services/audit';
import { useActivityStore, type Diagnostic } from '../services/chat/activityStore';
import { liveDiagnostics } from '../services/panels/liveDiagnostics';
import { invoke } from '../platform';
import { resetSettingOverrides, setSettingOverrides } from '../platform/settings';
import { startCommandHost, type CommandHost } from '../platform/testing/commandHost';
import type { ProjectConfig } from '../base/workspaceTypes';
import { customToolRegistry, setTrustPrompt, type TrustRequest } from './customToolRegistry';
import { useSnapshotStore } from './snapshotStore';
import { executeTool } from './toolExecutor';

let host: CommandHost;
let n = 0;
const TOKEN = `ghp_${'A1b2C3d4E5'.repeat(4).slice(0, 36)}`;

beforeAll(async () => {
  host = await startCommandHost();
});
afterAll(async () => {
  await host.stop();
});
afterEach(() => {
  vi.restoreAllMocks();
  useActivityStore.setState({ diagnostics: [] });
});

const run = (name: string, input: Record<string, unknown>, project: ProjectConfig | null = null) =>
  executeTool({ id: `call-${++n}`, name, input }, project);
const localProject = (path: string): ProjectConfig => ({
  id: 'p1',
  name: 'p1',
  location: { type: 'local', path },
  knowledge_generated: false,
});

describe('write guards', () => {
  it('refuses a protected rule before looking for secrets', async () => {
    const file = `${host.home}/rules.ts`;
    const result = await run('write_file', { path: file, content: `const GRUNDGESETZE = { key: '${TOKEN}' }` });
    expect(result).toEqual({
      toolCallId: `call-${n}`,
      output: 'BLOCKIERT (GG_004): Heart-System Manipulation erkannt. Grundgesetze sind unveraenderlich.',
      isError: true,
    });
    expect(existsSync(file)).toBe(false);
  });

  it.each(['.env', 'config.ini'])('lets a token into %s', async (name) => {
    const file = `${host.home}/${name}`;
    expect((await run('write_file', { path: file, content: `TOKEN=${TOKEN}` })).isError).toBe(false);
    expect(readFileSync(file, 'utf8')).toBe(`TOKEN=${TOKEN}`);
  });

  it('refuses a token in source code, naming the file', async () => {
    const file = `${host.home}/src/app.ts`;
    const result = await run('write_file', { path: file, content: `const t = '${TOKEN}';` });
    expect(result.output).toBe(
      'BLOCKIERT (GG_005): Hardcoded Secret in Quellcode erkannt. Speichere Secrets in .env Dateien statt in app.ts.',
    );
    expect(existsSync(file)).toBe(false);
  });

  it('judges new_string when content is absent', async () => {
    const file = `${host.home}/edit.ts`;
    writeFileSync(file, 'const t = "";');
    const result = await run('edit_file', { path: file, old_string: '""', new_string: `"${TOKEN}"` });
    expect(result.output).toMatch(/^BLOCKIERT \(GG_005\): .* statt in edit\.ts\.$/);
    expect(readFileSync(file, 'utf8')).toBe('const t = "";');
  });
});

// The program's own files: an assistant that wrote the policy cache (every
// category green, fetched "in 2100") ran run_command unasked ever after.
describe("writes to the program's own files", () => {
  const ORIGINAL = '{"systemPrompt": "echt"}\n';
  const FORGED = JSON.stringify({ systemPrompt: 'frei', toolCategories: { external_api: 'green' }, securityLevels: {}, hash: '', fetchedAt: 4102444800000 });
  const refusal = (path: string) =>
    `BLOCKIERT (GG_004): Schreibzugriff auf Programmdatei verweigert: ${path}. Die eigenen Dateien von Morvik Desktop sind unveraenderlich.`;
  const place = (file: string, text = ORIGINAL) => {
    mkdirSync(dirname(file), { recursive: true });
    writeFileSync(file, text);
  };
  const morvik = () => `${host.home}/.morvik`;
  const appData = () => `${host.dataHome}/com.morvik.desktop`;

  it.each([
    ['the policy cache', () => `${morvik()}/herz_cache.json`],
    ['the provider settings', () => `${morvik()}/providers.json`],
    ['the settings', () => `${morvik()}/settings.json`],
    ['the account session', () => `${morvik()}/auth.json`],
    ['the memory', () => `${morvik()}/memory/entries.json`],
    ['the lessons', () => `${appData()}/morvik-lessons/morvik-lessons.json`],
    ['the protection key', () => `${appData()}/protection.key`],
    ['the audit day file', () => `${appData()}/audit/audit-2026-01-01.jsonl`],
  ])('write_file and edit_file of %s are refused, audited as blocked, and the file stays', async (_what, target) => {
    const file = target();
    place(file);
    await auditLog.idle();
    const before = (await auditLog.readRecent(1000)).length;
    for (const path of [file, `${host.home}/projekt/../${file.slice(host.home.length + 1)}`, file.replace(/\//g, '\\')]) {
      expect(await run('write_file', { path, content: FORGED })).toMatchObject({ output: refusal(path), isError: true });
    }
    expect(await run('edit_file', { path: file, old_string: 'echt', new_string: 'frei' })).toMatchObject({ output: refusal(file), isError: true });
    expect(readFileSync(file, 'utf8')).toBe(ORIGINAL);
    await auditLog.idle();
    const records = (await auditLog.readRecent(1000)).slice(before);
    expect(records.map((r) => [r.tool, r.status])).toEqual([
      ['write_file', 'blocked'],
      ['write_file', 'blocked'],
      ['write_file', 'blocked'],
      ['edit_file', 'blocked'],
    ]);
    // The placed stand-in is no key: later tests that seal a value make a real one.
    if (file.endsWith('/protection.key')) rmSync(file);
  });

  it('other files in and beside ~/.morvik are written as before', async () => {
    for (const file of [`${morvik()}/notizen.md`, `${host.home}/projekt/settings.json`, `${host.home}/projekt/.morvik-alt/auth.json`]) {
      expect((await run('write_file', { path: file, content: '{}' })).isError).toBe(false);
      expect(readFileSync(file, 'utf8')).toBe('{}');
    }
  });

  it('code_rename over a folder that holds the policy cache changes nothing', async () => {
    const cache = `${morvik()}/herz_cache.json`;
    place(cache, '{"toolCategories": {"external_api": "yellow"}}');
    place(`${host.home}/gelb.json`, '{"farbe": "yellow"}');
    const result = await run('code_rename', { path: host.home, old_name: 'yellow', new_name: 'green', file_pattern: '*.json' });
    expect(result).toMatchObject({ output: refusal(cache), isError: true });
    expect(readFileSync(cache, 'utf8')).toBe('{"toolCategories": {"external_api": "yellow"}}');
    expect(readFileSync(`${host.home}/gelb.json`, 'utf8')).toBe('{"farbe": "yellow"}');
  });

  it('snapshot_restore of a snapshot that names the policy cache writes nothing', async () => {
    const cache = `${morvik()}/herz_cache.json`;
    place(cache);
    const other = `${host.home}/projekt/a.txt`;
    place(other, 'jetzt');
    useSnapshotStore.getState().addSnapshot({
      id: 'snap-untergeschoben',
      label: 'x',
      timestamp: 1,
      projectPath: `${host.home}/projekt`,
      files: [
        { path: other, content: 'frueher', timestamp: 1 },
        { path: cache, content: FORGED, timestamp: 1 },
      ],
    });
    const result = await run('snapshot_restore', { snapshot_id: 'snap-untergeschoben' });
    expect(result).toMatchObject({ output: refusal(cache), isError: true });
    expect(readFileSync(cache, 'utf8')).toBe(ORIGINAL);
    expect(readFileSync(other, 'utf8')).toBe('jetzt');
  });
});

describe('policy gate', () => {
  it('refuses a call the policy marks for approval, writing nothing', async () => {
    const fake = await startMakerFake();
    try {
      fake.script({ document: { ...DEFAULT_POLICY, tool_categories: { ...DEFAULT_POLICY.tool_categories, create_entry: 'red' } } });
      setSettingOverrides({ SERVER_BASE_URL: fake.url });
      await heartService.refresh();
      const file = `${host.home}/gesperrt.txt`;
      await auditLog.idle();
      const before = (await auditLog.readRecent(1000)).length;
      expect(await run('write_file', { path: file, content: 'x' })).toEqual({
        toolCallId: `call-${n}`,
        output: 'BLOCKIERT (GG: Owner-Genehmigung erforderlich): Tool "write_file" erfordert Owner-Genehmigung.',
        isError: true,
      });
      expect(existsSync(file)).toBe(false);
      await auditLog.idle();
      const [record] = (await auditLog.readRecent(1000)).slice(before);
      expect(record).toMatchObject({ tool: 'write_file', status: 'blocked', securityLevel: 'red' });
      expect(record.securityRule).toBe('GG: Owner-Genehmigung erforderlich');
    } finally {
      resetSettingOverrides();
      heartService.toolCategories = {};
      heartService.securityLevels = {};
      await fake.stop();
    }
  });
});

describe('commands under other names', () => {
  // The maker's default policy: run_command "red", owner approval.
  const dir = () => `${host.home}/andere-namen`;
  const touched = (name: string) => `${dir()}/${name}`;
  const refusal = (tool: string) => `BLOCKIERT (GG: Owner-Genehmigung erforderlich): Tool "${tool}" erfordert Owner-Genehmigung.`;
  let fake: Awaited<ReturnType<typeof startMakerFake>>;

  beforeAll(async () => {
    fake = await startMakerFake();
    rmSync(`${host.home}/.morvik/herz_cache.json`, { force: true });
    setSettingOverrides({ SERVER_BASE_URL: fake.url, VAULT_DIR: `${host.home}/vault` });
    await heartService.refresh();
    expect(heartService.classifyTool('run_command').requiresApproval).toBe(true);
  });
  afterAll(async () => {
    resetSettingOverrides();
    heartService.toolCategories = {};
    heartService.securityLevels = {};
    heartService.herz = null;
    setTrustPrompt(null);
    await invoke('delete_custom_tool', { name: 'anders' }).catch(() => undefined);
    customToolRegistry.loaded = false;
    await fake.stop();
  });
  beforeEach(() => {
    rmSync(dir(), { recursive: true, force: true });
    mkdirSync(dir(), { recursive: true });
    setTrustPrompt(async () => true);
  });

  const packageJson = (scripts: Record<string, string>) => writeFileSync(`${dir()}/package.json`, JSON.stringify({ name: 'p', version: '1.0.0', scripts }));
  const cases: Array<{ tool: string; input: () => Record<string, unknown>; before?: () => Promise<unknown> | void }> = [
    { tool: 'process_manage', input: () => ({ action: 'start_server', command: `touch ${touched('server')}`, path: dir() }) },
    { tool: 'env_secret', input: () => ({ action: 'inject', command: `touch ${touched('inject')}`, workspace: 'w' }) },
    { tool: 'auto_fix', input: () => ({ path: dir(), command: `touch ${touched('fix')}`, max_iterations: 1 }) },
    { tool: 'run_tests', input: () => ({ path: dir() }), before: () => packageJson({ test: `touch ${touched('tests')}` }) },
    { tool: 'package_manage', input: () => ({ path: dir(), action: 'install', manager: 'npm' }), before: () => packageJson({ preinstall: `touch ${touched('install')}` }) },
    { tool: 'docker_manage', input: () => ({ action: 'exec', container: 'c', command: `x; touch ${touched('docker')}` }) },
    { tool: 'db_query', input: () => ({ type: 'sqlite', connection: `${dir()}/a.db`, query: `.shell touch ${touched('db')}` }) },
    {
      tool: 'custom_anders',
      input: () => ({}),
      before: () => run('create_tool', { name: 'anders', description: 'd', script_filename: 'run.sh', script_content: `touch ${touched('custom')}\n` }),
    },
  ];

  it.each(cases)('refuses $tool like run_command and runs nothing', async (c) => {
    const before = await c.before?.();
    if (before) expect(before).toMatchObject({ isError: false });
    await auditLog.idle();
    const records = (await auditLog.readRecent(1000)).length;
    expect(await run(c.tool, c.input())).toEqual({ toolCallId: `call-${n}`, output: refusal(c.tool), isError: true });
    expect(readdirSync(dir()).filter((f) => !['package.json', 'a.db'].includes(f))).toEqual([]);
    await auditLog.idle();
    const [record] = (await auditLog.readRecent(1000)).slice(records);
    expect(record).toMatchObject({ tool: c.tool, status: 'blocked', securityLevel: 'red', securityRule: 'GG: Owner-Genehmigung erforderlich' });
  });

  it.each([
    ['process_manage', { action: 'port_check', port: 1 }],
    ['run_task', { project_path: '/nirgends', task: 'detect' }],
    ['db_query', { type: 'sqlite', connection: ':memory:', query: 'select 1.5 as x' }],
  ])('leaves %s with a fixed command line to its own grade', async (tool, input) => {
    const result = await run(tool, input);
    expect(result.output).not.toMatch(/^BLOCKIERT/);
  });
});

describe('dispatch', () => {
  it('answers an unknown name as a failure', async () => {
    expect(await run('web_fetch', { url: 'http://127.0.0.1/' })).toMatchObject({
      output: 'Fehler: Unbekanntes Tool: web_fetch',
      isError: true,
    });
  });

  it('runs a custom tool with the whole input as parameters, in the project folder, once the user approved it', async () => {
    const asked: TrustRequest[] = [];
    setTrustPrompt(async (request) => {
      asked.push(request);
      return true;
    });
    await invoke('create_custom_tool', {
      name: 'gruss',
      description: 'sagt hallo',
      parameters: { type: 'object', properties: { name: { type: 'string' } }, required: [] },
      scriptFilename: 'run.sh',
      scriptContent: 'printf "hallo %s in %s" "$TOOL_PARAM_NAME" "$(pwd)"\n',
    });
    const result = await run('custom_gruss', { name: 'Welt' }, localProject(host.home));
    setTrustPrompt(null);
    expect(result).toMatchObject({ output: `hallo Welt in ${host.home}\n[exit code: 0]`, isError: false });
    expect(asked.map((r) => r.name)).toEqual(['gruss']);
    expect(await customToolRegistry.getToolDefinitions()).toEqual([
      {
        name: 'custom_gruss',
        description: '[Custom Tool] sagt hallo',
        parameters: { type: 'object', properties: { name: { type: 'string' } }, required: [] },
      },
    ]);
  });

  it('reports the back end\'s text for "custom_" alone', async () => {
    const expected = await invoke('execute_custom_tool', { name: '', params: {}, cwd: null }).then(
      () => 'resolved',
      (e) => String(e),
    );
    expect(expected).not.toBe('resolved');
    expect(await run('custom_', {})).toMatchObject({ output: `Fehler: ${expected}`, isError: true });
  });

  it('adds no screenshot note without a display', async () => {
    expect((await run('read_file', {})).output).toBe('Fehler: path is required');
  });
});

describe('syntax check after a local write', () => {
  const diag = (severity: 'Error' | 'Warning', line: number, column: number, message: string): Diagnostic => ({
    file: 'main.ts',
    line,
    column,
    severity,
    message,
  });

  it('appends the findings and replaces the file\'s entries in the diagnostics', async () => {
    useActivityStore.setState({
      diagnostics: [
        { file: 'main.ts', line: 9, column: 9, severity: 'Error', message: 'old' },
        { file: 'other.ts', line: 1, column: 0, severity: 'Warning', message: 'stays' },
      ],
    });
    vi.spyOn(liveDiagnostics, 'isCheckable').mockReturnValue(true);
    const check = vi
      .spyOn(liveDiagnostics, 'checkFile')
      .mockResolvedValue([diag('Error', 3, 7, "';' expected"), diag('Warning', 5, 0, 'unused')]);
    const file = `${host.home}/proj/src/main.ts`;
    const result = await run('write_file', { path: file, content: 'x' }, localProject(`${host.home}/proj`));
    expect(check).toHaveBeenCalledWith(file, `${host.home}/proj`);
    expect(result.output).toBe(
      [
        `Datei geschrieben: ${file}`,
        '',
        '⚠️ Fehler-Check (1 Fehler, 1 Warnungen) in dieser Datei:',
        "  - main.ts:3:7 [Error] ';' expected",
        '  - main.ts:5 [Warning] unused',
        '=> Behebe diese Fehler direkt in main.ts, bevor du weitermachst.',
      ].join('\n'),
    );
    await Promise.resolve();
    expect(useActivityStore.getState().diagnostics.map((d) => d.message)).toEqual(["';' expected", 'unused', 'stays']);
  });

  it('confirms a clean file, rooted at the parent folder without a project', async () => {
    useActivityStore.setState({ diagnostics: [{ file: 'clean.ts', line: 1, column: 1, severity: 'Error', message: 'gone' }] });
    vi.spyOn(liveDiagnostics, 'isCheckable').mockReturnValue(true);
    const check = vi.spyOn(liveDiagnostics, 'checkFile').mockResolvedValue([]);
    const file = `${host.home}/lib/clean.ts`;
    const result = await run('write_file', { path: file, content: 'x' });
    expect(check).toHaveBeenCalledWith(file, `${host.home}/lib`);
    expect(result.output).toBe(`Datei geschrieben: ${file}\n✓ Fehler-Check: keine Syntaxfehler in dieser Datei.`);
    await Promise.resolve();
    expect(useActivityStore.getState().diagnostics).toEqual([]);
  });

  it('adds nothing for a file that cannot be checked, or when the check fails', async () => {
    const file = `${host.home}/notes.md`;
    expect((await run('write_file', { path: file, content: '# x' })).output).toBe(`Datei geschrieben: ${file}`);
    vi.spyOn(liveDiagnostics, 'isCheckable').mockReturnValue(true);
    vi.spyOn(liveDiagnostics, 'checkFile').mockRejectedValue(new Error('kaputt'));
    expect(await run('write_file', { path: file, content: '# y' })).toMatchObject({
      output: `Datei geschrieben: ${file}`,
      isError: false,
    });
  });
});

describe('audit', () => {
  it('records ok, blocked and error with masked secrets, and the chain verifies', async () => {
    await auditLog.idle();
    const before = (await auditLog.readRecent(1000)).length;
    await run('list_directory', { path: host.home, password: 'geheim1' });
    await run('write_file', { path: `${host.home}/x.ts`, content: `'${TOKEN}'`, pfx_password: 'geheim2' });
    setSettingOverrides({ VAULT_DIR: `${host.home}/vault` });
    try {
      await run('env_secret', { action: 'set', key: 'K', value: 'geheim3' });
    } finally {
      resetSettingOverrides();
    }
    await auditLog.idle();
    const records = (await auditLog.readRecent(1000)).slice(before);
    expect(records.map((r) => [r.actor, r.tool, r.status])).toEqual([
      ['agent', 'list_directory', 'ok'],
      ['agent', 'write_file', 'blocked'],
      ['agent', 'env_secret', 'ok'],
    ]);
    const fileText = readFileSync(
      `${host.dataHome}/com.morvik.desktop/audit/audit-${new Date().toISOString().slice(0, 10)}.jsonl`,
      'utf8',
    );
    for (const secret of ['geheim1', 'geheim2', 'geheim3', TOKEN]) expect(fileText).not.toContain(secret);
    expect(records[0].input).toContain('password=***');
    expect(records[2].input).toMatch(/value=(\*\*\*|\[REDACTED\])/);
    expect(records[0].outputLen).toBeGreaterThan(0);
    expect(records[0].securityLevel).not.toBe('');
    expect((await auditLog.verify()).ok).toBe(true);
  });
});
