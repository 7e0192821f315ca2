// The marketplace client on the real back end (command host, temporary HOME and
// XDG_DATA_HOME) against the maker's fake and its tools collection on loopback:
// browse, install with its test run and the approval question, the blocked
// list, publish, the store sync, the time limits and the three arms.
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest';
import { FAKE_TOKENS, startMakerFake, type MakerFake } from '../../tests/fakes/maker.mjs';
import { setClock } from '../base/clock';
import { ManualClock } from '../base/testing/manualClock';
import { setTransport } from '../platform';
import { resetSettingOverrides, setSettingOverrides } from '../platform/settings';
import { startCommandHost, type CommandHost } from '../platform/testing/commandHost';
import { useAuthStore } from '../services/auth';
import { debugLog } from '../services/logger';
import { customToolRegistry, setTrustPrompt, type TrustRequest } from './customToolRegistry';
import { TRUST_FILE_NAME } from './customToolTrust';
import { executeTool } from './toolExecutor';
import { BLOCKED_TIMEOUT_MS, COLLECTION_TIMEOUT_MS, toolMarketplaceService as market } from './toolMarketplaceService';

let host: CommandHost;
let fake: MakerFake;
let clock: ManualClock;
let closedUrl: string;
let logged: Array<[string, string, string]>;
let pushes: MockInstance<typeof customToolRegistry.pushToServer>;
const asked: TrustRequest[] = [];

const TOKEN = `ghp_${'A1b2C3d4E5'.repeat(4).slice(0, 36)}`;
const EMPTY_SCHEMA = { type: 'object', properties: {}, required: [] };
const schema = { type: 'object', properties: { text: { type: 'string' } }, required: ['text'] };

beforeAll(async () => {
  host = await startCommandHost();
  fake = await startMakerFake();
  setTransport(host.transport);
  const server = createServer();
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', () => r()));
  closedUrl = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  await new Promise<void>((r) => server.close(() => r()));
});
afterAll(async () => {
  setTransport(null);
  await fake.stop();
  await host.stop();
});

const toolsDir = () => join(host.dataHome, 'morvik', 'custom-tools');
const trustFile = () => join(host.dataHome, 'com.morvik.desktop', TRUST_FILE_NAME);

/** Answers every approval question with `approved`, and notes the question. */
const answer = (approved: boolean) =>
  setTrustPrompt(async (request) => {
    asked.push(request);
    return approved;
  });

beforeEach(() => {
  fake.reset();
  rmSync(toolsDir(), { recursive: true, force: true });
  rmSync(trustFile(), { force: true });
  customToolRegistry.loaded = false;
  pushes = vi.spyOn(customToolRegistry, 'pushToServer');
  clock = new ManualClock();
  setClock(clock);
  setSettingOverrides({ SERVER_BASE_URL: fake.url });
  useAuthStore.setState({ agentToken: FAKE_TOKENS.agentToken });
  asked.length = 0;
  answer(true);
  logged = [];
  for (const level of ['debug', 'info', 'warn', 'error'] as const) {
    vi.spyOn(debugLog, level).mockImplementation((category: string, message: string) => {
      logged.push([level, category, message]);
    });
  }
});
afterEach(async () => {
  // An install pushes the tool back in the background; on a loaded machine that push could land
  // in the next test's collection. Let it end here.
  await Promise.allSettled(pushes.mock.results.map((r) => r.value));
  vi.restoreAllMocks();
  setClock(null);
  setTrustPrompt(null);
  resetSettingOverrides();
  useAuthStore.setState({ agentToken: null });
});

const lines = (category = 'marketplace') => logged.filter(([, c]) => c === category).map(([level, , m]) => `${level} ${m}`);

/** A tool written straight to disk, as by hand. */
function handMade(name: string, script = 'echo hallo\n', manifest: Record<string, unknown> = {}, scriptName = 'run.sh') {
  mkdirSync(join(toolsDir(), name), { recursive: true });
  writeFileSync(join(toolsDir(), name, 'tool.json'), JSON.stringify({ name, description: `${name} von Hand`, parameters: schema, script: scriptName, ...manifest }));
  writeFileSync(join(toolsDir(), name, scriptName), script);
}

const entry = (name: string, extra: Record<string, unknown> = {}) => ({
  name,
  description: `Kann ${name}`,
  parameters_schema: schema,
  script_filename: 'run.sh',
  script_content: 'exit 0\n',
  script_type: 'sh',
  created_by: 'morvik-desktop',
  ...extra,
});

/** Lets the fake's answers and the back end's calls run until `done` holds. */
async function until(done: () => boolean, what: string) {
  for (let i = 0; i < 2000 && !done(); i++) await new Promise((r) => setTimeout(r, 5));
  if (!done()) throw new Error(`not reached: ${what}`);
}

const HEAD_ALL = '## Morvik Tool Marketplace';
const FOOT = '---\nKategorien: all, testing, web, data, system, ai, communication, devops';

describe('browse', () => {
  const seed = () => {
    fake.addTool(entry('pdf_merge', { description: 'Fuegt PDFs zusammen', category: 'data', tags: 'pdf, merge', script_type: 'py', test_status: 'passed' }));
    fake.addTool(entry('http_check', { description: 'Prueft eine URL', category: 'web', tags: 'http, status', test_status: 'failed' }));
    const { script_type: _t, ...bare } = entry('nackt', { description: 'Ohne Angaben', test_status: 'pending' });
    fake.addTool(bare);
    fake.addTool({ tags: 'lose', category: 'devops' });
    handMade('http_check');
  };
  type Case = { name: string; category?: string; query?: string; answer?: Record<string, unknown>; base?: string; output: string; log: string[] };
  const cases: Case[] = [
    {
      name: 'all',
      output: [
        HEAD_ALL,
        '**4 Tools gefunden:**',
        '### pdf_merge 📦 verfuegbar',
        'Fuegt PDFs zusammen [getestet]',
        '**Typ:** py | **Kategorie:** data | **Tags:** pdf, merge',
        '→ Installieren: `marketplace_install(tool_name="pdf_merge")`',
        '',
        '### http_check ✅ installiert',
        'Prueft eine URL [test fehlgeschlagen]',
        '**Typ:** sh | **Kategorie:** web | **Tags:** http, status',
        '',
        '### nackt 📦 verfuegbar',
        'Ohne Angaben',
        '**Typ:** script | **Kategorie:** system | **Tags:** -',
        '→ Installieren: `marketplace_install(tool_name="nackt")`',
        '',
        '###  📦 verfuegbar',
        '',
        '**Typ:** script | **Kategorie:** devops | **Tags:** lose',
        '→ Installieren: `marketplace_install(tool_name="")`',
        '',
        FOOT,
      ].join('\n'),
      log: ['info Browse: category=all query=*'],
    },
    {
      name: 'web with a query in capitals matching tags in small letters',
      category: 'web',
      query: 'STATUS',
      output: [
        HEAD_ALL,
        '**Kategorie:** web',
        '**Suche:** STATUS',
        '**1 Tool gefunden:**',
        '### http_check ✅ installiert',
        'Prueft eine URL [test fehlgeschlagen]',
        '**Typ:** sh | **Kategorie:** web | **Tags:** http, status',
        '',
        FOOT,
      ].join('\n'),
      log: ['info Browse: category=web query=STATUS'],
    },
    {
      name: 'a query over names and descriptions, with an entry lacking both',
      query: 'pdf',
      output: [
        HEAD_ALL,
        '**Suche:** pdf',
        '**1 Tool gefunden:**',
        '### pdf_merge 📦 verfuegbar',
        'Fuegt PDFs zusammen [getestet]',
        '**Typ:** py | **Kategorie:** data | **Tags:** pdf, merge',
        '→ Installieren: `marketplace_install(tool_name="pdf_merge")`',
        '',
        FOOT,
      ].join('\n'),
      log: ['info Browse: category=all query=pdf'],
    },
    { name: 'nothing with a query', query: 'zzz', output: 'Keine Tools gefunden fuer "zzz".', log: ['info Browse: category=all query=zzz'] },
    { name: 'nothing in a category', category: 'ai', output: 'Keine Tools gefunden in Kategorie "ai".', log: ['info Browse: category=ai query=*'] },
    {
      name: 'nothing in a category with a query',
      category: 'web',
      query: 'pdf',
      output: 'Keine Tools gefunden in Kategorie "web" fuer "pdf".',
      log: ['info Browse: category=web query=pdf'],
    },
    {
      name: 'an error status',
      answer: { status: 503 },
      output: 'Keine Tools gefunden.',
      log: ['info Browse: category=all query=*', 'warn Server antwortet mit HTTP 503'],
    },
    {
      name: 'a body that is not JSON',
      answer: { body: 'kein json' },
      output: 'Keine Tools gefunden.',
      log: ['info Browse: category=all query=*', expect.stringMatching(/^error Fehler beim Laden: .+JSON/) as unknown as string],
    },
    {
      name: 'an unreachable collection',
      base: 'closed',
      output: 'Keine Tools gefunden.',
      log: ['info Browse: category=all query=*', expect.stringMatching(/^error Fehler beim Laden: .+/) as unknown as string],
    },
  ];

  it.each(cases)('$name', async (c) => {
    seed();
    if (c.answer) fake.script(c.answer, 'GET /api/v1/tools/');
    if (c.base === 'closed') setSettingOverrides({ SERVER_BASE_URL: closedUrl });
    expect(await market.browse(c.category, c.query)).toBe(c.output);
    expect(lines()).toEqual(c.log);
  });

  it('reads a paged answer and counts two entries as Tools', async () => {
    fake.addTool(entry('eins', { category: 'testing' }));
    fake.addTool(entry('zwei', { category: 'testing' }));
    fake.setToolsShape('results');
    const out = await market.browse('testing');
    expect(out.split('\n').slice(0, 3)).toEqual([HEAD_ALL, '**Kategorie:** testing', '**2 Tools gefunden:**']);
    const get = fake.requests.find((r) => r.method === 'GET');
    expect(get?.headers.authorization).toBe(`Agent ${FAKE_TOKENS.agentToken}`);
    expect(get?.headers['content-type']).toBe('application/json');
  });
});

describe('install', () => {
  const outcome = (name: string, test: string | null, type = 'sh') =>
    [
      `✅ Tool "${name}" erfolgreich installiert!`,
      '',
      `**Beschreibung:** Kann ${name}`,
      `**Typ:** ${type}`,
      `**Nutzen mit:** \`custom_${name}\``,
      ...(test === null ? [] : ['', '**Test-Ergebnis:**', test]),
      '',
      'Das Tool ist ab sofort verfuegbar. Alle Custom Tools: `list_custom_tools`',
    ].join('\n');
  const manifestOf = (name: string) => JSON.parse(readFileSync(join(toolsDir(), name, 'tool.json'), 'utf8'));
  const marker = () => join(host.home, 'lief.txt');
  beforeEach(() => rmSync(marker(), { force: true }));

  type Case = { name: string; tool: Record<string, unknown> | null; test?: boolean; approve?: boolean; local?: boolean; output: string; check?: () => void };
  const cases: Case[] = [
    { name: 'already installed', tool: entry('t'), local: true, output: 'Tool "t" ist bereits installiert. Nutze es mit `custom_t`.' },
    {
      name: 'not in the collection',
      tool: entry('anderes'),
      output: 'Tool "t" nicht im Marketplace gefunden. Nutze `marketplace_browse` um verfuegbare Tools zu sehen.',
    },
    ...[
      ['null', null],
      ['an array', [1, 2]],
      ['an object without properties', { type: 'object', required: [] }],
    ].map(([what, given]) => ({
      name: `schema ${what}, no test`,
      tool: entry('t', { parameters_schema: given }),
      test: false,
      output: outcome('t', null),
      check: () => expect(manifestOf('t').parameters).toEqual(EMPTY_SCHEMA),
    })),
    { name: 'a proper schema, no test', tool: entry('t'), test: false, output: outcome('t', null), check: () => expect(manifestOf('t').parameters).toEqual(schema) },
    {
      name: 'a test that passes with the test parameter',
      tool: entry('t', { script_content: '[ "$TOOL_PARAM__TEST" = true ] || exit 4\necho lief > "$HOME/lief.txt"\n' }),
      output: outcome('t', '✅ Test bestanden (exit 0)'),
      check: () => expect(readFileSync(marker(), 'utf8')).toBe('lief\n'),
    },
    {
      name: 'a test writing only to standard error, cut at 200 characters',
      tool: entry('t', { script_content: 'head -c 250 /dev/zero | tr "\\0" e >&2\nexit 3\n' }),
      output: outcome('t', `⚠️ Test-Ausgabe: ${'e'.repeat(200)}`),
    },
    { name: 'a test writing only to standard output', tool: entry('t', { script_content: 'echo nur-aus\nexit 2\n' }), output: outcome('t', '⚠️ Test-Ausgabe: nur-aus\n') },
    { name: 'a test writing nothing', tool: entry('t', { script_content: 'exit 1\n' }), output: outcome('t', '⚠️ Test-Ausgabe: (leer)') },
    {
      name: 'an unknown extension',
      tool: entry('t', { script_filename: 'run.xyz', script_type: 'xyz' }),
      output: outcome('t', '⚠️ Test nicht moeglich: Unbekannte Script-Endung: .xyz - Nutze .ps1, .py, .js, .bat oder .sh', 'xyz'),
    },
    {
      name: 'the question declined',
      tool: entry('t', { script_content: 'echo lief > "$HOME/lief.txt"\n' }),
      approve: false,
      output: outcome('t', '⚠️ Test nicht moeglich: Ausfuehrung nicht bestaetigt: t'),
      check: () => {
        expect(existsSync(marker())).toBe(false);
        expect(existsSync(join(toolsDir(), 't', 'run.sh'))).toBe(true);
        // nothing approved: the tool is only kept as declined
        const stored: Record<string, string> = existsSync(trustFile()) ? JSON.parse(readFileSync(trustFile(), 'utf8')) : {};
        expect(Object.values(stored).every((v) => v.startsWith('declined:'))).toBe(true);
      },
    },
    {
      name: 'a blocked entry',
      tool: entry('t', { blocked: true, script_content: 'echo lief > "$HOME/lief.txt"\n' }),
      output: 'Tool "t" ist vom Marketplace gesperrt.',
      check: () => {
        expect(existsSync(join(toolsDir(), 't'))).toBe(false);
        expect(existsSync(marker())).toBe(false);
      },
    },
  ];

  it.each(cases)('$name', async (c) => {
    if (c.tool) fake.addTool(c.tool);
    if (c.local) handMade('t');
    answer(c.approve ?? true);
    expect(await market.install('t', c.test ?? true)).toBe(c.output);
    const testRan = c.output.includes('**Test-Ergebnis:**');
    // the downloaded script is shown before the test runs
    expect(asked.map((r) => [r.name, r.script])).toEqual(testRan ? [['t', c.tool?.script_content]] : []);
    c.check?.();
  });

  it('logs its steps, and the registry pushes the installed tool back in the background', async () => {
    fake.addTool(entry('t', { category: 'data', test_status: 'passed' }));
    await market.install('t');
    expect(lines()).toEqual(['info Installiere Tool: t', 'info Tool "t" installiert', 'info Teste Tool: t']);
    await until(() => fake.requests.some((r) => r.method === 'POST'), 'the push');
    const push = fake.requests.find((r) => r.method === 'POST');
    expect(push?.body).toMatchObject({ name: 't', script_content: 'exit 0\n', created_by: 'morvik-desktop' });
    expect(push?.headers.authorization).toBe(`Agent ${FAKE_TOKENS.agentToken}`);
  });

  it('answers a refusal of the back end', async () => {
    fake.addTool(entry('t', { script_filename: '../weg.sh' }));
    expect(await market.install('t')).toMatch(/^Installation fehlgeschlagen: Ungueltiger Script-Dateiname: '\.\.\/weg\.sh'/);
    expect(lines()).toEqual(['info Installiere Tool: t']);
  });
});

describe('testTool', () => {
  it('reports the time-out of an approved tool whose manifest sets 500 ms', async () => {
    handMade('langsam', 'sleep 20\n', { timeout_ms: 500 });
    expect(await market.testTool('langsam')).toBe('⚠️ Test-Ausgabe: Timeout nach 500ms');
    expect(asked.map((r) => r.name)).toEqual(['langsam']);
    expect(lines()).toEqual(['info Teste Tool: langsam']);
  });
});

describe('checkBlockedTools', () => {
  it('deletes only installed blocked tools, keeps them in the collection, goes on after a failed delete', async () => {
    handMade('boese');
    handMade('gut');
    handMade('weg');
    fake.addTool(entry('weg', { blocked: true }));
    fake.addTool(entry('boese', { blocked: true }));
    fake.addTool(entry('fremd', { blocked: true }));
    fake.addTool(entry('gut'));
    // known to the registry, gone from disk: the delete fails
    await customToolRegistry.getAll();
    rmSync(join(toolsDir(), 'weg'), { recursive: true });

    expect(await market.checkBlockedTools()).toEqual(['boese']);
    expect(existsSync(join(toolsDir(), 'boese'))).toBe(false);
    expect(existsSync(join(toolsDir(), 'gut'))).toBe(true);
    expect([...fake.tools.keys()]).toEqual(['weg', 'boese', 'fremd', 'gut']);
    expect(lines()).toEqual(['error Konnte blockiertes Tool "weg" nicht entfernen', 'warn Tool "boese" blockiert und lokal entfernt']);
    const request = fake.requests.find((r) => r.path === '/api/v1/tools/blocked/');
    expect(request?.method).toBe('GET');
    expect(request?.headers.authorization).toBeUndefined();
    expect(request?.headers['content-type']).toBeUndefined();
  });

  it.each([
    ['an error status', () => fake.script({ status: 500 }, 'GET /api/v1/tools/blocked/')],
    ['a body that is not JSON', () => fake.script({ body: '<html>' }, 'GET /api/v1/tools/blocked/')],
    ['no list in the answer', () => fake.script({ body: { blocked: ['boese'] } }, 'GET /api/v1/tools/blocked/')],
    ['an unreachable server', () => setSettingOverrides({ SERVER_BASE_URL: closedUrl })],
  ])('answers nothing and logs no marketplace line for %s', async (_what, fault) => {
    handMade('boese');
    fake.addTool(entry('boese', { blocked: true }));
    fault();
    expect(await market.checkBlockedTools()).toEqual([]);
    expect(existsSync(join(toolsDir(), 'boese'))).toBe(true);
    expect(lines()).toEqual([]);
  });

  it('keeps the request module its own line for a failed request', async () => {
    setSettingOverrides({ SERVER_BASE_URL: closedUrl });
    await market.checkBlockedTools();
    expect(lines('maker')).toEqual(['warn GET /api/v1/tools/blocked/ ohne Antwort']);
  });
});

describe('publish', () => {
  const published = (word: string, category: string, tags: string) =>
    [
      `✅ Tool "p" ${word}!`,
      '',
      `**Kategorie:** ${category}`,
      `**Tags:** ${tags}`,
      '',
      'Das Tool ist jetzt im Marketplace verfuegbar. Andere Desktop-Instanzen koennen es mit `marketplace_install(tool_name="p")` installieren.',
    ].join('\n');

  it('sends the body keys in order, answers 201 as new and 200 as updated, empty tags as "-"', async () => {
    handMade('p', 'print("p")\n', {}, 'run.py');
    expect(await market.publish('p', 'data', 'pdf, merge')).toBe(published('neu veroeffentlicht', 'data', 'pdf, merge'));
    expect(await market.publish('p', 'system', '')).toBe(published('aktualisiert', 'system', '-'));
    const [first, second] = fake.requests;
    expect(first).toMatchObject({ method: 'POST', path: '/api/v1/tools/' });
    expect(Object.keys(first.body)).toEqual([
      'name',
      'description',
      'parameters_schema',
      'script_filename',
      'script_content',
      'script_type',
      'category',
      'tags',
      'created_by',
    ]);
    expect(first.body).toEqual({
      name: 'p',
      description: 'p von Hand',
      parameters_schema: schema,
      script_filename: 'run.py',
      script_content: 'print("p")\n',
      script_type: 'py',
      category: 'data',
      tags: 'pdf, merge',
      created_by: 'morvik-desktop',
    });
    expect(first.headers.authorization).toBe(`Agent ${FAKE_TOKENS.agentToken}`);
    expect(first.headers['content-type']).toBe('application/json');
    expect(second.body).toMatchObject({ category: 'system', tags: '' });
    expect(lines()).toEqual(['info Veroeffentliche Tool: p', 'info Veroeffentliche Tool: p']);
  });

  type Case = { name: string; prepare: () => void; output: string | RegExp; sent: number };
  const cases: Case[] = [
    {
      name: 'no local tool',
      prepare: () => handMade('anderes'),
      output: 'Lokales Tool "p" nicht gefunden. Erstelle es zuerst mit `create_tool`. Verfuegbare Tools: `list_custom_tools`',
      sent: 0,
    },
    {
      name: 'an unreadable script',
      prepare: () => {
        handMade('p');
        rmSync(join(toolsDir(), 'p', 'run.sh'));
      },
      output: 'Script-Inhalt konnte nicht gelesen werden. Ist das Tool vollstaendig?',
      sent: 0,
    },
    {
      name: 'a script holding a token',
      prepare: () => handMade('p', `curl -H "Authorization: token ${TOKEN}" https://example.invalid\n`),
      output: 'Veroeffentlichung abgelehnt: Script enthaelt ein Secret.',
      sent: 0,
    },
    {
      name: 'an error status with a long body',
      prepare: () => {
        handMade('p');
        fake.script({ status: 400, body: 'x'.repeat(300) }, 'POST /api/v1/tools/');
      },
      output: `Veroeffentlichung fehlgeschlagen: HTTP 400 ${'x'.repeat(200)}`,
      sent: 1,
    },
    {
      name: 'a network failure',
      prepare: () => {
        handMade('p');
        setSettingOverrides({ SERVER_BASE_URL: closedUrl });
      },
      output: /^Netzwerkfehler beim Veroeffentlichen: .+/,
      sent: 0,
    },
  ];

  it.each(cases)('$name', async (c) => {
    c.prepare();
    const out = await market.publish('p', 'system', '');
    if (typeof c.output === 'string') expect(out).toBe(c.output);
    else expect(out).toMatch(c.output);
    expect(fake.requests.filter((r) => r.method === 'POST')).toHaveLength(c.sent);
  });
});

describe('time limits on the clock', () => {
  const cases = [
    { name: 'the collection', route: 'GET /api/v1/tools/', limit: COLLECTION_TIMEOUT_MS, run: () => market.fetchTools(), result: [] as unknown },
    { name: 'the blocked list', route: 'GET /api/v1/tools/blocked/', limit: BLOCKED_TIMEOUT_MS, run: () => market.checkBlockedTools(), result: [] as unknown },
    {
      name: 'publishing',
      route: 'POST /api/v1/tools/',
      limit: COLLECTION_TIMEOUT_MS,
      run: () => market.publish('p', 'system', ''),
      result: 'Netzwerkfehler beim Veroeffentlichen: Zeitlimit oder Abbruch' as unknown,
    },
  ];

  it.each(cases)('gives up $name after its limit', async (c) => {
    handMade('p');
    fake.script({ stall: true }, c.route);
    let result: unknown;
    void c.run().then((r) => (result = r));
    await until(() => fake.requests.length === 1, 'the request');
    clock.advance(c.limit - 1);
    await new Promise((r) => setTimeout(r, 50));
    expect(result).toBeUndefined();
    clock.advance(1);
    await until(() => result !== undefined, 'the answer');
    expect(result).toEqual(c.result);
  });
});

describe('syncFromStore', () => {
  it('counts new and installed tools without the blocked ones, and logs when some are new', async () => {
    handMade('da');
    handMade('gesperrt_da');
    fake.addTool(entry('neu1'));
    fake.addTool(entry('da'));
    fake.addTool(entry('gesperrt', { blocked: true }));
    fake.addTool(entry('gesperrt_da', { blocked: true }));
    fake.addTool(entry('neu2'));
    expect(await market.syncFromStore()).toEqual({ available: ['neu1', 'neu2'], alreadyInstalled: 1 });
    expect(lines()).toEqual(['info Store-Sync: 2 neue Tools verfuegbar, 1 bereits installiert']);
  });

  it.each([
    { what: 'an empty collection', prepare: () => undefined, result: { available: [], alreadyInstalled: 0 }, log: [] },
    { what: 'only installed tools', prepare: () => fake.addTool(entry('da')), result: { available: [], alreadyInstalled: 1 }, log: [] },
    {
      what: 'an error status',
      prepare: () => fake.script({ status: 500 }, 'GET /api/v1/tools/'),
      result: { available: [], alreadyInstalled: 0 },
      log: ['warn Server antwortet mit HTTP 500'],
    },
    {
      // a server not set up yet (first start) is no fault
      what: 'no server set',
      prepare: () => setSettingOverrides({ SERVER_BASE_URL: '' }),
      result: { available: [], alreadyInstalled: 0 },
      log: [],
    },
  ])('with $what logs no sync line', async (c) => {
    handMade('da');
    c.prepare();
    expect(await market.syncFromStore()).toEqual(c.result);
    expect(lines()).toEqual(c.log);
  });
});

describe('the arms through executeTool', () => {
  const run = (name: string, input: Record<string, unknown>) => executeTool({ id: name, name, input }, null);

  type Case = { name: string; tool: string; input: Record<string, unknown>; output: string | RegExp; isError?: boolean; check?: () => void };
  const cases: Case[] = [
    { name: 'browse with the default category', tool: 'marketplace_browse', input: {}, output: /^## Morvik Tool Marketplace\n\*\*1 Tool gefunden:\*\*\n### t 📦/ },
    { name: 'browse a category with nothing', tool: 'marketplace_browse', input: { category: 'ai', query: 'x' }, output: 'Keine Tools gefunden in Kategorie "ai" fuer "x".' },
    { name: 'install without tool_name', tool: 'marketplace_install', input: {}, output: 'Fehler: tool_name is required', isError: true },
    { name: 'install with test_after_install "no" still tests', tool: 'marketplace_install', input: { tool_name: 't', test_after_install: 'no' }, output: /\*\*Test-Ergebnis:\*\*\n✅ Test bestanden \(exit 0\)/ },
    { name: 'install with test_after_install "false"', tool: 'marketplace_install', input: { tool_name: 't', test_after_install: 'false' }, output: /^✅ Tool "t" erfolgreich installiert!\n\n(?![\s\S]*Test-Ergebnis)/ },
    { name: 'publish without tool_name', tool: 'marketplace_publish', input: { category: 'web' }, output: 'Fehler: tool_name is required', isError: true },
    {
      name: 'publish with the default category and tags',
      tool: 'marketplace_publish',
      input: { tool_name: 'lokal' },
      output: /^✅ Tool "lokal" neu veroeffentlicht!\n\n\*\*Kategorie:\*\* system\n\*\*Tags:\*\* -\n/,
      check: () => expect(fake.requests.find((r) => r.method === 'POST')?.body).toMatchObject({ category: 'system', tags: '' }),
    },
  ];

  it.each(cases)('$name', async (c) => {
    fake.addTool(entry('t'));
    handMade('lokal');
    const result = await run(c.tool, c.input);
    if (typeof c.output === 'string') expect(result.output).toBe(c.output);
    else expect(result.output).toMatch(c.output);
    expect(result.isError).toBe(c.isError ?? false);
    c.check?.();
  });
});
