// The build list over the real orchestrator store: order, meta lines,
// details, actions and the merge choice.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setClock } from '../../base/clock';
import type { BuildProject } from '../../base/orchestratorTypes';
import { ManualClock } from '../../base/testing/manualClock';
import * as platform from '../../platform';
import { useOrchestratorStore } from '../../services/orchestrator/orchestratorStore';
import { BuildProjectList } from './BuildProjectList';
import { buildDate, buildDuration, buildMeta } from './buildListFormat';

const at = (y: number, mo: number, d: number, h: number, mi: number, s = 0) => new Date(y, mo - 1, d, h, mi, s).getTime();

function build(id: string, fields: Partial<BuildProject> = {}): BuildProject {
  return {
    id,
    task: `Aufgabe ${id}`,
    directory: `/home/tester/morvik-builds/morvik-build-${id}`,
    locationType: 'local',
    agentProviders: {},
    status: 'success',
    startedAt: at(2026, 3, 5, 14, 7),
    completedAt: at(2026, 3, 5, 14, 7, 42),
    createdFiles: [],
    modifiedFiles: [],
    retryCount: 0,
    ...fields,
  };
}

let clock: ManualClock;

beforeEach(() => {
  clock = new ManualClock(at(2026, 3, 5, 15, 0));
  setClock(clock);
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  setClock(null);
  useOrchestratorStore.setState({ buildProjects: [] });
  vi.restoreAllMocks();
});

function show(builds: BuildProject[]) {
  useOrchestratorStore.setState({ buildProjects: builds });
  return render(<BuildProjectList />);
}

const item = (id: string) => document.querySelector(`[data-build-id="${id}"]`) as HTMLElement;
const header = (id: string) => item(id).querySelector('.build-item-header') as HTMLElement;

describe('meta line', () => {
  it.each([
    [0, '0s'],
    [42_000, '42s'],
    [59_999, '59s'],
    [60_000, '1m 0s'],
    [185_000, '3m 5s'],
    [3_599_000, '59m 59s'],
    [3_600_000, '1h 0m'],
    [(2 * 3600 + 5 * 60 + 30) * 1000, '2h 5m'],
  ])('%i ms last %s', (ms, text) => {
    expect(buildDuration(ms)).toBe(text);
  });

  it.each([
    [at(2026, 3, 5, 14, 7), '05.03.2026, 14:07'],
    [at(2026, 12, 31, 9, 0), '31.12.2026, 09:00'],
  ])('date %#', (ms, text) => {
    expect(buildDate(ms)).toBe(text);
  });

  it('joins date, duration, file count and status; a running build counts to now', () => {
    expect(buildMeta(build('a', { createdFiles: ['x', 'y'] }), clock.now())).toBe('05.03.2026, 14:07 · 42s · 2 Dateien · Erfolgreich');
    expect(buildMeta(build('c', { createdFiles: ['x'] }), clock.now())).toBe('05.03.2026, 14:07 · 42s · 1 Datei · Erfolgreich');
    const running = build('b', { status: 'running', completedAt: undefined, startedAt: at(2026, 3, 5, 12, 55) });
    expect(buildMeta(running, clock.now())).toBe('05.03.2026, 12:55 · 2h 5m · 0 Dateien · Laeuft');
  });
});

describe('list', () => {
  it('without builds points to /build', () => {
    const { container } = show([]);
    expect(container.textContent).toBe('Noch keine Build-Projekte. Starte mit /build im Chat.');
    expect(container.querySelector('code')?.textContent).toBe('/build');
  });

  it('a task cut in its row shows whole on hover', () => {
    const task = `Baue einen Online-Shop mit ${'sehr vielen Anforderungen, '.repeat(20)}und Tests`;
    show([build('long', { task })]);
    const row = item('long').querySelector('.build-item-task')!;
    expect([row.textContent, row.getAttribute('title')]).toEqual([task, task]);
  });

  it('shows the count and the builds newest first with their status', () => {
    show([
      build('old', { startedAt: at(2026, 3, 1, 8, 0), completedAt: at(2026, 3, 1, 8, 3, 5), status: 'error' }),
      build('new', { startedAt: at(2026, 3, 5, 14, 0), completedAt: undefined, status: 'running' }),
      build('mid', { startedAt: at(2026, 3, 3, 8, 0), completedAt: at(2026, 3, 3, 8, 1), status: 'aborted' }),
    ]);
    expect(screen.getByText('Build-Projekte (3)')).toBeTruthy();
    const order = [...document.querySelectorAll('.build-item')].map((e) => e.getAttribute('data-build-id'));
    expect(order).toEqual(['new', 'mid', 'old']);
    const metas = [...document.querySelectorAll('.build-item-meta')].map((e) => e.textContent);
    expect(metas).toEqual([
      '05.03.2026, 14:00 · 1h 0m · 0 Dateien · Laeuft',
      '03.03.2026, 08:00 · 1m 0s · 0 Dateien · Abgebrochen',
      '01.03.2026, 08:00 · 3m 5s · 0 Dateien · Fehlgeschlagen',
    ]);
    expect(item('mid').querySelector('.build-item-status')?.className).toBe('build-item-status aborted');
  });

  it.each([
    [
      'local with files, retries and error',
      build('l', { createdFiles: ['src/app.ts', 'README.md'], retryCount: 2, errorSummary: 'Tests rot' }),
      ['Verzeichnis:/home/tester/morvik-builds/morvik-build-l Im Explorer oeffnen', 'Typ:Lokal', 'Erstellt:app.ts, README.md', 'Retries:2', 'Fehler:Tests rot'],
    ],
    [
      'remote without files',
      build('r', { locationType: 'remote', serverId: 'web1', directory: '~/morvik-builds/morvik-build-r' }),
      ['Verzeichnis:~/morvik-builds/morvik-build-r', 'Typ:Remote (web1)'],
    ],
  ])('details of a %s build', (_kind, b, rows) => {
    show([b]);
    fireEvent.click(header(b.id));
    expect(item(b.id).querySelector('.build-item-chevron')?.getAttribute('class')).toContain('open');
    expect([...item(b.id).querySelectorAll('.build-detail-row')].map((r) => r.textContent?.trim())).toEqual(rows);
    fireEvent.click(header(b.id));
    expect(item(b.id).querySelector('.build-item-body')).toBeNull();
  });

  it('opens a local folder through open_path and ignores its failure', async () => {
    const invoke = vi.spyOn(platform, 'invoke').mockRejectedValue(new Error('kein Opener'));
    show([build('l')]);
    fireEvent.click(header('l'));
    fireEvent.click(screen.getByText('Im Explorer oeffnen'));
    await waitFor(() => expect(invoke).toHaveBeenCalledWith('open_path', { path: '/home/tester/morvik-builds/morvik-build-l' }));
    expect(item('l')).toBeTruthy();
  });
});

describe('actions and merge choice', () => {
  const actions = (id: string) => item(id).querySelector('.build-item-actions');

  it('a running build offers no actions but can be chosen as merge target', async () => {
    const invoke = vi.spyOn(platform, 'invoke');
    show([build('done'), build('run', { status: 'running', completedAt: undefined, locationType: 'remote', serverId: 's' })]);
    expect(actions('run')).toBeNull();
    expect(actions('done')).not.toBeNull();
    fireEvent.click(screen.getAllByLabelText('Mit anderem Build zusammenfuehren')[0]);
    expect(screen.getByText('Merge: Waehle Ziel-Projekt')).toBeTruthy();
    expect(item('done').className).toBe('build-item merge-source');
    expect(item('run').className).toBe('build-item merge-target');
    expect(document.querySelectorAll('.build-item-actions')).toHaveLength(0);
    // A local source with a remote target: nothing is merged, the choice is cleared.
    await act(async () => fireEvent.click(header('run')));
    await waitFor(() => expect(document.querySelector('.build-merge-bar')).toBeNull());
    expect(invoke).not.toHaveBeenCalled();
    expect(useOrchestratorStore.getState().buildProjects.map((b) => b.id)).toEqual(['done', 'run']);
    expect(item('done').className).toBe('build-item');
    expect(item('run').querySelector('.build-item-body')).toBeNull();
  });

  it('the source itself opens its details; "Abbrechen" clears the choice', () => {
    show([build('a'), build('b')]);
    fireEvent.click(screen.getAllByLabelText('Mit anderem Build zusammenfuehren')[0]);
    fireEvent.click(header('a'));
    expect(item('a').querySelector('.build-item-body')).not.toBeNull();
    fireEvent.click(screen.getByText('Abbrechen'));
    expect(document.querySelector('.merge-source, .merge-target, .build-merge-bar')).toBeNull();
    expect(actions('a')).not.toBeNull();
  });
});
