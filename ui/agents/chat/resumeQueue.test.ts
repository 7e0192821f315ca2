// The resume queue over real files of the back end and the manual clock.
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { setClock } from '../../base/clock';
import { ManualClock } from '../../base/testing/manualClock';
import { startCommandHost, type CommandHost } from '../../platform/testing/commandHost';
import { resetDamagedFileReports } from '../../services/damagedFiles';
import { useNotificationStore } from '../../services/notifications';
import {
  detectLimit,
  RESUME_DEFAULT_WAIT_MS,
  RESUME_MAX_WAIT_MS,
  RESUME_RETRY_DELAY_MS,
  RESUME_TICK_MS,
  ResumeQueue,
  type ResumeJob,
} from './resumeQueue';

describe('detectLimit', () => {
  it.each([
    ['API-Fehler 429: rate_limit_error, retry-after: 30', true, 30_000],
    ['Retry-After=100000 quota', true, RESUME_MAX_WAIT_MS],
    ['You exceeded your current quota', true, RESUME_DEFAULT_WAIT_MS],
    ['fetch failed: ECONNREFUSED', false, RESUME_DEFAULT_WAIT_MS],
    ['HTTP 429 retry after 0', true, 0],
    ['HTTP 529 Overloaded', true, RESUME_DEFAULT_WAIT_MS],
    ['Syntaxfehler in Zeile 4291', false, RESUME_DEFAULT_WAIT_MS],
    ['Fehler 15290', false, RESUME_DEFAULT_WAIT_MS],
    ['Nutzungslimit erreicht', true, RESUME_DEFAULT_WAIT_MS],
    ['Too Many Requests', true, RESUME_DEFAULT_WAIT_MS],
    ['Agent Loop Notbremse: 24h Limit erreicht', false, RESUME_DEFAULT_WAIT_MS],
  ])('%s', (text, isLimit, waitMs) => {
    expect(detectLimit(text)).toEqual({ isLimit, waitMs });
    expect(detectLimit(new Error(text))).toEqual({ isLimit, waitMs });
  });

  it('takes an object without a message as an empty text', () => {
    expect(detectLimit({ code: 429 })).toEqual({ isLimit: false, waitMs: RESUME_DEFAULT_WAIT_MS });
  });
});

describe('ResumeQueue', () => {
  let host: CommandHost;
  let clock: ManualClock;
  let folder: string;
  let run = 0;
  beforeAll(async () => {
    host = await startCommandHost();
  });
  afterAll(async () => {
    await host.stop();
  });
  beforeEach(() => {
    clock = new ManualClock();
    setClock(clock);
    folder = join(host.home, `queue-${++run}`, 'resume-queue');
    useNotificationStore.setState({ notifications: [] });
    resetDamagedFileReports();
  });
  afterEach(() => setClock(null));

  const queue = () => new ResumeQueue({ folder: async () => folder });
  const file = () => join(folder, 'queue.json');
  const request = { workspace: 'W', providerId: 'claude', prompt: 'Baue 🚀 Übersicht', waitMs: 30_000 };

  it('queues with at least the minimum wait and writes compact JSON', async () => {
    const q = queue();
    const job = await q.enqueue(request);
    const now = clock.now();
    expect(job).toEqual({
      id: `resume_${now}_1`,
      workspace: 'W',
      providerId: 'claude',
      prompt: 'Baue 🚀 Übersicht',
      history: [],
      resumeAt: now + 60_000,
      attempts: 0,
      note: 'Wegen API-Limit pausiert',
      createdAt: now,
    });
    const text = readFileSync(file(), 'utf8');
    expect(text).toBe(JSON.stringify([job]));
    expect((await q.enqueue({ ...request, waitMs: 0 })).resumeAt).toBe(now + 60_000);
  });

  it('a runner that declines twice leaves attempts 2, due 30 minutes after the second tick', async () => {
    const q = queue();
    await q.enqueue(request);
    const seen: ResumeJob[] = [];
    q.setRunner((job) => {
      seen.push({ ...job });
      return false;
    });
    clock.advance(60_000);
    await q.tick();
    clock.advance(RESUME_RETRY_DELAY_MS);
    const secondStart = clock.now();
    await q.tick();
    expect(seen.map((j) => j.attempts)).toEqual([1, 2]);
    expect(q.jobs[0]).toMatchObject({ attempts: 2, resumeAt: secondStart + RESUME_RETRY_DELAY_MS });
    expect(JSON.parse(readFileSync(file(), 'utf8'))[0]).toMatchObject({ attempts: 2 });
  });

  it('a runner that takes the job over removes it; a failing runner reschedules', async () => {
    const q = queue();
    await q.enqueue(request);
    await q.enqueue({ ...request, prompt: 'zwei' });
    q.setRunner((job) => {
      if (job.prompt === 'zwei') throw new Error('kaputt');
      return true;
    });
    clock.advance(60_000);
    const start = clock.now();
    await q.tick();
    expect(q.jobs.map((j) => [j.prompt, j.resumeAt])).toEqual([['zwei', start + RESUME_RETRY_DELAY_MS]]);
    expect(JSON.parse(readFileSync(file(), 'utf8'))).toHaveLength(1);
  });

  it('without a runner ticks leave due jobs untouched', async () => {
    const q = queue();
    const job = await q.enqueue(request);
    clock.advance(10 * 60_000);
    await q.tick();
    expect(q.jobs).toEqual([job]);
  });

  it('start twice runs one interval and one immediate tick', async () => {
    const q = queue();
    await q.enqueue(request);
    let calls = 0;
    q.setRunner(() => {
      calls += 1;
      return false;
    });
    clock.advance(60_000);
    q.start();
    q.start();
    await clock.advanceAsync(0);
    await new Promise((r) => setTimeout(r, 50));
    expect(calls).toBe(1);
    expect(clock.pending).toBe(1);
    await clock.advanceAsync(RESUME_TICK_MS);
    q.stop();
  });

  it('a restart reloads the jobs and counts from 1 again', async () => {
    const first = queue();
    const old = await first.enqueue(request);
    await first.enqueue(request);
    clock.advance(5_000);
    const second = queue();
    const fresh = await second.enqueue(request);
    expect(second.jobs.map((j) => j.id)).toEqual([old.id, `resume_${old.createdAt}_2`, `resume_${clock.now()}_1`]);
    expect(fresh.id).not.toBe(old.id);
  });

  it.each([
    ['an object instead of the list', '{"jobs":[{"id":"resume_1_1"}]}'],
    ['a text that cannot be parsed', '[{"id": kaputt'],
  ])('%s loads as an empty queue and is set aside, not overwritten', async (_label, text) => {
    mkdirSync(folder, { recursive: true });
    writeFileSync(file(), text);
    const q = queue();
    await q.load();
    expect(q.jobs).toEqual([]);
    expect(q.loaded).toBe(true);
    const aside = `queue.json.defekt-${clock.now()}`;
    expect(readdirSync(folder)).toEqual([aside]);
    expect(readFileSync(join(folder, aside), 'utf8')).toBe(text);
    expect(useNotificationStore.getState().notifications.map((n) => [n.title, n.message])).toEqual([
      [`Beschaedigte Datei: ${file()}`, `Aufbewahrt als ${join(folder, aside)}. Die Warteschlange beginnt leer.`],
    ]);
    await q.enqueue(request);
    expect(JSON.parse(readFileSync(file(), 'utf8'))).toHaveLength(1);
    expect(readFileSync(join(folder, aside), 'utf8')).toBe(text);
  });

  it('a queue file that cannot be read (a folder in its place) is moved aside whole and the queue goes on', async () => {
    mkdirSync(join(file(), 'inhalt'), { recursive: true });
    const q = queue();
    await q.enqueue(request);
    expect(q.jobs).toHaveLength(1);
    const aside = `queue.json.defekt-${clock.now()}`;
    expect(readdirSync(folder).sort()).toEqual(['queue.json', aside]);
    expect(readdirSync(join(folder, aside))).toEqual(['inhalt']);
    expect(JSON.parse(readFileSync(file(), 'utf8'))).toHaveLength(1);
    expect(useNotificationStore.getState().notifications.map((n) => [n.title, n.message])).toEqual([
      [`Beschaedigte Datei: ${file()}`, `Aufbewahrt als ${join(folder, aside)}. Die Warteschlange beginnt leer.`],
    ]);
  });
});
