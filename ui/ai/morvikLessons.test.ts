import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../platform';
import { MemoryShell } from '../platform/testing/memoryShell';
import { setClock } from '../base/clock';
import { debugLog } from '../services/logger';
import { ManualClock } from '../base/testing/manualClock';
import { BUILTIN_LESSONS, MorvikLessons, type AgentLesson } from './morvikLessons';

const HOME = '/home/tester';
const FILE = `${HOME}/.local/share/com.morvik.desktop/morvik-lessons/morvik-lessons.json`;
let shell: MemoryShell;
let info: ReturnType<typeof vi.spyOn>;
let warn: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  shell = new MemoryShell({ home: HOME });
  setTransport(shell.transport);
  setClock(new ManualClock(Date.parse('2026-12-01T10:00:00.000Z')));
  info = vi.spyOn(debugLog, 'info').mockImplementation(() => {});
  warn = vi.spyOn(debugLog, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  setTransport(null);
  setClock(null);
  vi.restoreAllMocks();
});

const own: AgentLesson = {
  id: 'own-1',
  title: 'Eigene Lehre',
  trigger: ['docker'],
  rule: 'Nutze docker compose.',
  learned_from: 'Test',
  created_at: '2026-11-01T00:00:00Z',
  used_count: 3,
};
const stored = () => JSON.parse(shell.readFile(FILE)!);

describe('morvikLessons', () => {
  it('bootstraps the six built-ins on a first run', async () => {
    const lessons = new MorvikLessons();
    expect((await lessons.getAll()).map((l) => l.id)).toEqual(BUILTIN_LESSONS.map((l) => l.id));
    expect(stored()).toEqual({ version: 1, lessons: BUILTIN_LESSONS });
    expect(shell.readFile(FILE)).toBe(JSON.stringify({ version: 1, lessons: BUILTIN_LESSONS }, null, 2));
    expect(info).toHaveBeenCalledWith('morvik-lessons', 'Bootstrap: 6 Lessons angelegt');
  });

  it('appends the built-ins to a file of own lessons and writes them with the next change', async () => {
    shell.writeFile(FILE, JSON.stringify({ version: 1, lessons: [own] }));
    const lessons = new MorvikLessons();
    expect((await lessons.getAll()).map((l) => l.id)).toEqual(['own-1', ...BUILTIN_LESSONS.map((l) => l.id)]);
    expect(stored().lessons).toHaveLength(1);
    await lessons.remove('nope');
    expect(stored().lessons).toHaveLength(1);
    await lessons.add({ id: 'own-2', title: 'Zweite', trigger: [], rule: 'r', learned_from: 'x' });
    expect(stored().lessons.map((l: AgentLesson) => l.id)).toEqual(['own-1', ...BUILTIN_LESSONS.map((l) => l.id), 'own-2']);
    expect(stored().lessons.at(-1)).toMatchObject({ created_at: '2026-12-01T10:00:00.000Z', used_count: 0 });
    expect(info).toHaveBeenCalledWith('morvik-lessons', 'Neue Lehre gespeichert: Zweite');
  });

  it('finds the scheduling and team lessons for the deployment question and counts their use', async () => {
    const lessons = new MorvikLessons();
    const text = 'Kannst du jede Stunde das Deployment kontrollieren?';
    expect((await lessons.findRelevant(text)).map((l) => l.id)).toEqual(['autonomous-self-scheduling', 'delegate-to-agent-team']);
    const block = await lessons.formatForPrompt(text);
    const [five, six] = [BUILTIN_LESSONS[4], BUILTIN_LESSONS[5]];
    expect(block).toBe(`**Morvik-Lehren die hier gelten:**\n- **${five.title}**: ${five.rule}\n- **${six.title}**: ${six.rule}`);
    const counts = Object.fromEntries(stored().lessons.map((l: AgentLesson) => [l.id, l.used_count]));
    expect(counts).toMatchObject({ 'autonomous-self-scheduling': 1, 'delegate-to-agent-team': 1, 'capability-self-service': 0 });
    expect((await lessons.stats()).mostUsed.slice(0, 2).map((l) => l.id)).toEqual(['autonomous-self-scheduling', 'delegate-to-agent-team']);
  });

  it('matches triggers as substrings ("test" inside "latest") and shows examples cut to 400 characters', async () => {
    const lessons = new MorvikLessons();
    await lessons.add({ ...own, id: 'long', trigger: ['zzz'], example: 'x'.repeat(450) });
    expect((await lessons.findRelevant('the latest build')).map((l) => l.id)).toEqual(['delegate-to-agent-team']);
    const block = await lessons.formatForPrompt('zzz');
    expect(block.split('\n').slice(2)).toEqual(['  Beispiel:', '  ```', `  ${'x'.repeat(400)}`, '  ```']);
  });

  it('changes nothing and writes nothing when no lesson matches', async () => {
    const lessons = new MorvikLessons();
    await lessons.getAll();
    const writes = shell.callsOf('plugin:fs|write_text_file').length;
    expect(await lessons.formatForPrompt('Hallo Welt')).toBe('');
    expect(shell.callsOf('plugin:fs|write_text_file').length).toBe(writes);
    expect((await lessons.stats()).mostUsed.every((l) => l.used_count === 0)).toBe(true);
  });

  it('replaces a built-in field by field with add', async () => {
    const lessons = new MorvikLessons();
    const out = await lessons.add({ id: 'capability-self-service', rule: 'Neue Regel' });
    expect(out).toMatchObject({ id: 'capability-self-service', rule: 'Neue Regel', title: BUILTIN_LESSONS[2].title, trigger: BUILTIN_LESSONS[2].trigger });
    expect(await lessons.remove('capability-self-service')).toBe(true);
    expect(await lessons.remove('capability-self-service')).toBe(false);
    expect((await lessons.stats()).total).toBe(5);
  });

  it.each([
    ['garbage', 'kein json {'],
    ['lessons that are no list', '{"version":1,"lessons":"x"}'],
  ])('keeps a file of %s beside itself and goes on with the built-ins in a new file', async (_label, text) => {
    shell.writeFile(FILE, text);
    const lessons = new MorvikLessons();
    expect(await lessons.getAll()).toHaveLength(6);
    expect(warn).toHaveBeenCalledWith('morvik-lessons', 'Laden fehlgeschlagen', expect.objectContaining({ err: expect.any(String) }));
    await lessons.add({ id: 'neu', title: 'Neu', trigger: ['neu'], rule: 'r', learned_from: 'x' });
    expect(await lessons.getAll()).toHaveLength(7);
    const copies = shell.listFiles().filter((f) => f.startsWith(`${FILE}.defekt-`));
    expect(copies.map((f) => shell.readFile(f))).toEqual([text]);
    expect((JSON.parse(shell.readFile(FILE)!) as { lessons: unknown[] }).lessons).toHaveLength(7);
  });

  it('writes nothing over a damaged file that cannot be set aside', async () => {
    shell.writeFile(FILE, 'kein json {');
    shell.failAlways('plugin:fs|rename', 'Permission denied (os error 13)');
    const lessons = new MorvikLessons();
    await lessons.add({ id: 'neu', title: 'Neu', trigger: ['neu'], rule: 'r', learned_from: 'x' });
    expect(lessons.loadFailed).toBe(true);
    expect(shell.readFile(FILE)).toBe('kein json {');
  });

  it('loads once for concurrent first calls, so a lesson added meanwhile is kept', async () => {
    shell.writeFile(FILE, JSON.stringify({ version: 1, lessons: [own] }));
    const lessons = new MorvikLessons();
    const [, added] = await Promise.all([lessons.getAll(), lessons.add({ id: 'neu', title: 'Neu', trigger: [], rule: 'r', learned_from: 'x' }), lessons.stats()]);
    expect(added.id).toBe('neu');
    expect((await lessons.getAll()).map((l) => l.id)).toContain('neu');
    expect(shell.callsOf('plugin:fs|read_text_file')).toHaveLength(1);
  });
});
