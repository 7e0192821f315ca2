// env_secret through executeTool on the real back end (command host, its
// protection layer with a key file in the temporary HOME).
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, utimesSync, writeFileSync } from 'node:fs';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { learnFromToolResult } from '../../ai/learningHooks';
import { resetMemoryStore, useMemoryStore } from '../../ai/memoryStore';
import { maskToolInput, maskToolOutput } from '../../agents/chat/chatSend';
import { auditLog } from '../../services/audit';
import { debugLog, formatLogLine } from '../../services/logger';
import { executeTool } from '../toolExecutor';
import { setTransport } from '../../platform';
import { clearSecretCache } from '../../platform/secrets';
import { resetSettingOverrides, setSettingOverrides } from '../../platform/settings';
import { startCommandHost, type CommandHost } from '../../platform/testing/commandHost';
import { useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import type { WorkspaceConfig } from '../../base/workspaceTypes';
import { runTool, startToolHost } from '../testing/toolHost';
import { INJECT_FOLDER } from './envSecret';

const FILE_STORE = { MORVIK_SECRET_STORE: 'file' };

let host: CommandHost;
let lines: string[];

const vaultDir = (): string => `${host.home}/vault`;
const vaultFile = (ws = 'w'): string => `${vaultDir()}/${ws}.json`;
const mode = (path: string): number => statSync(path).mode & 0o777;

function route(to: CommandHost = host): void {
  lines = [];
  setTransport(async (cmd, args) => {
    if (cmd === 'execute_command') lines.push(String((args as { command: string }).command));
    return to.transport(cmd, args);
  });
}

function writeVault(entries: Record<string, string>, ws = 'w'): void {
  mkdirSync(vaultDir(), { recursive: true });
  writeFileSync(vaultFile(ws), JSON.stringify(entries, null, 2));
}

async function ok(input: Record<string, unknown>): Promise<string> {
  const r = await runTool('env_secret', input);
  expect(r.isError, r.output).toBe(false);
  return r.output;
}

async function fails(input: Record<string, unknown>): Promise<string> {
  const r = await runTool('env_secret', input);
  expect(r.isError, r.output).toBe(true);
  return r.output.replace(/^Fehler: /, '');
}

beforeAll(async () => {
  host = await startToolHost(FILE_STORE);
}, 30000);
afterAll(async () => {
  await host?.stop();
});
beforeEach(() => {
  route();
  clearSecretCache();
  setSettingOverrides({ VAULT_DIR: vaultDir() });
  useWorkspaceStore.setState({ activeWorkspace: null });
  rmSync(vaultDir(), { recursive: true, force: true });
});
afterEach(() => {
  resetSettingOverrides();
  useWorkspaceStore.setState({ activeWorkspace: null });
});

type Step = [Record<string, unknown>, 'ok' | 'err', string];

describe('actions', () => {
  const cases: Array<{ title: string; vault?: Record<string, string>; steps: Step[] }> = [
    {
      title: 'set upper-cases the name, get finds it under the lower-case one',
      steps: [
        [{ action: 'set', key: 'db_password', value: 'pa55', workspace: 'w' }, 'ok', 'Secret "DB_PASSWORD" gespeichert (Workspace: w)'],
        [{ action: 'get', key: 'db_password', workspace: 'w' }, 'ok', 'DB_PASSWORD=pa55'],
      ],
    },
    {
      title: 'list shows names only',
      vault: { API_KEY: 'abc', TOKEN: 'xyz' },
      steps: [[{ action: 'list', workspace: 'w' }, 'ok', 'Secrets (w):\n  API_KEY = ***\n  TOKEN = ***']],
    },
    { title: 'list of an empty vault', steps: [[{ action: 'list', workspace: 'w' }, 'ok', 'Keine Secrets für Workspace "w"']] },
    {
      title: 'get of an empty or a missing name',
      vault: { EMPTY: '' },
      steps: [
        [{ action: 'get', key: 'empty', workspace: 'w' }, 'err', 'Secret "EMPTY" nicht gefunden'],
        [{ action: 'get', key: 'nope', workspace: 'w' }, 'err', 'Secret "NOPE" nicht gefunden'],
      ],
    },
    {
      title: 'delete of a present and an absent name',
      vault: { A: '1', B: '2' },
      steps: [
        [{ action: 'delete', key: 'a', workspace: 'w' }, 'ok', 'Secret "A" gelöscht'],
        [{ action: 'delete', key: 'z', workspace: 'w' }, 'ok', 'Secret "Z" gelöscht'],
        [{ action: 'list', workspace: 'w' }, 'ok', 'Secrets (w):\n  B = ***'],
      ],
    },
    {
      title: 'unknown action and missing inputs',
      steps: [
        [{ action: 'rotate' }, 'err', 'Unbekannte env_secret Aktion: rotate'],
        [{ action: 'set', key: 'K' }, 'err', 'key und value erforderlich'],
        [{ action: 'set', value: 'v' }, 'err', 'key und value erforderlich'],
        [{ action: 'get' }, 'err', 'key erforderlich'],
        [{ action: 'delete' }, 'err', 'key erforderlich'],
        [{ action: 'inject' }, 'err', 'command erforderlich'],
      ],
    },
    {
      title: 'no workspace and no active workspace: "default"',
      steps: [
        [{ action: 'set', key: 'K', value: 'v' }, 'ok', 'Secret "K" gespeichert (Workspace: default)'],
        [{ action: 'list', workspace: 'default' }, 'ok', 'Secrets (default):\n  K = ***'],
      ],
    },
  ];
  it.each(cases)('$title', async ({ vault, steps }) => {
    if (vault) writeVault(vault);
    for (const [input, kind, text] of steps) {
      expect(kind === 'ok' ? await ok(input) : await fails(input), JSON.stringify(input)).toBe(text);
    }
  });

  it('takes the active workspace when none is given', async () => {
    useWorkspaceStore.setState({ activeWorkspace: { name: 'aktiv' } as WorkspaceConfig });
    expect(await ok({ action: 'set', key: 'K', value: 'v' })).toBe('Secret "K" gespeichert (Workspace: aktiv)');
    expect(existsSync(vaultFile('aktiv'))).toBe(true);
  });

  it.each(['..', 'a/b', 'a\\b', ' '])('refuses workspace %j and writes nothing', async (ws) => {
    for (const action of ['set', 'list', 'export_env']) {
      expect(await fails({ action, key: 'K', value: 'v', workspace: ws })).toBe(`Ungueltiger Workspace-Name: ${ws}`);
    }
    expect(existsSync(vaultDir())).toBe(false);
    expect(lines.filter((l) => l.includes(vaultDir()))).toEqual([]);
  });

  it.each([
    ['without path', null],
    ['with path', 'proj'],
  ])('export_env %s writes the plain entries into a 0600 file', async (_t, sub) => {
    writeVault({ A: '1', B: 'zwei drei' });
    const path = sub ? `${host.home}/${sub}` : '';
    if (path) mkdirSync(path, { recursive: true });
    const target = path ? `${path}/.env` : `${vaultDir()}/w.env`;
    expect(await ok({ action: 'export_env', workspace: 'w', ...(path ? { path } : {}) })).toBe(
      `Secrets als .env exportiert: ${target}\n2 Einträge`,
    );
    expect(readFileSync(target, 'utf8')).toBe('A=1\nB=zwei drei');
    expect(mode(target)).toBe(0o600);
  });
});

describe('the vault on disk', () => {
  it('holds values only sealed, file 0600, folder 0700', async () => {
    await ok({ action: 'set', key: 'K', value: 'klartext-42', workspace: 'w' });
    const text = readFileSync(vaultFile(), 'utf8');
    expect(text).not.toContain('klartext-42');
    expect(JSON.parse(text).K).toMatch(/^morvik-protected:/);
    expect(text).toMatch(/^\{\n {2}"K": /);
    expect(mode(vaultFile())).toBe(0o600);
    expect(mode(vaultDir())).toBe(0o700);
  });

  it('reads a plain vault written by hand and seals it at the next set, modes tightened', async () => {
    writeVault({ OLD: 'handgeschrieben' });
    chmodSync(vaultFile(), 0o644);
    chmodSync(vaultDir(), 0o755);
    expect(await ok({ action: 'get', key: 'old', workspace: 'w' })).toBe('OLD=handgeschrieben');
    await ok({ action: 'set', key: 'NEW', value: 'neu', workspace: 'w' });
    const text = readFileSync(vaultFile(), 'utf8');
    expect(text).not.toContain('handgeschrieben');
    expect(Object.keys(JSON.parse(text))).toEqual(['OLD', 'NEW']);
    expect(mode(vaultFile())).toBe(0o600);
    expect(mode(vaultDir())).toBe(0o700);
    clearSecretCache();
    expect(await ok({ action: 'get', key: 'old', workspace: 'w' })).toBe('OLD=handgeschrieben');
  });

  it('keeps a value sealed under another key byte for byte; using it fails', async () => {
    const other = await startToolHost(FILE_STORE);
    try {
      route(other);
      await ok({ action: 'set', key: 'FOREIGN', value: 'fremd', workspace: 'w' });
    } finally {
      await other.stop();
    }
    route();
    clearSecretCache();
    const sealed = JSON.parse(readFileSync(vaultFile(), 'utf8')).FOREIGN as string;
    await ok({ action: 'set', key: 'MINE', value: 'meins', workspace: 'w' });
    expect(JSON.parse(readFileSync(vaultFile(), 'utf8')).FOREIGN).toBe(sealed);
    const err = await fails({ action: 'get', key: 'foreign', workspace: 'w' });
    expect(err).toMatch(/^Secret "FOREIGN" kann nicht geoeffnet werden: .*Entschluesseln fehlgeschlagen/);
    expect(await fails({ action: 'inject', command: 'true', workspace: 'w' })).toBe(err);
  });

  it.each(['{ kaputt', '[1, 2]', '{"A": 3}'])('never writes over a damaged vault %j', async (content) => {
    mkdirSync(vaultDir(), { recursive: true });
    writeFileSync(vaultFile(), content);
    const text = `Vault ${vaultFile()} ist beschaedigt oder nicht lesbar`;
    for (const input of [
      { action: 'set', key: 'K', value: 'v' },
      { action: 'delete', key: 'K' },
      { action: 'export_env' },
      { action: 'get', key: 'K' },
      { action: 'list' },
      { action: 'inject', command: 'touch ran' },
    ]) {
      expect(await fails({ ...input, workspace: 'w' })).toBe(text);
    }
    expect(readFileSync(vaultFile(), 'utf8')).toBe(content);
    expect(existsSync(`${vaultDir()}/w.env`)).toBe(false);
    expect(existsSync(`${host.home}/ran`)).toBe(false);
  });

  it('writes nothing when the value cannot be protected (key file not private)', async () => {
    const first = await startCommandHost({ env: FILE_STORE, install: false });
    const keyFile = `${first.dataHome}/com.morvik.desktop/protection.key`;
    let fresh: CommandHost | null = null;
    try {
      await first.transport('plugin:protect|protect', { value: 'x' });
      expect(existsSync(keyFile)).toBe(true);
      chmodSync(keyFile, 0o644);
      fresh = await startCommandHost({ env: FILE_STORE, home: first.home, install: false });
      route(fresh);
      setSettingOverrides({ VAULT_DIR: `${first.home}/vault` });
      expect(await fails({ action: 'set', key: 'K', value: 'v', workspace: 'w' })).toContain('nicht privat');
      expect(existsSync(`${first.home}/vault`)).toBe(false);
    } finally {
      await fresh?.stop();
      await first.stop();
    }
  });
});

/** Every file below `dir`, the private folder left out. */
function filesBelow(dir: string, skip: string): string[] {
  const out: string[] = [];
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const p = `${dir}/${e.name}`;
    if (p === skip) continue;
    if (e.isDirectory()) out.push(...filesBelow(p, skip));
    else if (e.isFile()) out.push(p);
  }
  return out;
}

async function until(check: () => boolean): Promise<void> {
  const end = Date.now() + 30_000;
  while (!check()) {
    if (Date.now() > end) throw new Error('condition not met');
    await new Promise((r) => setTimeout(r, 50));
  }
}

describe('inject', () => {
  const SPECIAL: Record<string, string> = {
    QUOTES: `it's "quoted"`,
    SUBST: '$(id)',
    TICKS: '`id`',
    NEWLINE: 'eins\nzwei',
    BACKSLASH: 'a\\b\\n',
    UMLAUT: 'Grüße ☃ ß',
  };

  it('runs the command alone with an empty vault', async () => {
    expect(await ok({ action: 'inject', command: 'echo hallo', workspace: 'w' })).toBe('hallo\n[exit: 0]');
    expect(lines).toEqual(['echo hallo']);
  });

  it('hands every value byte-exact to the child', async () => {
    for (const [k, v] of Object.entries(SPECIAL)) await ok({ action: 'set', key: k, value: v, workspace: 'w' });
    for (const [k, v] of Object.entries(SPECIAL)) {
      expect(await ok({ action: 'inject', command: `printenv ${k}`, workspace: 'w' }), k).toBe(`${v}\n[exit: 0]`);
    }
  });

  it('puts no value on a command line or in a file outside the private folder while the command runs', async () => {
    for (const [k, v] of Object.entries(SPECIAL)) await ok({ action: 'set', key: k, value: v, workspace: 'w' });
    const work = `${host.home}/work`;
    mkdirSync(work, { recursive: true });
    const running = runTool('env_secret', {
      action: 'inject',
      workspace: 'w',
      path: work,
      command: ': > ready; while [ ! -e go ]; do sleep 0.1; done; printenv UMLAUT',
    });
    try {
      await until(() => existsSync(`${work}/ready`));
      const privateFolder = `${vaultDir()}/${INJECT_FOLDER}`;
      expect(readdirSync(privateFolder)).toEqual([]);
      expect(mode(privateFolder)).toBe(0o700);
      const values = Object.values(SPECIAL).map((v) => Buffer.from(v));
      for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
        let cmdline: Buffer;
        try {
          cmdline = readFileSync(`/proc/${pid}/cmdline`);
        } catch {
          continue;
        }
        for (const v of values) expect(cmdline.includes(v), `process ${pid}`).toBe(false);
      }
      for (const f of filesBelow(host.home, privateFolder)) {
        const content = readFileSync(f);
        for (const v of values) expect(content.includes(v), f).toBe(false);
      }
    } finally {
      writeFileSync(`${work}/go`, '');
    }
    expect((await running).output).toBe(`${SPECIAL.UMLAUT}\n[exit: 0]`);
  });

  it('runs in path, and runs nothing when path is missing', async () => {
    writeVault({ K: 'v' });
    const work = `${host.home}/here`;
    mkdirSync(work);
    expect(await ok({ action: 'inject', command: 'pwd', path: work, workspace: 'w' })).toBe(`${work}\n[exit: 0]`);
    const out = await ok({ action: 'inject', command: 'touch ran', path: `${host.home}/missing`, workspace: 'w' });
    expect(out).toMatch(/\[exit: [1-9]\d*\]$/);
    expect(existsSync(`${host.home}/ran`)).toBe(false);
  });

  it('reports standard error after the output as it came, then the exit code', async () => {
    writeVault({ K: 'v' });
    expect(await ok({ action: 'inject', command: 'echo out; echo err >&2; exit 7', workspace: 'w' })).toBe(
      'out\n\n[stderr] err\n[exit: 7]',
    );
  });

  it('removes a stale private file, keeps a fresh one', async () => {
    writeVault({ K: 'v' });
    const folder = `${vaultDir()}/${INJECT_FOLDER}`;
    mkdirSync(folder, { recursive: true, mode: 0o700 });
    writeFileSync(`${folder}/stale.env`, "K='alt'\n");
    writeFileSync(`${folder}/fresh.env`, "K='neu'\n");
    const old = new Date(Date.now() - 10 * 60_000);
    utimesSync(`${folder}/stale.env`, old, old);
    await ok({ action: 'inject', command: 'true', workspace: 'w' });
    expect(readdirSync(folder)).toEqual(['fresh.env']);
  });

  it.each(['A B', 'X=Y', '1A'])('refuses the name %j before anything is stored or run', async (name) => {
    expect(await fails({ action: 'set', key: name.toLowerCase(), value: 'v', workspace: 'w' })).toBe(`Ungueltiger Secret-Name: ${name}`);
    expect(existsSync(vaultFile())).toBe(false);
    writeVault({ [name]: 'v' });
    expect(await fails({ action: 'inject', command: 'touch ran', workspace: 'w' })).toBe(`Ungueltiger Secret-Name: ${name}`);
    expect(existsSync(`${host.home}/ran`)).toBe(false);
  });
});

describe('names that would change how the injected command runs', () => {
  it.each(['PATH', 'LD_PRELOAD', 'LD_LIBRARY_PATH', 'IFS', 'HOME', 'SHELL', 'ENV', 'BASH_ENV', 'CDPATH', 'PS4', 'SHELLOPTS'])(
    '%s is refused when stored and when injected, and no env file is left',
    async (name) => {
      const refusal = `Secret-Name nicht erlaubt: ${name} (veraendert, wie der Befehl laeuft)`;
      expect(await fails({ action: 'set', key: name.toLowerCase(), value: '/nirgends', workspace: 'w' })).toBe(refusal);
      expect(existsSync(vaultFile())).toBe(false);
      writeVault({ K: 'v', [name]: '/nirgends' });
      expect(await fails({ action: 'inject', command: `touch '${host.home}/ran'`, workspace: 'w' })).toBe(refusal);
      expect(existsSync(`${host.home}/ran`)).toBe(false);
      const folder = `${vaultDir()}/${INJECT_FOLDER}`;
      expect(existsSync(folder) ? readdirSync(folder) : []).toEqual([]);
      // A stored one can still be read and deleted.
      expect(await ok({ action: 'delete', key: name, workspace: 'w' })).toBe(`Secret "${name}" gelöscht`);
    },
  );

  it.each([
    ['a command that succeeds', 'true'],
    ['a command that fails', 'exit 7'],
    ['a command that ends its shell', 'kill -9 $$'],
    ['a command that empties the PATH', 'PATH=/nirgends; true'],
  ])('leaves no env file after %s', async (_title, command) => {
    writeVault({ K: 'v', ZWEI: 'x' });
    await runTool('env_secret', { action: 'inject', command, workspace: 'w' });
    expect(readdirSync(`${vaultDir()}/${INJECT_FOLDER}`)).toEqual([]);
  });
});

describe('where a value must not end up', () => {
  it('the chat record, the audit file, the log lines and the memory store hold no value after set and get', async () => {
    const secret = 'streng-geheim-7731';
    const printed: string[] = [];
    for (const level of ['log', 'info', 'warn', 'error', 'debug'] as const) {
      vi.spyOn(console, level).mockImplementation((...args: unknown[]) => void printed.push(args.map(String).join(' ')));
    }
    resetMemoryStore();
    try {
      await auditLog.idle();
      const calls = [
        { id: 'c-set', name: 'env_secret', input: { action: 'set', key: 'API_TOKEN', value: secret, workspace: 'w' } },
        { id: 'c-get', name: 'env_secret', input: { action: 'get', key: 'API_TOKEN', workspace: 'w' } },
      ];
      const chat: unknown[] = [];
      for (const call of calls) {
        const result = await executeTool(call, null);
        expect(result.isError, result.output).toBe(false);
        await learnFromToolResult(call, result);
        chat.push({ input: maskToolInput(call.name, call.input), output: maskToolOutput(call.name, result.output) });
      }
      expect(chat).toEqual([
        { input: { action: 'set', key: 'API_TOKEN', value: '********', workspace: 'w' }, output: '********' },
        { input: { action: 'get', key: 'API_TOKEN', workspace: 'w' }, output: '********' },
      ]);
      await auditLog.idle();
      const auditFile = `${host.dataHome}/com.morvik.desktop/audit/audit-${new Date().toISOString().slice(0, 10)}.jsonl`;
      expect(readFileSync(auditFile, 'utf8')).toContain('env_secret');
      expect(readFileSync(auditFile, 'utf8')).not.toContain(secret);
      const buffered = (debugLog as unknown as { buffer: Parameters<typeof formatLogLine>[0][] }).buffer.map(formatLogLine);
      expect(buffered.some((l) => l.includes('env_secret'))).toBe(true);
      expect([...buffered, ...printed].filter((l) => l.includes(secret))).toEqual([]);
      expect(JSON.stringify(useMemoryStore.getState())).not.toContain(secret);
    } finally {
      vi.restoreAllMocks();
      resetMemoryStore();
    }
  });
});
