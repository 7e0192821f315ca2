// @vitest-environment node
// The project knowledge scanner on the real back end (command host with a
// temporary HOME), real project folders, a scripted generator that records
// its prompts, the fake of the maker's server and the Anthropic fake behind
// the real provider service.
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { dirname, join } from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startAnthropicFake } from '../../tests/fakes/anthropic.mjs';
import { FAKE_TOKENS, startMakerFake, type MakerFake } from '../../tests/fakes/maker.mjs';
import { setClock } from '../base/clock';
import { debugLog } from '../services/logger';
import { REDACTED } from '../base/redact';
import { ManualClock } from '../base/testing/manualClock';
import { invoke, setTransport } from '../platform';
import { resetSettingOverrides, setSettingOverrides } from '../platform/settings';
import { startCommandHost, type CommandHost } from '../platform/testing/commandHost';
import type { ProjectConfig, WorkspaceConfig } from '../base/workspaceTypes';
import { knowledgeService, type ScanResult } from './knowledgeService';
import { ProviderService } from './providerService';

let host: CommandHost;
let maker: MakerFake;
let anthropic: Awaited<ReturnType<typeof startAnthropicFake>>;
let calls: Array<{ cmd: string; args: Record<string, unknown> }>;
let logged: string[];
let folderCount = 0;

beforeAll(async () => {
  [host, maker, anthropic] = await Promise.all([startCommandHost({ install: false }), startMakerFake(), startAnthropicFake()]);
}, 30000);
afterAll(async () => {
  await Promise.all([host?.stop(), maker?.stop(), anthropic?.stop()]);
});

beforeEach(() => {
  calls = [];
  setTransport(async (cmd, args) => {
    calls.push({ cmd, args: (args ?? {}) as Record<string, unknown> });
    return host.transport(cmd, args);
  });
  maker.reset();
  anthropic.reset();
  setSettingOverrides({ SERVER_BASE_URL: maker.url, SHARED_API_TOKEN: FAKE_TOKENS.sharedToken });
  logged = [];
  for (const level of ['log', 'info', 'warn', 'error', 'debug'] as const) {
    vi.spyOn(console, level).mockImplementation((...args: unknown[]) => {
      logged.push(args.map((a) => (typeof a === 'string' ? a : JSON.stringify(a))).join(' '));
    });
  }
  for (const level of ['debug', 'info', 'warn', 'error'] as const) {
    vi.spyOn(debugLog, level).mockImplementation((category: string, message: string, data?: unknown) => {
      logged.push(JSON.stringify([category, message, data]));
    });
  }
});
afterEach(() => {
  vi.restoreAllMocks();
  setClock(null);
  resetSettingOverrides();
  setTransport(null);
});

// ---- fixtures ----

/** A new project folder in the host's home with the given files (path -> text). */
function projectFolder(files: Record<string, string>): string {
  const dir = join(host.home, 'projekte', `p${++folderCount}`);
  mkdirSync(dir, { recursive: true });
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(dirname(join(dir, path)), { recursive: true });
    writeFileSync(join(dir, path), text);
  }
  return dir;
}

const localProject = (path: string, extra: Partial<ProjectConfig> = {}): ProjectConfig => ({
  id: 'p1',
  name: 'Shop',
  location: { type: 'local', path },
  knowledge_generated: false,
  ...extra,
});

const workspaceOf = (name: string, projects: ProjectConfig[] = []): WorkspaceConfig =>
  ({ name, type: 'local', local_paths: [], servers: [], projects, ki: { primary: 'claude', providers: {} }, telegram: {} }) as unknown as WorkspaceConfig;

const knowledgeDir = (workspace: string, projectId: string) => join(host.home, '.morvik', 'workspaces', workspace, 'knowledge', projectId);

/** A generator that records every prompt; `answer` gives the text or throws. */
function recorder(answer: (index: number, prompt: string) => string = (i) => `Antwort ${i}`) {
  const prompts: string[] = [];
  return {
    prompts,
    generate: async (prompt: string) => {
      prompts.push(prompt);
      return answer(prompts.length - 1, prompt);
    },
  };
}

const SECTION_FILES = ['overview.md', 'architecture.md', 'dependencies.md', 'key_files.md'];

/** The section prompts as the scanner must word them. */
const SECTION_PROMPTS = [
  'Erstelle eine kurze Projekt-Uebersicht mit:\n- Projektname und Typ (Web-App, API, CLI-Tool, Library, etc.)\n- Programmiersprache(n) und Framework(s)\n- Hauptzweck des Projekts (1-2 Saetze)\n- Build-System und Einstiegspunkte',
  'Beschreibe die Architektur:\n- Verzeichnisstruktur und deren Bedeutung\n- Wichtige Module/Packages und ihre Aufgabe\n- Datenfluss und Kommunikation zwischen Komponenten\n- Konfigurationsansatz (Env-Variablen, Config-Dateien)',
  'Liste die wichtigsten Abhaengigkeiten:\n- Runtime-Dependencies mit Kurzbeschreibung\n- Nur die wichtigsten (max 15), keine trivialen\n- Versionen wo sichtbar\n- Dev-Dependencies separat (nur die wichtigsten)',
  'Identifiziere die wichtigsten Dateien:\n- Einstiegspunkte (main, index, app)\n- Konfigurationsdateien\n- Zentrale Module/Services\n- Pro Datei: Pfad + 1-Zeilen Beschreibung\n- Max 20 Dateien',
];

const promptFor = (section: number, context: string) =>
  `Analysiere folgendes Projekt und erstelle: ${SECTION_PROMPTS[section]}\n\n` +
  'Schreibe auf Deutsch. Sei praezise und technisch.\nKeine Einleitungen oder Schlussworte, direkt zum Inhalt.\nFormat: Markdown.\n\n' +
  context;

const contextHead = (name: string, path: string, type: string, tree: string) =>
  `=== PROJEKT: ${name} ===\nPfad: ${path}\nTyp: ${type}\n\n=== VERZEICHNISBAUM ===\n${tree}\n`;

function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address() as { port: number };
      srv.close(() => resolve(port));
    });
    srv.on('error', reject);
  });
}

/** Every file name below a folder, walked whole. */
function allFileNames(dir: string): string[] {
  return readdirSync(dir, { recursive: true, withFileTypes: true })
    .filter((e) => e.isFile())
    .map((e) => e.name);
}

// ---- scanning ----

describe('scanProject on a local project', () => {
  it('writes the four answers unchanged in section order and reports progress in order', async () => {
    const dir = projectFolder({ 'package.json': '{"name":"shop"}', 'src/index.ts': 'export {};\n' });
    const answers = ['# Uebersicht\n\n  ', '  Architektur ohne Trim\n', '', '- a.ts\r\n'];
    const gen = recorder((i) => answers[i]);
    const progress: string[] = [];
    const result = await knowledgeService.scanProject(workspaceOf('WS'), localProject(dir), gen.generate, (p) => progress.push(p));

    expect(result).toEqual<ScanResult>({ projectId: 'p1', files: SECTION_FILES, success: true, filesGenerated: 4 });
    for (const [i, file] of SECTION_FILES.entries()) expect(readFileSync(join(knowledgeDir('WS', 'p1'), file), 'utf8')).toBe(answers[i]);
    expect(progress).toEqual([
      'Verzeichnisbaum scannen...',
      'Schluessel-Dateien lesen...',
      'Projekt-Uebersicht generieren...',
      'Architektur generieren...',
      'Abhaengigkeiten generieren...',
      'Wichtige Dateien generieren...',
    ]);
    // the project's own folder is only read
    expect(readdirSync(dir).sort()).toEqual(['package.json', 'src']);
  });

  it('composes each prompt from the fixed lines and the context: tree to level 3, key files in their order, cut', async () => {
    const readme = `# Shop\n${'r'.repeat(2600)}`;
    const files = {
      'README.md': readme,
      'package.json': '{"name":"shop","dependencies":{"react":"19.3.1"}}',
      Makefile: 'all:\n\tnpm run build\n',
      '.env.example': 'PORT=8080\n',
      '.hidden': 'nicht im Baum',
      'node_modules/react/index.js': 'x',
      'a/b/c/d/e.txt': 'zu tief',
      'a/b/c/d/f/g.txt': 'zu tief',
      'src/main.ts': 'main();\n',
    };
    const dir = projectFolder(files);
    const gen = recorder();
    await knowledgeService.scanProject(workspaceOf('WS'), localProject(dir, { name: 'Mein Shop' }), gen.generate);

    const tree = ['a/', '  b/', '    c/', '      d/', 'src/', '  main.ts', '.env.example', 'Makefile', 'package.json', 'README.md'].join('\n');
    const context =
      contextHead('Mein Shop', dir, 'local', tree) +
      '\n=== SCHLUESSEL-DATEIEN ===\n' +
      `\n--- package.json ---\n${files['package.json']}\n` +
      `\n--- Makefile ---\n${files.Makefile}\n` +
      `\n--- README.md ---\n${readme.slice(0, 2000)}\n` +
      `\n--- .env.example ---\n${files['.env.example']}`;
    expect(gen.prompts).toHaveLength(4);
    for (const [i, prompt] of gen.prompts.entries()) expect(prompt).toBe(promptFor(i, context));
  });

  it('cuts a tree longer than 5,000 characters in the middle of a line', async () => {
    // 41 characters a line: the cut falls one character before a line's end
    const names = Array.from({ length: 150 }, (_, i) => `datei-${String(i).padStart(3, '0')}-${'x'.repeat(30)}`);
    const dir = projectFolder(Object.fromEntries(names.map((n) => [n, ''])));
    const project = localProject(dir);
    const tree = await knowledgeService.buildDirectoryTree(project, 3);
    expect(tree).toBe(names.join('\n'));
    expect(tree.length).toBeGreaterThan(5000);
    expect(tree[4999]).not.toBe('\n');
    expect(tree[5000]).not.toBe('\n');
    expect(tree[5001]).toBe('\n');

    const gen = recorder();
    await knowledgeService.scanProject(workspaceOf('WS'), project, gen.generate);
    expect(gen.prompts[0]).toBe(promptFor(0, contextHead('Shop', dir, 'local', tree.slice(0, 5000))));
  });

  const thinCases: Array<{ name: string; files: Record<string, string> | null; tree: string }> = [
    { name: 'a package.json listed only in a subfolder gives no key-file block', files: { 'web/package.json': '{}' }, tree: 'web/\n  package.json' },
    { name: 'a folder that cannot be listed gives an empty tree', files: null, tree: '' },
  ];
  for (const c of thinCases) {
    it(`still asks four times and writes the answers: ${c.name}`, async () => {
      const dir = c.files ? projectFolder(c.files) : join(host.home, 'gibt-es-nicht');
      const gen = recorder();
      const result = await knowledgeService.scanProject(workspaceOf('WS'), localProject(dir, { id: 'dünn' }), gen.generate);
      expect(result).toEqual({ projectId: 'dünn', files: SECTION_FILES, success: true, filesGenerated: 4 });
      expect(gen.prompts).toEqual([0, 1, 2, 3].map((i) => promptFor(i, contextHead('Shop', dir, 'local', c.tree))));
      if (c.files) expect(calls.filter((k) => k.cmd === 'read_file_content').map((k) => k.args.path)).toEqual([`${dir}/package.json`]);
    });
  }

  const failing: Array<{ name: string; fails: (i: number) => boolean; files: string[]; success: boolean; lines: string[] }> = [
    {
      name: 'for the second section only',
      fails: (i) => i === 1,
      files: ['overview.md', 'dependencies.md', 'key_files.md'],
      success: true,
      lines: ['Knowledge architecture.md fehlgeschlagen: Modell ueberlastet'],
    },
    {
      name: 'every time',
      fails: () => true,
      files: [],
      success: false,
      lines: SECTION_FILES.map((f) => `Knowledge ${f} fehlgeschlagen: Modell ueberlastet`),
    },
  ];
  for (const c of failing) {
    it(`goes on after a generator failing ${c.name}`, async () => {
      const dir = projectFolder({ 'main.py': 'print(1)\n' });
      const gen = recorder((i) => {
        if (c.fails(i)) throw new Error('Modell ueberlastet');
        return `Text ${i}`;
      });
      const projectId = `fail-${folderCount}`;
      const result = await knowledgeService.scanProject(workspaceOf('WS'), localProject(dir, { id: projectId }), gen.generate);
      expect(result).toEqual({ projectId, files: c.files, success: c.success, filesGenerated: c.files.length });
      expect('error' in result).toBe(false);
      expect(gen.prompts).toHaveLength(4);
      expect(await invoke('list_knowledge', { workspaceName: 'WS', projectId })).toEqual([...c.files].sort());
      expect(logged).toEqual(c.lines);
    });
  }

  it('counts a section whose write is refused as failed', async () => {
    const dir = projectFolder({ 'main.py': '' });
    const result = await knowledgeService.scanProject(workspaceOf('../ausserhalb'), localProject(dir), recorder().generate);
    expect(result).toEqual({ projectId: 'p1', files: [], success: false, filesGenerated: 0 });
    expect(logged).toHaveLength(4);
    expect(logged[0]).toMatch(/^Knowledge overview\.md fehlgeschlagen: /);
  });
});

// ---- loading for prompts ----

describe('loading stored knowledge', () => {
  async function store(workspaceName: string, projectId: string, files: Record<string, string>) {
    for (const [filename, content] of Object.entries(files)) await invoke('write_knowledge', { workspaceName, projectId, filename, content });
  }

  it('loadWorkspaceKnowledge reads only flagged projects, each under its heading, joined by an empty line', async () => {
    await store('Laden', 'eins', { 'overview.md': 'Uebersicht 1', 'architecture.md': 'Architektur 1' });
    await store('Laden', 'ohne-flag', { 'overview.md': 'darf nicht erscheinen' });
    await store('Laden', 'drei', { 'overview.md': 'Uebersicht 3' });
    const projects = [
      localProject('/x', { id: 'eins', name: 'Eins', knowledge_generated: true }),
      localProject('/x', { id: 'ohne-flag', name: 'Ohne', knowledge_generated: false }),
      localProject('/x', { id: 'leer', name: 'Leer', knowledge_generated: true }),
      localProject('/x', { id: 'drei', name: 'Drei', knowledge_generated: true }),
    ];
    const text = await knowledgeService.loadWorkspaceKnowledge(workspaceOf('Laden', projects));
    expect(text).toBe(
      '=== Projekt: Eins ===\n### architecture\nArchitektur 1\n\n### overview\nUebersicht 1' + '\n\n' + '=== Projekt: Drei ===\n### overview\nUebersicht 3',
    );
    expect(calls.filter((c) => c.cmd === 'read_all_knowledge').map((c) => c.args.projectId)).toEqual(['eins', 'leer', 'drei']);
    expect(await knowledgeService.loadWorkspaceKnowledge(workspaceOf('Laden'))).toBe('');
  });

  it('listKnowledge and loadProjectKnowledge answer the stored files, and empty on failure', async () => {
    await store('Liste', 'p1', { 'b.md': 'B', 'a.md': 'A' });
    expect(await knowledgeService.listKnowledge('Liste', 'p1')).toEqual(['a.md', 'b.md']);
    expect(await knowledgeService.loadProjectKnowledge('Liste', 'p1')).toBe('### a\nA\n\n### b\nB');
    expect(await knowledgeService.listKnowledge('../Liste', 'p1')).toEqual([]);
    expect(await knowledgeService.loadProjectKnowledge('Liste', '../p1')).toBe('');
  });
});

// ---- the maker's server ----

describe('syncToServer', () => {
  const all = { 'overview.md': '# O', 'architecture.md': '# A', 'dependencies.md': '# D', 'key_files.md': '# K' };
  async function store(workspaceName: string, projectId: string, files: Record<string, string>) {
    for (const [filename, content] of Object.entries(files)) await invoke('write_knowledge', { workspaceName, projectId, filename, content });
  }

  it('sends one POST per stored section with the address, headers and body fields', async () => {
    await store('Sync', 'p1', all);
    expect(await knowledgeService.syncToServer('Sync', 'p1', 'Shop')).toBe(true);
    const labels = ['Projekt-Uebersicht', 'Architektur', 'Abhaengigkeiten', 'Wichtige Dateien'];
    expect(maker.requests.map((r) => ({ method: r.method, path: r.path, token: r.headers['x-api-token'], type: r.headers['content-type'], body: r.body }))).toEqual(
      SECTION_FILES.map((file, i) => ({
        method: 'POST',
        path: '/api/sync/files/',
        token: FAKE_TOKENS.sharedToken,
        type: 'application/json',
        body: {
          name: `knowledge/Sync/p1/${file}`,
          content: Object.values(all)[i],
          content_type: 'text/markdown',
          uploaded_by: 'desktop',
          description: `${labels[i]} fuer Shop`,
        },
      })),
    );
    expect(knowledgeService.SYNC_API).toBe(`${maker.url}/api/sync/files`);
    expect(knowledgeService.KNOWLEDGE_API).toBe(`${maker.url}/api/sync/knowledge`);
    expect(logged.join('\n')).not.toContain(FAKE_TOKENS.sharedToken);
  });

  it('sends only the stored sections: one request for overview.md alone', async () => {
    await store('Sync', 'nur-o', { 'overview.md': 'nur das' });
    expect(await knowledgeService.syncToServer('Sync', 'nur-o', 'Shop')).toBe(true);
    expect(maker.requests.map((r) => r.body.name)).toEqual(['knowledge/Sync/nur-o/overview.md']);
  });

  it('answers false when every upload is refused, after trying all four', async () => {
    await store('Sync', 'p1', all);
    maker.script([{ status: 500 }, { status: 500 }, { status: 500 }, { status: 500 }], 'POST /api/sync/files/');
    expect(await knowledgeService.syncToServer('Sync', 'p1', 'Shop')).toBe(false);
    expect(maker.requests).toHaveLength(4);
    expect(logged.filter((l) => l.startsWith('Knowledge-Sync'))).toEqual([]);
  });

  it('ends the upload with false and the console line when the connection is refused', async () => {
    await store('Sync', 'p1', all);
    setSettingOverrides({ SERVER_BASE_URL: `http://127.0.0.1:${await freePort()}` });
    expect(await knowledgeService.syncToServer('Sync', 'p1', 'Shop')).toBe(false);
    expect(logged.filter((l) => l.startsWith('Knowledge-Sync'))).toEqual([expect.stringMatching(/^Knowledge-Sync zum Server fehlgeschlagen: \S/)]);
  });

  it('ends the upload after 10 s without an answer', async () => {
    await store('Sync', 'p1', all);
    const clock = new ManualClock();
    setClock(clock);
    maker.script({ stall: true }, 'POST /api/sync/files/');
    const done = knowledgeService.syncToServer('Sync', 'p1', 'Shop');
    await vi.waitFor(() => expect(maker.requests).toHaveLength(1));
    await clock.advanceAsync(9999);
    expect(clock.pending).toBe(1);
    await clock.advanceAsync(1);
    expect(await done).toBe(false);
    expect(maker.requests).toHaveLength(1);
    expect(logged.filter((l) => l.startsWith('Knowledge-Sync'))).toEqual(['Knowledge-Sync zum Server fehlgeschlagen: Zeitlimit oder Abbruch']);
  });

  it('uploads generated texts with their secrets redacted; the stored file keeps them', async () => {
    const key = 'sk-proj-Abc123Def456Ghi789Jkl0';
    const dir = projectFolder({ '.env.example': `OPENAI_API_KEY=${key}\nPORT=8080\n` });
    // an answer that repeats what it was shown of the .env.example
    const echo = recorder((_i, prompt) => `Umgebung:\n${prompt.slice(prompt.indexOf('OPENAI_API_KEY'), prompt.indexOf('PORT='))}`);
    const result = await knowledgeService.scanProject(workspaceOf('Sync'), localProject(dir, { id: 'geheim' }), echo.generate);
    expect(result.success).toBe(true);
    expect(readFileSync(join(knowledgeDir('Sync', 'geheim'), 'overview.md'), 'utf8')).toBe(`Umgebung:\nOPENAI_API_KEY=${key}\n`);

    expect(await knowledgeService.syncToServer('Sync', 'geheim', 'Shop')).toBe(true);
    expect(maker.requests).toHaveLength(4);
    for (const r of maker.requests) {
      expect(r.body.content).toBe(`Umgebung:\nOPENAI_API_KEY=${REDACTED}\n`);
      expect(r.rawBody).not.toContain(key);
    }
  });
});

describe('the pull side', () => {
  it('syncFromServer writes only plain .md names, nothing outside the knowledge folder', async () => {
    const names = ['overview.md', '../evil.md', 'a/b.md', 'a\\b.md', 'notes.txt', '..md'];
    maker.script({ body: { files: names.map((filename) => ({ filename, content: `Inhalt von ${filename}` })) } }, 'GET /api/sync/knowledge/Mein%20WS/p1/');
    expect(await knowledgeService.syncFromServer('Mein WS', 'p1')).toBe(true);
    expect(maker.requests).toHaveLength(1);
    expect(maker.requests[0]).toMatchObject({ method: 'GET', path: '/api/sync/knowledge/Mein%20WS/p1/' });
    expect(maker.requests[0].headers['x-api-token']).toBe(FAKE_TOKENS.sharedToken);
    expect(await knowledgeService.listKnowledge('Mein WS', 'p1')).toEqual(['overview.md']);
    expect(readFileSync(join(knowledgeDir('Mein WS', 'p1'), 'overview.md'), 'utf8')).toBe('Inhalt von overview.md');
    expect(allFileNames(join(host.home, '.morvik', 'workspaces', 'Mein WS'))).toEqual(['overview.md']);
    expect(calls.filter((c) => c.cmd === 'write_knowledge')).toHaveLength(1);
  });

  const refused: Array<{ name: string; item: Record<string, unknown>; line: boolean }> = [
    { name: 'an empty files list', item: { body: { files: [] } }, line: false },
    { name: 'an error status', item: { status: 404 }, line: false },
    { name: 'an answer without a files list', item: { body: { bundle: 'x' } }, line: true },
  ];
  for (const c of refused) {
    it(`syncFromServer answers false for ${c.name}`, async () => {
      maker.script(c.item, 'GET /api/sync/knowledge/WS/leer/');
      expect(await knowledgeService.syncFromServer('WS', 'leer')).toBe(false);
      expect(logged.filter((l) => l.startsWith('Knowledge-Sync vom Server fehlgeschlagen:'))).toHaveLength(c.line ? 1 : 0);
      expect(existsSync(knowledgeDir('WS', 'leer'))).toBe(false);
    });
  }

  it('loadFromServer and listServerKnowledge answer the server, or "" and [] on failure', async () => {
    maker.script({ body: { bundle: '# Alles', files: [] } }, 'GET /api/sync/knowledge/WS/p1/');
    maker.script({ body: [{ workspace: 'WS', project: 'p1' }] }, 'GET /api/sync/knowledge/');
    expect(await knowledgeService.loadFromServer('WS', 'p1')).toBe('# Alles');
    expect(await knowledgeService.listServerKnowledge()).toEqual([{ workspace: 'WS', project: 'p1' }]);
    expect(maker.requests.map((r) => [r.path, r.headers['x-api-token']])).toEqual([
      ['/api/sync/knowledge/WS/p1/', FAKE_TOKENS.sharedToken],
      ['/api/sync/knowledge/', FAKE_TOKENS.sharedToken],
    ]);

    maker.script({ status: 500 }, 'GET /api/sync/knowledge/WS/p1/');
    maker.script({ status: 500 }, 'GET /api/sync/knowledge/');
    expect(await knowledgeService.loadFromServer('WS', 'p1')).toBe('');
    expect(await knowledgeService.listServerKnowledge()).toEqual([]);
    maker.script({ body: { files: [] } }, 'GET /api/sync/knowledge/WS/p1/');
    expect(await knowledgeService.loadFromServer('WS', 'p1')).toBe('');
  });

  it('sends nothing while SERVER_BASE_URL is empty', async () => {
    await invoke('write_knowledge', { workspaceName: 'Aus', projectId: 'p1', filename: 'overview.md', content: 'x' });
    setSettingOverrides({ SERVER_BASE_URL: '' });
    expect(await knowledgeService.syncToServer('Aus', 'p1', 'Shop')).toBe(false);
    expect(await knowledgeService.syncFromServer('Aus', 'p1')).toBe(false);
    expect(await knowledgeService.loadFromServer('Aus', 'p1')).toBe('');
    expect(await knowledgeService.listServerKnowledge()).toEqual([]);
    expect(maker.requests).toEqual([]);
    expect(knowledgeService.SYNC_API).toBe('');
  });
});

// ---- a real provider as the generator ----

describe('a scan through the provider service', () => {
  it('asks the Anthropic fake once per section and stores its answers', async () => {
    const dir = projectFolder({ 'Cargo.toml': '[package]\nname = "werkzeug"\n', 'src/main.rs': 'fn main() {}\n' });
    const service = new ProviderService({ sleep: async () => {} });
    service.loadConnections([
      { providerId: 'claude', authMethod: 'api_key', apiKey: 'sk-ant-test', baseUrl: anthropic.url, selectedModel: 'claude-opus-4-6', isConnected: true },
    ]);
    const texts = ['# Werkzeug', '## Aufbau', '- serde', '- src/main.rs: Einstieg'];
    for (const text of texts) anthropic.script({ text });
    const result = await knowledgeService.scanProject(workspaceOf('Modell'), localProject(dir, { id: 'rs', name: 'Werkzeug' }), (p) =>
      service.generateSimple('claude', p),
    );
    expect(result).toEqual({ projectId: 'rs', files: SECTION_FILES, success: true, filesGenerated: 4 });
    for (const [i, file] of SECTION_FILES.entries()) expect(readFileSync(join(knowledgeDir('Modell', 'rs'), file), 'utf8')).toBe(texts[i]);
    expect(anthropic.requests).toHaveLength(4);
    const sent = anthropic.requests.map((r) => r.body.messages);
    for (const [i, messages] of sent.entries()) {
      expect(messages).toHaveLength(1);
      expect(messages[0].role).toBe('user');
      const content = typeof messages[0].content === 'string' ? messages[0].content : messages[0].content[0].text;
      expect(content.startsWith(`Analysiere folgendes Projekt und erstelle: ${SECTION_PROMPTS[i]}\n\n`)).toBe(true);
      expect(content).toContain('\n--- Cargo.toml ---\n[package]\nname = "werkzeug"\n');
    }
  });
});
