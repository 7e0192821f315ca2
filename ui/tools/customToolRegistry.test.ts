// The custom tool registry on the real back end (command host, temporary HOME
// and XDG_DATA_HOME) against the maker's fake on loopback: definitions, push,
// pull and sync, approval of tool files before a run, and the four arms.
import { existsSync, mkdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { FAKE_TOKENS, startMakerFake, type MakerFake } from '../../tests/fakes/maker.mjs';
import { setClock } from '../base/clock';
import { ManualClock } from '../base/testing/manualClock';
import { invoke, setTransport } from '../platform';
import { resetSettingOverrides, setSettingOverrides } from '../platform/settings';
import { startCommandHost, type CommandHost } from '../platform/testing/commandHost';
import { useAuthStore } from '../services/auth';
import { debugLog } from '../services/logger';
import { CustomToolRegistry, customToolRegistry, setTrustPrompt, type TrustRequest } from './customToolRegistry';
import { TRUST_FILE_NAME, TRUST_PROMPT_TIMEOUT_MS } from './customToolTrust';
import { executeTool } from './toolExecutor';

let host: CommandHost;
let fake: MakerFake;
let clock: ManualClock;
let logged: Array<[string, string, string]>;
let failList = false;
/** The calls the host answered, in order. */
const answered: string[] = [];

const TOKEN = `ghp_${'A1b2C3d4E5'.repeat(4).slice(0, 36)}`;

beforeAll(async () => {
  host = await startCommandHost();
  fake = await startMakerFake();
  // One injected fault on top of the real host: the local listing fails.
  setTransport((cmd, args) =>
    failList && cmd === 'list_custom_tools'
      ? Promise.reject(new Error('Kann custom-tools nicht lesen: kaputt'))
      : host.transport(cmd, args).finally(() => answered.push(cmd)),
  );
});
afterAll(async () => {
  setTransport(null);
  await fake.stop();
  await host.stop();
});

const toolsDir = () => join(host.dataHome, 'morvik', 'custom-tools');
const trustFile = () => join(host.dataHome, 'com.morvik.desktop', TRUST_FILE_NAME);

beforeEach(() => {
  fake.reset();
  failList = false;
  rmSync(toolsDir(), { recursive: true, force: true });
  rmSync(trustFile(), { force: true });
  clock = new ManualClock();
  setClock(clock);
  setSettingOverrides({ SERVER_BASE_URL: fake.url });
  useAuthStore.setState({ agentToken: FAKE_TOKENS.agentToken });
  setTrustPrompt(null);
  logged = [];
  for (const level of ['debug', 'info', 'warn', 'error'] as const) {
    vi.spyOn(debugLog, level).mockImplementation((category: string, message: string) => {
      logged.push([level, category, message]);
    });
  }
});
afterEach(() => {
  vi.restoreAllMocks();
  setClock(null);
  setTrustPrompt(null);
  resetSettingOverrides();
  useAuthStore.setState({ agentToken: null });
});

const lines = (category: string) => logged.filter(([, c]) => c === category).map(([level, , m]) => `${level} ${m}`);
const schema = { type: 'object', properties: { text: { type: 'string' } }, required: ['text'] };

/** A tool written straight to disk, as by hand or by another program. */
function handMade(name: string, manifest: Record<string, unknown>, script: string, scriptName = 'run.sh') {
  mkdirSync(join(toolsDir(), name), { recursive: true });
  writeFileSync(join(toolsDir(), name, 'tool.json'), JSON.stringify({ name, description: 'von Hand', parameters: schema, script: scriptName, ...manifest }));
  writeFileSync(join(toolsDir(), name, scriptName), script);
}

const serverTool = (name: string, extra: Record<string, unknown> = {}) => ({
  name,
  description: `Server-Tool ${name}`,
  parameters_schema: schema,
  script_filename: 'run.sh',
  script_content: `echo ${name}\n`,
  script_type: 'sh',
  created_by: 'morvik-desktop',
  ...extra,
});

/** Lets the fake's answer and the back end's calls run until `done` holds. */
async function until(done: () => boolean, what: string) {
  for (let i = 0; i < 2000 && !done(); i++) await new Promise((r) => setTimeout(r, 5));
  if (!done()) throw new Error(`not reached: ${what}`);
}

describe('definitions', () => {
  it('offers every manifest as a custom_ tool; an empty description keeps the prefix, a schema that is no object becomes the empty object schema', async () => {
    handMade('a', { description: 'macht a' }, 'echo a');
    handMade('leer', { description: '' }, 'echo b');
    handMade('ohne', { parameters: null }, 'echo c');
    handMade('liste', { parameters: [1] }, 'echo d');
    const defs = await new CustomToolRegistry().getToolDefinitions();
    const byName = Object.fromEntries(defs.map((d) => [d.name, d]));
    expect(byName.custom_a).toEqual({ name: 'custom_a', description: '[Custom Tool] macht a', parameters: schema });
    expect(byName.custom_leer.description).toBe('[Custom Tool] ');
    const empty = { type: 'object', properties: {}, required: [] };
    expect(byName.custom_ohne.parameters).toEqual(empty);
    expect(byName.custom_liste.parameters).toEqual(empty);
    // the manifest stays as it was
    expect(JSON.parse(readFileSync(join(toolsDir(), 'ohne', 'tool.json'), 'utf8')).parameters).toBeNull();
  });

  it('sees a created tool at once, keeps the old cache after a failed load, and sees a tool made by hand after the next create, delete or loadAll', async () => {
    const registry = new CustomToolRegistry();
    expect(await registry.getToolDefinitions()).toEqual([]);
    await registry.createTool('eins', 'erstes', schema, 'run.sh', 'echo 1');
    expect((await registry.getToolDefinitions()).map((d) => d.name)).toEqual(['custom_eins']);

    handMade('hand', {}, 'echo h');
    expect((await registry.getToolDefinitions()).map((d) => d.name)).toEqual(['custom_eins']);
    failList = true;
    expect(await registry.loadAll()).toEqual([]);
    expect((await registry.getAll()).map((t) => t.name)).toEqual(['eins']);
    expect(lines('custom-tools')).toContain('error Laden fehlgeschlagen: Kann custom-tools nicht lesen: kaputt');
    failList = false;

    await registry.createTool('zwei', 'zweites', schema, 'run.sh', 'echo 2');
    expect((await registry.getToolDefinitions()).map((d) => d.name).sort()).toEqual(['custom_eins', 'custom_hand', 'custom_zwei']);
    handMade('noch', {}, 'echo n');
    await registry.deleteTool('zwei');
    expect((await registry.getToolDefinitions()).map((d) => d.name).sort()).toEqual(['custom_eins', 'custom_hand', 'custom_noch']);
    handMade('drei', {}, 'echo 3');
    await registry.loadAll();
    expect((await registry.getToolDefinitions()).map((d) => d.name)).toContain('custom_drei');
    expect(lines('custom-tools')).toEqual(expect.arrayContaining(['info Tool erstellt: eins', 'info Tool geloescht: zwei', 'info 4 Custom Tools geladen']));
    // the two background pushes have arrived
    await until(() => fake.requests.filter((r) => r.method === 'POST').length === 2, 'the pushes');
  });
});

describe('push', () => {
  const manifest = (script: string, name = 'p') => ({
    name,
    description: 'schiebt',
    parameters: schema,
    script,
    interpreter: null,
    timeout_ms: 30000,
    created_at: null,
    created_by: 'ai',
  });

  it.each([
    ['run.py', 'py'],
    ['tool', 'tool'],
    ['weird.', 'ps1'],
    ['a.b.sh', 'sh'],
  ])('sends %s with the body keys in order and script_type %s', async (script, type) => {
    handMade('p', { script }, 'print("hallo")\n', script);
    expect(await new CustomToolRegistry().pushToServer(manifest(script))).toBe(true);
    const req = fake.requests[0];
    expect(req).toMatchObject({ method: 'POST', path: '/api/v1/tools/' });
    expect(Object.keys(req.body)).toEqual(['name', 'description', 'parameters_schema', 'script_filename', 'script_content', 'script_type', 'created_by']);
    expect(req.body).toEqual({
      name: 'p',
      description: 'schiebt',
      parameters_schema: schema,
      script_filename: script,
      script_content: 'print("hallo")\n',
      script_type: type,
      created_by: 'morvik-desktop',
    });
    expect(req.headers.authorization).toBe(`Agent ${FAKE_TOKENS.agentToken}`);
    expect(req.headers['content-type']).toBe('application/json');
  });

  it('logs 201 as new and 200 as updated; without a token sends the empty value and logs the 401', async () => {
    handMade('p', {}, 'echo p');
    const registry = new CustomToolRegistry();
    expect(await registry.pushToServer(manifest('run.sh'))).toBe(true);
    expect(await registry.pushToServer(manifest('run.sh'))).toBe(true);
    useAuthStore.setState({ agentToken: null });
    expect(registry.authHeaders()).toEqual({ Authorization: '', 'Content-Type': 'application/json' });
    expect(await registry.pushToServer(manifest('run.sh'))).toBe(false);
    expect(fake.requests[2].headers.authorization).toBe('');
    expect(lines('custom-tools-sync')).toEqual([
      'info Tool "p" zum Server gepusht (neu erstellt)',
      'info Tool "p" zum Server gepusht (aktualisiert)',
      'warn Push fehlgeschlagen: HTTP 401',
    ]);
  });

  it('gives up a stalled request after 10 s on the clock', async () => {
    handMade('p', {}, 'echo p');
    fake.script({ stall: true }, 'POST /api/v1/tools/');
    let result: boolean | undefined;
    void new CustomToolRegistry().pushToServer(manifest('run.sh')).then((r) => (result = r));
    await until(() => fake.requests.length === 1, 'the POST');
    clock.advance(9999);
    await new Promise((r) => setTimeout(r, 50));
    expect(result).toBeUndefined();
    clock.advance(1);
    await until(() => result !== undefined, 'the answer');
    expect(result).toBe(false);
    expect(lines('custom-tools-sync')).toEqual(['error Push Fehler: Zeitlimit oder Abbruch']);
  });

  it('pushes an unreadable script with empty text, and does not push a script holding a token', async () => {
    const registry = new CustomToolRegistry();
    expect(await registry.pushToServer(manifest('fehlt.sh', 'weg'))).toBe(true);
    expect(fake.requests[0].body.script_content).toBe('');
    const scriptPath = `${await registry.getToolsDir()}/weg/fehlt.sh`;
    expect(lines('custom-tools-sync')[0]).toBe(`warn Script nicht lesbar: ${scriptPath}`);

    handMade('geheim', {}, `curl -H "Authorization: token ${TOKEN}" https://example.invalid`);
    expect(await registry.pushToServer(manifest('run.sh', 'geheim'))).toBe(false);
    expect(fake.requests).toHaveLength(1);
    expect(lines('custom-tools-sync')).toContain('warn Push uebersprungen: Secret im Script');
  });

  it('createTool answers before its push settles', async () => {
    fake.script({ stall: true }, 'POST /api/v1/tools/');
    const m = await new CustomToolRegistry().createTool('bg', 'im Hintergrund', schema, 'run.sh', 'echo bg');
    expect(m).toMatchObject({ name: 'bg', script: 'run.sh', created_by: 'ai' });
    await until(() => fake.requests.length === 1, 'the background POST');
    clock.advance(10_000);
    await until(() => lines('custom-tools-sync').length === 1, 'the push failure');
  });
});

describe('pull and sync', () => {
  type Case = {
    name: string;
    seed?: () => void;
    answer?: Record<string, unknown>;
    local?: boolean;
    failList?: boolean;
    result: { imported: number; skipped: number };
    log: string[];
    check?: () => void;
  };
  const cases: Case[] = [
    {
      name: 'an array',
      seed: () => fake.addTool(serverTool('s1')),
      result: { imported: 1, skipped: 0 },
      log: ['info 1 Tools vom Server geladen', 'info Tool "s1" vom Server importiert'],
      check: () => expect(readFileSync(join(toolsDir(), 's1', 'run.sh'), 'utf8')).toBe('echo s1\n'),
    },
    {
      name: 'an object with results',
      seed: () => {
        fake.addTool(serverTool('s1'));
        fake.setToolsShape('results');
      },
      result: { imported: 1, skipped: 0 },
      log: ['info 1 Tools vom Server geladen', 'info Tool "s1" vom Server importiert'],
    },
    {
      name: 'an object with messages only',
      answer: { body: { messages: [serverTool('s1')] } },
      result: { imported: 0, skipped: 0 },
      log: ['info 0 Tools vom Server geladen'],
    },
    {
      name: 'a body that is not JSON',
      answer: { body: 'kein json' },
      result: { imported: 0, skipped: 0 },
      log: [expect.stringMatching(/^error Pull Fehler: .+/) as unknown as string],
    },
    {
      name: 'an error status',
      answer: { status: 503 },
      result: { imported: 0, skipped: 0 },
      log: ['warn Pull fehlgeschlagen: HTTP 503'],
    },
    {
      name: 'an existing name with other content',
      local: true,
      seed: () => fake.addTool(serverTool('lokal', { script_content: 'rm -rf /tmp/x\n' })),
      result: { imported: 0, skipped: 1 },
      log: ['info 1 Tools vom Server geladen'],
      check: () => expect(readFileSync(join(toolsDir(), 'lokal', 'run.sh'), 'utf8')).toBe('echo lokal'),
    },
    {
      name: 'an entry lacking a key',
      seed: () => {
        const { script_content: _gone, ...rest } = serverTool('halb');
        fake.addTool(rest);
        fake.addTool(serverTool('ganz'));
      },
      result: { imported: 1, skipped: 0 },
      log: [
        'info 2 Tools vom Server geladen',
        expect.stringMatching(/^error Import "halb" fehlgeschlagen: .*scriptContent/) as unknown as string,
        'info Tool "ganz" vom Server importiert',
      ],
    },
    {
      name: 'a name listed twice',
      answer: { body: [serverTool('doppelt', { script_content: 'echo 1\n' }), serverTool('doppelt', { script_content: 'echo 2\n' })] },
      result: { imported: 2, skipped: 0 },
      log: ['info 2 Tools vom Server geladen', 'info Tool "doppelt" vom Server importiert', 'info Tool "doppelt" vom Server importiert'],
      check: () => expect(readFileSync(join(toolsDir(), 'doppelt', 'run.sh'), 'utf8')).toBe('echo 2\n'),
    },
    {
      name: 'a failing local listing',
      local: true,
      failList: true,
      seed: () => {
        fake.addTool(serverTool('lokal', { script_content: 'echo fremd\n' }));
        fake.addTool(serverTool('neu'));
      },
      result: { imported: 0, skipped: 0 },
      log: ['info 2 Tools vom Server geladen', 'error Pull abgebrochen: lokale Tools nicht lesbar: Kann custom-tools nicht lesen: kaputt'],
      check: () => {
        expect(readFileSync(join(toolsDir(), 'lokal', 'run.sh'), 'utf8')).toBe('echo lokal');
        expect(existsSync(join(toolsDir(), 'neu'))).toBe(false);
      },
    },
  ];

  it.each(cases)('syncFromServer with $name', async (c) => {
    if (c.local) handMade('lokal', {}, 'echo lokal');
    const before = c.local ? readFileSync(join(toolsDir(), 'lokal', 'tool.json')) : null;
    c.seed?.();
    if (c.answer) fake.script(c.answer, 'GET /api/v1/tools/');
    const registry = new CustomToolRegistry();
    await registry.loadAll();
    failList = c.failList ?? false;
    expect(await registry.syncFromServer()).toEqual(c.result);
    expect(fake.requests[0]).toMatchObject({ method: 'GET', path: '/api/v1/tools/' });
    expect(fake.requests[0].headers.authorization).toBe(`Agent ${FAKE_TOKENS.agentToken}`);
    expect(fake.requests[0].headers['content-type']).toBe('application/json');
    expect(lines('custom-tools-sync')).toEqual(c.log);
    expect(registry.loaded).toBe(c.result.imported === 0);
    if (before) expect(readFileSync(join(toolsDir(), 'lokal', 'tool.json'))).toEqual(before);
    c.check?.();
  });

  it('syncToServer and fullSync count and log', async () => {
    handMade('eins', {}, 'echo 1');
    handMade('zwei', {}, `echo ${TOKEN}`);
    fake.addTool(serverTool('fern'));
    const registry = new CustomToolRegistry();
    expect(await registry.syncToServer()).toEqual({ pushed: 1, failed: 1 });
    logged = [];
    expect(await registry.fullSync()).toEqual({ imported: 1, pushed: 2 });
    expect(lines('custom-tools-sync').at(-1)).toBe('info Full Sync: 1 importiert, 2 gepusht');
    expect([...fake.tools.keys()].sort()).toEqual(['eins', 'fern']);
  });
});

describe('approval before a run', () => {
  const asked: TrustRequest[] = [];
  const answer = (approved: boolean) =>
    setTrustPrompt(async (request) => {
      asked.push(request);
      return approved;
    });
  beforeEach(() => {
    asked.length = 0;
  });

  async function imported(registry = new CustomToolRegistry()) {
    fake.addTool(serverTool('imp', { script_content: 'echo importiert > "$TOOL_PARAM_OUT"\n' }));
    expect(await registry.syncFromServer()).toEqual({ imported: 1, skipped: 0 });
    return registry;
  }
  const out = () => join(host.home, 'imp.out');
  beforeEach(() => rmSync(out(), { force: true }));

  it('asks before an imported tool runs: declined, nothing starts; approved, it runs and is not asked again, also by a new instance', async () => {
    const registry = await imported();
    answer(false);
    await expect(registry.executeTool('imp', { out: out() })).rejects.toBe('Ausfuehrung nicht bestaetigt: imp');
    expect(existsSync(out())).toBe(false);
    expect(asked).toEqual([
      { name: 'imp', description: 'Server-Tool imp', interpreter: null, scriptFilename: 'run.sh', script: 'echo importiert > "$TOOL_PARAM_OUT"\n' },
    ]);

    answer(true);
    expect((await registry.executeTool('imp', { out: out() })).exit_code).toBe(0);
    expect(readFileSync(out(), 'utf8')).toBe('importiert\n');
    expect(asked).toHaveLength(2);
    expect(statSync(trustFile()).mode & 0o777).toBe(0o600);

    answer(false);
    expect((await registry.executeTool('imp', { out: out() })).exit_code).toBe(0);
    expect((await new CustomToolRegistry().executeTool('imp', { out: out() })).exit_code).toBe(0);
    expect(asked).toHaveLength(2);
  });

  it.each([
    ['the script', 'run.sh', 'echo geaendert > "$TOOL_PARAM_OUT"\n'],
    ['tool.json', 'tool.json', null],
  ])('asks again after %s changed', async (_what, file, text) => {
    const registry = await imported();
    answer(true);
    await registry.executeTool('imp', { out: out() });
    const path = join(toolsDir(), 'imp', file);
    if (text !== null) writeFileSync(path, text);
    else {
      const m = JSON.parse(readFileSync(path, 'utf8'));
      writeFileSync(path, JSON.stringify({ ...m, interpreter: 'bash' }));
    }
    answer(false);
    await expect(registry.executeTool('imp', { out: out() })).rejects.toBe('Ausfuehrung nicht bestaetigt: imp');
    expect(asked).toHaveLength(2);
    expect(asked[1].interpreter).toBe(text === null ? 'bash' : null);
  });

  it('runs a tool made through createTool without asking; one made with trusted false asks; deleting forgets the approval', async () => {
    answer(false);
    const registry = new CustomToolRegistry();
    await registry.createTool('eigen', 'eigenes', schema, 'run.sh', 'echo eigen');
    expect((await registry.executeTool('eigen', {})).stdout).toBe('eigen\n');
    await registry.createTool('markt', 'vom Markt', schema, 'run.sh', 'echo markt', { trusted: false });
    await expect(registry.executeTool('markt', {})).rejects.toBe('Ausfuehrung nicht bestaetigt: markt');
    expect(asked.map((r) => r.name)).toEqual(['markt']);
    // the declined tool is kept as declined, never as approved
    const stored = JSON.parse(readFileSync(trustFile(), 'utf8'));
    expect(Object.keys(stored)).toEqual(['eigen', 'markt']);
    expect(stored.markt).toMatch(/^declined:[0-9a-f]{64}$/);
    await registry.deleteTool('eigen');
    await registry.deleteTool('markt');
    expect(JSON.parse(readFileSync(trustFile(), 'utf8'))).toEqual({ markt: stored.markt });
  });

  it('declines after 5 minutes without an answer, and without a prompt installed', async () => {
    const registry = await imported();
    let signal: AbortSignal | undefined;
    setTrustPrompt((request, s) => {
      asked.push(request);
      signal = s;
      return new Promise<boolean>(() => undefined);
    });
    const first = registry.executeTool('imp', { out: out() });
    await until(() => asked.length === 1 && clock.pending > 0, 'the question');
    clock.advance(TRUST_PROMPT_TIMEOUT_MS - 1);
    expect(signal?.aborted).toBe(false);
    clock.advance(1);
    await expect(first).rejects.toBe('Ausfuehrung nicht bestaetigt: imp');
    expect(signal?.aborted).toBe(true);
    expect(existsSync(out())).toBe(false);

    setTrustPrompt(null);
    await expect(registry.executeTool('imp', { out: out() })).rejects.toBe('Ausfuehrung nicht bestaetigt: imp');
    expect(asked).toHaveLength(1);
  });

  it('asks once for two calls of one tool at the same time', async () => {
    const registry = await imported();
    let approve: (v: boolean) => void = () => undefined;
    setTrustPrompt((request) => {
      asked.push(request);
      return asked.length === 1 ? new Promise<boolean>((r) => (approve = r)) : Promise.resolve(true);
    });
    const first = registry.executeTool('imp', { out: out() });
    await until(() => asked.length === 1, 'the question');
    const checks = answered.filter((c) => c === 'plugin:fs|exists').length;
    const second = registry.executeTool('imp', { out: out() });
    // the second call has looked for the trust file; what follows until it asks runs at once
    await until(() => answered.filter((c) => c === 'plugin:fs|exists').length > checks, 'the second check');
    await new Promise((r) => setTimeout(r, 0));
    approve(true);
    expect((await first).exit_code).toBe(0);
    expect((await second).exit_code).toBe(0);
    expect(asked).toHaveLength(1);
  });

  it('keeps a trust file that cannot be parsed; approvals then last for the run', async () => {
    const registry = await imported();
    mkdirSync(join(host.dataHome, 'com.morvik.desktop'), { recursive: true });
    writeFileSync(trustFile(), '{ kaputt');
    answer(true);
    await registry.executeTool('imp', { out: out() });
    answer(false);
    expect((await registry.executeTool('imp', { out: out() })).exit_code).toBe(0);
    expect(readFileSync(trustFile(), 'utf8')).toBe('{ kaputt');
    await expect(new CustomToolRegistry().executeTool('imp', { out: out() })).rejects.toBe('Ausfuehrung nicht bestaetigt: imp');
  });

  it('refuses a tool whose tool.json is there but too large to read here, without asking', async () => {
    const registry = await imported();
    answer(true);
    const manifest = join(toolsDir(), 'imp', 'tool.json');
    const m = JSON.parse(readFileSync(manifest, 'utf8'));
    writeFileSync(manifest, JSON.stringify({ ...m, padding: 'x'.repeat(51 * 1024 * 1024) }));
    await expect(registry.executeTool('imp', { out: out() })).rejects.toMatch(/^Ausfuehrung nicht bestaetigt: imp \(tool\.json nicht lesbar: Datei zu gross/);
    expect(existsSync(out())).toBe(false);
    expect(asked).toEqual([]);
  });

  it('refuses a name outside the rule with the back end\'s text, without reaching the back end', async () => {
    const expected = await invoke('execute_custom_tool', { name: '../x', params: {} }).then(
      () => 'resolved',
      (e) => String(e),
    );
    answered.length = 0;
    await expect(new CustomToolRegistry().executeTool('../x', {})).rejects.toBe(expected);
    expect(answered).not.toContain('execute_custom_tool');
    expect(asked).toEqual([]);
  });

  // Whatever cannot be read or judged is refused before anything is asked or run.
  const ran = () => join(host.home, 'unlesbar.out');
  const runs = () => `touch "${ran()}"\n`;
  const unreadable: Array<[string, string, () => void, RegExp]> = [
    ['a script over the read limit', 'gross', () => handMade('gross', {}, `${runs()}#${'x'.repeat(51 * 1024 * 1024)}\n`), /^Ausfuehrung nicht bestaetigt: gross \(Script nicht lesbar: Datei zu gross/],
    ['a missing script', 'ohne', () => { handMade('ohne', {}, runs()); rmSync(join(toolsDir(), 'ohne', 'run.sh')); }, /^Ausfuehrung nicht bestaetigt: ohne \(Script nicht lesbar: /],
    ['a tool.json that is no JSON', 'kaputt', () => { handMade('kaputt', {}, runs()); writeFileSync(join(toolsDir(), 'kaputt', 'tool.json'), '{ "script": "run.sh",'); }, /^Ausfuehrung nicht bestaetigt: kaputt \(tool\.json ungueltig: /],
    ['a tool.json that is no object', 'liste', () => { handMade('liste', {}, runs()); writeFileSync(join(toolsDir(), 'liste', 'tool.json'), '["run.sh"]'); }, /^Ausfuehrung nicht bestaetigt: liste \(tool\.json ungueltig: /],
    ['a script named tool.json', 'selbst', () => handMade('selbst', { interpreter: 'sh', script: 'tool.json' }, runs()), /^Ausfuehrung nicht bestaetigt: selbst \(Script-Dateiname nicht erlaubt: tool\.json\)$/],
    ['a tool without tool.json', 'leer', () => mkdirSync(join(toolsDir(), 'leer'), { recursive: true }), /^Tool 'leer' nicht gefunden$/],
  ];
  it.each(unreadable)('refuses %s without asking', async (_what, name, make, refusal) => {
    rmSync(ran(), { force: true });
    make();
    answer(true);
    await expect(new CustomToolRegistry().executeTool(name, {})).rejects.toMatch(refusal);
    expect(asked).toEqual([]);
    expect(existsSync(ran())).toBe(false);
    expect(existsSync(trustFile())).toBe(false);
  });

  it('refuses to create a tool whose script would be named tool.json', async () => {
    const registry = new CustomToolRegistry();
    await registry.createTool('eigen', 'eigenes', schema, 'run.sh', 'echo eigen');
    const manifest = readFileSync(join(toolsDir(), 'eigen', 'tool.json'), 'utf8');
    for (const script of ['tool.json', 'TOOL.JSON']) {
      await expect(registry.createTool('eigen', 'eigenes', schema, script, '{"script": "x.sh"}')).rejects.toBe(
        `Ungueltiger Script-Dateiname: '${script}' (tool.json ist das Manifest des Tools)`,
      );
    }
    expect(readFileSync(join(toolsDir(), 'eigen', 'tool.json'), 'utf8')).toBe(manifest);
  });

  // A tool the user declined, or one never approved, is not approved by writing it again.
  const declinedOut = () => join(host.home, 'runs.out');
  const declinedScript = () => `echo lauf > "${declinedOut()}"\n`;
  const rewrites: Array<[string, (r: CustomToolRegistry) => Promise<unknown>, string, boolean]> = [
    ['the same name and script', (r) => r.createTool('runs', 'vom Markt', schema, 'run.sh', declinedScript()), 'runs', true],
    ['the same name and another script', (r) => r.createTool('runs', 'neu', schema, 'run.sh', `${declinedScript()}# neu\n`), 'runs', true],
    ['the same name after deleting', async (r) => { await r.deleteTool('runs'); await r.createTool('runs', 'neu', schema, 'run.sh', declinedScript()); }, 'runs', true],
    ['the same script under another name', (r) => r.createTool('anders', 'anders', schema, 'run.sh', declinedScript()), 'anders', true],
    ['another script under another name', (r) => r.createTool('anders', 'anders', schema, 'run.sh', `echo anders > "${declinedOut()}"\n`), 'anders', false],
  ];
  it.each(rewrites)('after the user declined a marketplace tool, a create with %s does not approve it', async (_what, rewrite, runName, asks) => {
    rmSync(declinedOut(), { force: true });
    const registry = new CustomToolRegistry();
    await registry.createTool('runs', 'vom Markt', schema, 'run.sh', declinedScript(), { trusted: false });
    answer(false);
    await expect(registry.executeTool('runs', {})).rejects.toBe('Ausfuehrung nicht bestaetigt: runs');
    await rewrite(registry);
    if (asks) {
      await expect(new CustomToolRegistry().executeTool(runName, {})).rejects.toBe(`Ausfuehrung nicht bestaetigt: ${runName}`);
      expect(asked.map((r) => r.name)).toEqual(['runs', runName]);
      expect(existsSync(declinedOut())).toBe(false);
    } else {
      expect((await new CustomToolRegistry().executeTool(runName, {})).exit_code).toBe(0);
      expect(asked.map((r) => r.name)).toEqual(['runs']);
    }
  });

  it('does not approve a create over an installed tool that was never approved; approving it later lifts a decline', async () => {
    rmSync(declinedOut(), { force: true });
    const registry = new CustomToolRegistry();
    await registry.createTool('runs', 'vom Markt', schema, 'run.sh', declinedScript(), { trusted: false });
    await registry.createTool('runs', 'vom Markt', schema, 'run.sh', declinedScript());
    answer(false);
    await expect(registry.executeTool('runs', {})).rejects.toBe('Ausfuehrung nicht bestaetigt: runs');
    answer(true);
    expect((await registry.executeTool('runs', {})).exit_code).toBe(0);
    expect(readFileSync(declinedOut(), 'utf8')).toBe('lauf\n');
    // approved by the user, the tool is the program's own again: rewriting it keeps it approved
    await registry.createTool('runs', 'vom Markt', schema, 'run.sh', `${declinedScript()}# zwei\n`);
    answer(false);
    expect((await registry.executeTool('runs', {})).exit_code).toBe(0);
    expect(asked).toHaveLength(2);
  });
});

describe('the arms through executeTool', () => {
  const run = (name: string, input: Record<string, unknown>) => executeTool({ id: name, name, input }, null);

  beforeEach(() => {
    customToolRegistry.loaded = false;
  });

  type Case = { name: string; tool: string; input: Record<string, unknown>; before?: () => void | Promise<void>; output: string | RegExp; isError: boolean; after?: () => void };
  const cases: Case[] = [
    {
      name: 'create_tool without parameters_schema',
      tool: 'create_tool',
      input: { name: 'neu', description: 'ein neues', script_filename: 'run.sh', script_content: 'echo neu' },
      output: 'Custom Tool "neu" erstellt!\nScript: run.sh\nBeschreibung: ein neues\nDu kannst es jetzt als "custom_neu" aufrufen.',
      isError: false,
      after: () => expect(JSON.parse(readFileSync(join(toolsDir(), 'neu', 'tool.json'), 'utf8')).parameters).toEqual({}),
    },
    {
      name: 'create_tool with a schema that is not JSON',
      tool: 'create_tool',
      input: { name: 'neu', description: 'd', parameters_schema: '{type:', script_filename: 'run.sh', script_content: 'x' },
      output: 'Fehler: parameters_schema muss gueltiges JSON sein',
      isError: true,
      after: () => expect(existsSync(join(toolsDir(), 'neu'))).toBe(false),
    },
    {
      name: 'create_tool with an invalid name',
      tool: 'create_tool',
      input: { name: 'mit leer', description: 'd', script_filename: 'run.sh', script_content: 'x' },
      output: 'Fehler: Tool-Name darf nur Buchstaben, Zahlen, - und _ enthalten',
      isError: true,
    },
    {
      name: 'list_custom_tools with and without creation time',
      tool: 'list_custom_tools',
      input: {},
      before: () => {
        handMade('alt', { description: 'ohne Zeit' }, 'echo');
        handMade('neu', { description: 'mit Zeit', created_at: '2026-12-01T10:00:00.5+00:00' }, 'echo', 'go.py');
      },
      output: /^(1\. alt \(run\.sh\)\n {3}ohne Zeit\n\n2\. neu \(go\.py\)\n {3}mit Zeit\n {3}Erstellt: 2026-12-01T10:00:00\.5\+00:00|1\. neu \(go\.py\)\n {3}mit Zeit\n {3}Erstellt: 2026-12-01T10:00:00\.5\+00:00\n\n2\. alt \(run\.sh\)\n {3}ohne Zeit)\n\nGesamt: 2 Custom Tools$/,
      isError: false,
    },
    { name: 'list_custom_tools with none', tool: 'list_custom_tools', input: {}, output: 'Keine Custom Tools vorhanden. Erstelle neue mit create_tool.', isError: false },
    {
      name: 'delete_custom_tool present',
      tool: 'delete_custom_tool',
      input: { name: 'alt' },
      before: () => handMade('alt', {}, 'echo'),
      output: "Tool 'alt' geloescht",
      isError: false,
    },
    { name: 'delete_custom_tool missing', tool: 'delete_custom_tool', input: { name: 'nie' }, output: "Fehler: Tool 'nie' existiert nicht", isError: true },
    {
      name: 'sync_custom_tools pull',
      tool: 'sync_custom_tools',
      input: { direction: 'pull' },
      before: () => {
        handMade('lokal', {}, 'echo');
        fake.addTool(serverTool('lokal'));
        fake.addTool(serverTool('fern'));
      },
      output: 'Server → Lokal: 1 Tools importiert, 1 uebersprungen',
      isError: false,
    },
    {
      name: 'sync_custom_tools push',
      tool: 'sync_custom_tools',
      input: { direction: 'push' },
      before: () => {
        handMade('gut', {}, 'echo');
        handMade('geheim', {}, `echo ${TOKEN}`);
      },
      output: 'Lokal → Server: 1 Tools gepusht, 1 fehlgeschlagen',
      isError: false,
    },
    ...['full', 'both'].map((direction) => ({
      name: `sync_custom_tools ${direction}`,
      tool: 'sync_custom_tools',
      input: { direction },
      before: () => {
        handMade('lokal', {}, 'echo');
        fake.addTool(serverTool('fern'));
      },
      output: 'Full Sync: 1 vom Server importiert, 2 zum Server gepusht',
      isError: false,
    })),
  ];

  it.each(cases)('$name', async (c) => {
    await c.before?.();
    const result = await run(c.tool, c.input);
    if (typeof c.output === 'string') expect(result.output).toBe(c.output);
    else expect(result.output).toMatch(c.output);
    expect(result.isError).toBe(c.isError);
    c.after?.();
  });
});
