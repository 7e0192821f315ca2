import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../platform';
import { resetSettingOverrides, setSettingOverrides } from '../platform/settings';
import { MemoryShell } from '../platform/testing/memoryShell';
import { setClock } from '../base/clock';
import { ManualClock } from '../base/testing/manualClock';
import type { ProjectConfig } from '../base/workspaceTypes';
import { learnFromToolResult, recordAgentSession } from './learningHooks';
import { resetMemoryStore, useMemoryStore, type MemoryEntry } from './memoryStore';
import type { ToolCall } from './wire';

let clock: ManualClock;
const shop: ProjectConfig = { id: 'p1', name: 'Shop', location: { type: 'local', path: '/home/tester/shop' }, knowledge_generated: false };
const remote: ProjectConfig = { id: 'p2', name: 'Blog', location: { type: 'remote', server_id: 's1', path: '/srv/blog' }, knowledge_generated: false };

beforeEach(() => {
  setTransport(new MemoryShell().transport);
  clock = new ManualClock();
  setClock(clock);
  resetMemoryStore();
  setSettingOverrides({ OLLAMA_BASE_URL: 'http://127.0.0.1:9' });
  vi.spyOn(console, 'log').mockImplementation(() => {});
});
afterEach(() => {
  resetMemoryStore();
  setTransport(null);
  setClock(null);
  resetSettingOverrides();
  vi.restoreAllMocks();
});

const entries = () => useMemoryStore.getState().entries;
const call = (name: string, input: Record<string, unknown> = {}): ToolCall => ({ id: 'c1', name, input });
const ok = (output: string) => ({ toolCallId: 'c1', output, isError: false });
const fail = (output: string) => ({ toolCallId: 'c1', output, isError: true });
const LONG = 'Ausgabe mit genug Zeichen fuer eine Lehre';

describe('learnFromToolResult', () => {
  const rules: Array<[string, ToolCall, string, { type: string; title: string; relevanceScore: number } | null]> = [
    ['write_file', call('write_file', { path: 'src/app/main.ts', content: 'x' }), LONG, { type: 'context', title: 'Datei erstellt: main.ts', relevanceScore: 20 }],
    ['edit_file, backslashes', call('edit_file', { path: 'C:\\p\\a.ts' }), LONG, { type: 'context', title: 'Datei bearbeitet: C:\\p\\a.ts', relevanceScore: 20 }],
    ['write_file without path', call('write_file', { content: 'x' }), LONG, null],
    ['npm install', call('run_command', { command: 'npm install express' }), LONG, { type: 'pattern', title: 'Build/Install erfolgreich: npm install express', relevanceScore: 40 }],
    ['python ok', call('run_command', { command: 'python main.py' }), LONG, { type: 'pattern', title: 'Befehl erfolgreich: python main.py', relevanceScore: 25 }],
    ['python with Error', call('run_command', { command: 'python main.py' }), `${LONG} Error`, null],
    ['other command', call('run_command', { command: 'ls -la' }), LONG, null],
    ['git_commit', call('git_commit', { message: 'm'.repeat(100) }), LONG, { type: 'decision', title: `Git Commit: ${'m'.repeat(100)}`.slice(0, 80), relevanceScore: 35 }],
    ['run_tests PASSED', call('run_tests'), `${LONG} PASSED`, { type: 'pattern', title: 'Tests bestanden: Shop', relevanceScore: 50 }],
    ['run_tests passed (case)', call('run_tests'), `${LONG} passed`, null],
    ['security_audit', call('security_audit'), LONG, { type: 'pattern', title: 'Security Audit: Shop', relevanceScore: 50 }],
    ['auto_fix', call('auto_fix'), LONG, { type: 'error_solution', title: 'Auto-Fix erfolgreich: Shop', relevanceScore: 50 }],
    ['auto_fix nothing', call('auto_fix'), `${LONG} Keine Fehler`, null],
    ['web_search long', call('web_search', { query: 'vitest fake timers' }), 'w'.repeat(101), { type: 'context', title: 'Web-Recherche: {"query":"vitest fake timers"}', relevanceScore: 20 }],
    ['web_search short', call('web_search', { query: 'q' }), 'w'.repeat(100), null],
    ['custom tool [OK]', call('custom_deploy'), `${LONG} [OK]`, { type: 'pattern', title: 'Custom Tool custom_deploy: erfolgreich', relevanceScore: 30 }],
    ['list_directory', call('list_directory', { path: '/x' }), LONG, null],
    ['short output', call('security_audit'), 'kurz', null],
  ];
  it.each(rules)('%s', async (_label, c, output, expected) => {
    await learnFromToolResult(c, ok(output), shop);
    if (!expected) {
      expect(entries()).toEqual([]);
      return;
    }
    expect(entries()).toHaveLength(1);
    const e = entries()[0];
    expect(e).toMatchObject({ ...expected, workspace: 'Shop', projectPath: '/home/tester/shop', accessCount: 0, createdAt: clock.now(), lastAccessed: clock.now() });
    expect(e.id).toMatch(/^mem-\d+-[0-9a-z]{4}$/);
    expect(e.tags).toEqual([c.name, 'shop', 'auto']);
    expect(e.content).toBe(`Tool: ${c.name}\nInput: ${JSON.stringify(c.input).slice(0, 200)}\nErgebnis: ${output.slice(0, 500)}`);
  });

  it('learns an error once per workspace, however far apart; skips short and missing-file errors', async () => {
    const error = 'npm ERR! code ERESOLVE could not resolve dependency tree';
    await learnFromToolResult(call('run_command', { command: 'npm install express' }), fail(error), shop);
    clock.advance(30 * 86_400_000);
    await learnFromToolResult(call('run_command', { command: 'npm install express' }), fail(error), shop);
    await learnFromToolResult(call('run_command'), fail(error), remote);
    await learnFromToolResult(call('run_command'), fail('Fehler: kurz'), shop);
    await learnFromToolResult(call('read_file'), fail('Fehler: ENOENT: no such file or directory, open x'), shop);
    await learnFromToolResult(call('memory_save'), fail(error + ' memory'), shop);
    expect(entries().map((e) => [e.workspace, e.type, e.relevanceScore, e.title])).toEqual([
      ['Blog', 'error_solution', 30, `Fehler bei run_command: ${error.slice(0, 60)}`],
      ['Shop', 'error_solution', 30, `Fehler bei run_command: ${error.slice(0, 60)}`],
    ]);
    const blog = entries()[0];
    expect(blog.projectPath).toBeUndefined();
    expect(blog.id).toMatch(/^err-\d+-[0-9a-z]{4}$/);
    expect(blog.tags).toEqual(['run_command', 'blog', 'error', 'auto']);
    expect(entries()[1].content).toBe(`Tool: run_command\nInput: {"command":"npm install express"}\nFehler: ${error}`);
  });

  it('learns the same success once within an hour, again after it', async () => {
    const c = call('git_commit', { message: 'Fix' });
    await learnFromToolResult(c, ok(LONG), shop);
    clock.advance(3_599_999);
    await learnFromToolResult(c, ok(LONG), shop);
    await learnFromToolResult(c, ok(LONG));
    expect(entries().map((e) => e.workspace)).toEqual(['', 'Shop']);
    expect(entries()[0].tags).toEqual(['git_commit', 'unbekannt', 'auto']);
    clock.advance(1);
    await learnFromToolResult(c, ok(LONG), shop);
    expect(entries()).toHaveLength(3);
  });

  // At the cap of 200 only automatic entries (tag "auto") make room, the lowest-scored first;
  // the user's own entries are never pushed out, whatever their score.
  const stored = (i: number, score: number, auto: boolean): MemoryEntry => ({
    id: `e${i}`, type: 'context', title: `t${i}`, content: '', tags: auto ? ['write_file', 'auto'] : [],
    createdAt: 0, lastAccessed: 0, accessCount: 0, relevanceScore: score,
  });
  it.each<[string, MemoryEntry[], string[]]>([
    [
      'the lowest-scored automatic entry goes, the first of equal ones',
      Array.from({ length: 200 }, (_, i) => stored(i, i === 7 || i === 9 ? 5 : i === 3 || i === 150 ? 10 : 50, i === 3 || i === 150 || i === 180)),
      ['e3'],
    ],
    ['200 user notes: nothing is removed and nothing added', Array.from({ length: 200 }, (_, i) => stored(i, 50, false)), []],
    ['a user note scored below every automatic entry stays', Array.from({ length: 200 }, (_, i) => stored(i, i === 0 ? 1 : 40, i === 199)), ['e199']],
  ])('at 200 entries: %s', async (_what, many, removed) => {
    useMemoryStore.setState({ entries: many });
    await learnFromToolResult(call('security_audit'), ok(LONG), shop);
    expect(useMemoryStore.getState().removedIds).toEqual(removed);
    expect(entries()).toHaveLength(200);
    expect(entries().some((e) => e.title === 'Security Audit: Shop')).toBe(removed.length > 0);
    for (const e of many) expect(entries().some((k) => k.id === e.id)).toBe(!removed.includes(e.id));
  });

  it('adds error entries at the cap without removing any', async () => {
    useMemoryStore.setState({ entries: Array.from({ length: 200 }, (_, i) => stored(i, 50, i % 2 === 0)) });
    await learnFromToolResult(call('run_command'), fail('something went badly wrong here'), shop);
    expect(entries()).toHaveLength(201);
    expect(useMemoryStore.getState().removedIds).toEqual([]);
  });

  it('stores no secret member of the input and no token of the output', async () => {
    const token = `ghp_${'a'.repeat(36)}`;
    await learnFromToolResult(call('set_auto_login', { username: 'anna', password: 'Geheim123!' }), fail(`Anmeldung fehlgeschlagen fuer anna mit ${token}`), shop);
    await learnFromToolResult(call('custom_deploy', { key: `sk-${'b'.repeat(30)}` }), ok(`Deploy [OK] mit Token ${token} fertig`), shop);
    const stored = JSON.stringify(entries());
    expect(stored).not.toContain('Geheim123!');
    expect(stored).not.toContain(token);
    expect(stored).not.toContain('b'.repeat(30));
    expect(entries()[1].content).toContain('"password":"***REDACTED***"');
    expect(entries()[1].content).toContain('"username":"anna"');
  });

  it('swallows a failing store', async () => {
    useMemoryStore.setState({ entries: null as unknown as MemoryEntry[] });
    await expect(learnFromToolResult(call('security_audit'), ok(LONG), shop)).resolves.toBeUndefined();
  });
});

describe('recordAgentSession', () => {
  it('records a summary only for runs with text over 50 characters', async () => {
    await recordAgentSession(null, 'x'.repeat(40), 1, 1000);
    expect(useMemoryStore.getState().sessions).toEqual([]);
    await recordAgentSession(null, `Zeile\n${'y'.repeat(400)}`, 3, 12_400);
    await recordAgentSession(shop, 'z'.repeat(60), 1, 500);
    const [last, first] = useMemoryStore.getState().sessions;
    expect(first).toEqual({
      id: `session-${clock.now()}`,
      workspace: '',
      startedAt: clock.now() - 12_400,
      summary: `Allgemein: ${`Zeile\n${'y'.repeat(400)}`.slice(0, 300).replace(/\n/g, ' ')}`,
      keyDecisions: [],
      filesModified: [],
      tasksCompleted: ['3 Iterationen in 12s'],
    });
    expect(last).toMatchObject({ workspace: 'Shop', summary: `Shop: ${'z'.repeat(60)}`, tasksCompleted: ['1 Iterationen in 1s'] });
  });
});
