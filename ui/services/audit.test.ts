import { createHash } from 'node:crypto';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../platform';
import { MemoryShell } from '../platform/testing/memoryShell';
import { AuditLog, CHAIN_START, sha256Hex, summarizeAuditInput, type AuditEntry } from './audit';
import { ManualClock } from '../base/testing/manualClock';
import { useNotificationStore } from './notifications';
import { resetSaveFailureReports } from './saveFailures';

const DIR = '/home/tester/.local/share/com.morvik.desktop/audit';
const DAY = `${DIR}/audit-2026-12-01.jsonl`;
let shell: MemoryShell;
let clock: ManualClock;

const entry = (over: Partial<AuditEntry> = {}): AuditEntry => ({
  actor: 'agent',
  tool: 'read_file',
  input: { path: '/tmp/a.txt' },
  securityLevel: 'green',
  securityRule: 'read-only',
  status: 'ok',
  outputLen: 42,
  durationMs: 7,
  ...over,
});

async function run(log: AuditLog, entries: AuditEntry[]): Promise<void> {
  for (const e of entries) log.record(e);
  await log.idle();
}

const notes = () => useNotificationStore.getState().notifications.map((n) => [n.type, n.title]);
const lines = (file = DAY) => (shell.readFile(file) ?? '').split('\n').filter((l) => l !== '');
const editLine = (index: number, edit: (o: Record<string, unknown>) => void) => {
  const all = lines();
  const o = JSON.parse(all[index]);
  edit(o);
  all[index] = JSON.stringify(o);
  shell.writeFile(DAY, `${all.join('\n')}\n`);
};

beforeEach(() => {
  shell = new MemoryShell();
  setTransport(shell.transport);
  clock = new ManualClock(Date.parse('2026-12-01T10:00:00.000Z'));
  resetSaveFailureReports();
  useNotificationStore.setState({ notifications: [] });
});

afterEach(() => {
  setTransport(null);
  vi.unstubAllGlobals();
});

describe('records', () => {
  it('writes the exact line with a SHA-256 chain from the start value', async () => {
    const log = new AuditLog({ clock });
    await run(log, [entry(), entry({ securityRule: undefined, status: 'blocked', tool: 'run_command', input: { command: 'rm -rf /' } })]);
    const [first, second] = lines();
    const text1 =
      '{"seq":1,"ts":"2026-12-01T10:00:00.000Z","sessionId":"sess-2026-12-01T10-00-00-000Z","actor":"agent","tool":"read_file",' +
      '"input":"path=/tmp/a.txt","securityLevel":"green","securityRule":"read-only","status":"ok","outputLen":42,"durationMs":7}';
    const hash1 = createHash('sha256').update(`${CHAIN_START}|${text1}`).digest('hex');
    expect(first).toBe(`${text1.slice(0, -1)},"prevHash":"${CHAIN_START}","hash":"${hash1}"}`);
    const o2 = JSON.parse(second);
    expect(Object.keys(o2)).not.toContain('securityRule');
    expect(o2).toMatchObject({ seq: 2, prevHash: hash1, status: 'blocked', input: 'command=rm -rf /' });
    expect(shell.readFile(`${DIR}/.auditdir`)).toBe('Morvik Audit Log');
    expect(await log.verify()).toEqual({ ok: true, total: 2 });
  });

  it('uses the session id given by init', async () => {
    const log = new AuditLog({ clock });
    log.init('2026-12-01_10-00-00');
    await run(log, [entry()]);
    expect(JSON.parse(lines()[0]).sessionId).toBe('2026-12-01_10-00-00');
  });

  it('a second program run on the same day continues the chain', async () => {
    await run(new AuditLog({ clock }), [entry(), entry()]);
    clock.advance(60_000);
    const second = new AuditLog({ clock });
    await run(second, [entry()]);
    const all = lines().map((l) => JSON.parse(l));
    expect(all.map((o) => o.seq)).toEqual([1, 2, 1]);
    expect(all[2].prevHash).toBe(all[1].hash);
    expect(await second.verify()).toEqual({ ok: true, total: 3 });
  });

  it('a record after midnight UTC starts the new day file with its own chain', async () => {
    clock.set('2026-12-01T23:59:59.900Z');
    const log = new AuditLog({ clock });
    await run(log, [entry()]);
    clock.set('2026-12-02T00:00:00.100Z');
    await run(log, [entry()]);
    const next = lines(`${DIR}/audit-2026-12-02.jsonl`).map((l) => JSON.parse(l));
    expect(next).toHaveLength(1);
    expect(next[0]).toMatchObject({ seq: 2, prevHash: CHAIN_START });
    expect(await log.verify()).toEqual({ ok: true, total: 1 });
  });

  it('a failed write does not advance the chain', async () => {
    const log = new AuditLog({ clock });
    await run(log, [entry()]);
    shell.fail('append_file_line', 'No space left on device (os error 28)', { path: DAY });
    await run(log, [entry({ tool: 'lost' }), entry({ tool: 'after' })]);
    const all = lines().map((l) => JSON.parse(l));
    expect(all.map((o) => [o.seq, o.tool])).toEqual([[1, 'read_file'], [2, 'after']]);
    expect(await log.verify()).toEqual({ ok: true, total: 2 });
  });

  it('a day file that cannot be read by the next run is kept aside whole and the record starts a new chain', async () => {
    await run(new AuditLog({ clock }), [entry()]);
    const before = shell.readFile(DAY);
    shell.fail('read_file_content', 'Permission denied (os error 13)', { path: DAY });
    await run(new AuditLog({ clock }), [entry({ tool: 'zweiter' })]);
    const copies = shell.listFiles(DIR).filter((f) => f.startsWith(`${DAY}.defekt-`));
    expect(copies.map((f) => shell.readFile(f))).toEqual([before]);
    expect(lines().map((l) => [JSON.parse(l).tool, JSON.parse(l).prevHash])).toEqual([['zweiter', CHAIN_START]]);
  });

  it('reads the day file once a day and appends the records after it', async () => {
    const log = new AuditLog({ clock });
    shell.writeFile(DAY, '{"seq":9,"hash":"abc"}');
    await run(log, [entry({ tool: 'a' }), entry({ tool: 'b' }), entry({ tool: 'c' })]);
    const onDay = (cmd: string) => shell.callsOf(cmd).filter((c) => c.args.path === DAY);
    expect(onDay('read_file_content')).toHaveLength(1);
    expect(onDay('write_file_content')).toHaveLength(0);
    expect(onDay('append_file_line')).toHaveLength(3);
    const text = shell.readFile(DAY) ?? '';
    const [kept, ...added] = text.split('\n');
    expect(kept).toBe('{"seq":9,"hash":"abc"}');
    expect(added.pop()).toBe('');
    expect(added.map((l) => JSON.parse(l).tool)).toEqual(['a', 'b', 'c']);
    expect(JSON.parse(added[0]).prevHash).toBe('abc');
  });

  it('keeps the order of record calls although each waits on the back end', async () => {
    const log = new AuditLog({ clock });
    const gate = shell.pause('append_file_line', { path: DAY });
    for (let i = 1; i <= 3; i++) log.record(entry({ tool: `t${i}` }));
    await vi.waitFor(() => expect(gate.held).toBe(1));
    gate.releaseAll();
    await log.idle();
    expect(lines().map((l) => JSON.parse(l).tool)).toEqual(['t1', 't2', 't3']);
  });

  it('writes nowhere else when the application data folder cannot be resolved, tells it, and writes once it can', async () => {
    shell.fail('plugin:path|resolve_directory', 'no folder', { times: 2 });
    const log = new AuditLog({ clock });
    await run(log, [entry({ tool: 'verloren' }), entry({ tool: 'verloren' })]);
    expect(shell.readFile('./audit/audit-2026-12-01.jsonl')).toBeUndefined();
    expect(notes()).toEqual([['error', 'Audit-Protokoll nicht gespeichert']]);
    await run(log, [entry({ tool: 'da' })]);
    expect(lines().map((l) => JSON.parse(l).tool)).toEqual(['da']);
    expect(notes()).toEqual([
      ['error', 'Audit-Protokoll nicht gespeichert'],
      ['success', 'Audit-Protokoll wieder gespeichert'],
    ]);
  });

  it('a marker that cannot be written keeps the folder: the record still lands there', async () => {
    shell.fail('write_file_content', 'No space left on device (os error 28)', { path: /\.auditdir$/ });
    const log = new AuditLog({ clock });
    await run(log, [entry()]);
    expect(lines()).toHaveLength(1);
    expect(shell.readFile('./audit/audit-2026-12-01.jsonl')).toBeUndefined();
  });
});

describe('verify', () => {
  async function threeRecords(): Promise<AuditLog> {
    const log = new AuditLog({ clock });
    await run(log, [entry({ tool: 'a' }), entry({ tool: 'b' }), entry({ tool: 'c' })]);
    return log;
  }

  it('an edited input breaks at that record', async () => {
    const log = await threeRecords();
    editLine(1, (o) => (o.input = 'path=/etc/shadow'));
    expect(await log.verify()).toMatchObject({ ok: false, total: 3, brokenAt: 2 });
  });

  it('a removed line breaks at the line after the gap', async () => {
    const log = await threeRecords();
    const all = lines();
    shell.writeFile(DAY, `${[all[0], all[2]].join('\n')}\n`);
    expect(await log.verify()).toMatchObject({ ok: false, total: 2, brokenAt: 3 });
  });

  it('a line that does not parse is not ok', async () => {
    const log = await threeRecords();
    const all = lines();
    all[1] = all[1].slice(0, 40);
    shell.writeFile(DAY, `${all.join('\n')}\n`);
    expect(await log.verify()).toEqual({ ok: false, total: 3, brokenAt: 2, brokenLine: 2 });
    expect((await log.readRecent()).map((r) => r.tool)).toEqual(['a', 'c']);
  });

  it('no file today: ok with total 0 and an empty list', async () => {
    const log = new AuditLog({ clock });
    expect(await log.verify()).toEqual({ ok: true, total: 0 });
    expect(await log.readRecent(300)).toEqual([]);
  });

  it('a log not used yet answers readRecent and verify asked at once from the same day file', async () => {
    await run(new AuditLog({ clock }), [entry({ tool: 'a' }), entry({ tool: 'b' })]);
    const fresh = new AuditLog({ clock });
    const [recent, check] = await Promise.all([fresh.readRecent(), fresh.verify()]);
    expect(recent.map((r) => r.tool)).toEqual(['a', 'b']);
    expect(check).toEqual({ ok: true, total: 2 });
  });

  it('readRecent gives the last n, oldest first, at least one', async () => {
    const log = await threeRecords();
    expect((await log.readRecent(2)).map((r) => r.tool)).toEqual(['b', 'c']);
    expect((await log.readRecent(0)).map((r) => r.tool)).toEqual(['c']);
  });

  it('works with the fallback hash when the digest is missing', async () => {
    vi.stubGlobal('crypto', {});
    expect(await sha256Hex('abc')).toMatch(/^h32-[0-9a-f]{1,8}$/);
    const log = await threeRecords();
    expect(JSON.parse(lines()[0]).hash).toMatch(/^h32-/);
    expect(await log.verify()).toEqual({ ok: true, total: 3 });
  });
});

describe('summarizeAuditInput', () => {
  it.each<[string, unknown, string | undefined, string]>([
    ['absent input', undefined, 'x', ''],
    ['texts, numbers, null, objects', { a: 'text', n: 5, z: null, o: { k: [1] } }, 'x', 'a=text n=5 z=null o={"k":[1]}'],
    ['a value without JSON form', { f: () => 1 }, 'x', 'f='],
    ['160 characters stay', { c: 'c'.repeat(160) }, 'x', `c=${'c'.repeat(160)}`],
    ['161 characters are cut with an ellipsis', { c: 'c'.repeat(161) }, 'x', `c=${'c'.repeat(160)}\u2026`],
    ['secret members by tool', { username: 'u', password: 'p' }, 'set_auto_login', 'username=u password=***REDACTED***'],
    ['token shapes redacted', { header: 'Bearer sk-abcdefghijklmnopqrstuvwx' }, 'x', 'header=Bearer ***REDACTED***'],
    ['a cycle cannot be shown', (() => { const o: Record<string, unknown> = {}; o.self = o; return { o }; })(), 'x', '(nicht darstellbar)'],
  ])('%s', (_name, input, tool, expected) => {
    expect(summarizeAuditInput(input, tool)).toBe(expected);
  });

  it('cuts the summary at 600 characters without a mark', () => {
    const input = Object.fromEntries(Array.from({ length: 10 }, (_, i) => [`k${i}`, 'v'.repeat(100)]));
    expect(summarizeAuditInput(input)).toHaveLength(600);
  });
});
