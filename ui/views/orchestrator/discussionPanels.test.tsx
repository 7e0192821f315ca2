// The discussion and the plan-and-build panel over the real stores, each
// participant an OpenAI-compatible fake of its own on 127.0.0.1.
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startOpenAIFake } from '../../../tests/fakes/openai.mjs';
import type { FakeServer } from '../../../tests/fakes/provider-fake-core.mjs';
import { orchestratorPipeline, type PipelineRunOptions } from '../../agents/orchestrator/orchestratorPipeline';
import { noConsensusText } from '../../ai/multiAIDiscussion';
import { providerService } from '../../ai/providerService';
import { resetProviderStore, useProviderStore } from '../../ai/providerStore';
import type { ProviderConnection } from '../../ai/providers';
import type { WorkspaceConfig } from '../../base/workspaceTypes';
import { setTransport } from '../../platform';
import { createMemoryPlatform } from '../../platform/testing/memoryPlatform';
import { resetWorkspaceStore, useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import { DiscussionPanel } from './DiscussionPanel';
import { PlanAndBuildPanel } from './PlanAndBuildPanel';

const IDS = ['openai', 'deepseek', 'mistral'] as const;
const fakes = new Map<string, FakeServer>();

const workspace: WorkspaceConfig = {
  name: 'alpha',
  type: 'local',
  local_paths: ['/home/tester/alpha'],
  servers: [],
  projects: [{ id: 'p1', name: 'Shop', location: { type: 'local', path: '/home/tester/alpha/shop' }, knowledge_generated: false }],
  ki: { primary: 'openai', provider_config: {} },
  telegram: { enabled: false, notifications: [] },
};

function connection(id: string, fields: Partial<ProviderConnection> = {}): ProviderConnection {
  return { providerId: id, authMethod: 'api_key', apiKey: `sk-${id}`, baseUrl: `${fakes.get(id)!.url}/v1`, selectedModel: `${id}-m`, isConnected: true, ...fields };
}

beforeAll(async () => {
  for (const id of IDS) fakes.set(id, await startOpenAIFake({ idleMs: 120_000 }));
});
afterAll(async () => {
  await Promise.all([...fakes.values()].map((f) => f.stop()));
});
beforeEach(() => {
  for (const f of fakes.values()) f.reset();
  const platform = createMemoryPlatform();
  platform.commands.set('read_file_content', () => '');
  platform.commands.set('write_file_content', () => null);
  setTransport(platform.transport);
  resetProviderStore();
  resetWorkspaceStore();
  providerService.loadConnections([]);
  for (const level of ['debug', 'info', 'warn', 'error', 'log'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const field = () => document.querySelector('textarea') as HTMLTextAreaElement;
const type = (text: string) => fireEvent.change(field(), { target: { value: text } });
const errorLine = () => [...document.querySelectorAll('div')].find((d) => d.style.color === 'rgb(224, 108, 86)')?.textContent ?? null;
const labels = () => [...document.querySelectorAll('label')].map((l) => l.textContent);

describe('DiscussionPanel', () => {
  it('texts, every connection as participant, "Schliessen" only when given', () => {
    useProviderStore.setState({ connections: [connection('openai'), connection('deepseek', { apiKey: undefined, selectedModel: '' })] });
    const onClose = vi.fn();
    const { unmount } = render(<DiscussionPanel onClose={onClose} />);
    expect(screen.getByText('Multi-KI-Diskussion')).toBeTruthy();
    expect(screen.getByText('Mehrere KIs loesen die Aufgabe unabhaengig, kritisieren sich gegenseitig und bilden einen Konsens.')).toBeTruthy();
    expect(field().placeholder).toBe('Thema / Aufgabe / Frage fuer die Runde…');
    expect(field().rows).toBe(2);
    expect(labels()).toEqual(['openai (openai-m)', 'deepseek']);
    fireEvent.click(screen.getByText('Schliessen'));
    expect(onClose).toHaveBeenCalledTimes(1);
    unmount();
    useProviderStore.setState({ connections: [] });
    render(<DiscussionPanel />);
    expect(screen.queryByText('Schliessen')).toBeNull();
    expect(screen.getByText('Keine KI verbunden – in den Einstellungen verbinden.')).toBeTruthy();
  });

  it.each([
    ['an empty topic', '   ', ['openai', 'deepseek'], 'Bitte ein Thema / eine Aufgabe eingeben.'],
    ['one connection', 'Thema', ['openai'], 'Mindestens 2 verbundene KIs noetig (in Einstellungen verbinden).'],
  ])('refuses %s', async (_case, topic, ids, text) => {
    useProviderStore.setState({ connections: ids.map((id) => connection(id)) });
    render(<DiscussionPanel />);
    type(topic);
    fireEvent.click(screen.getByText('Diskussion starten'));
    await waitFor(() => expect(errorLine()).toBe(text));
    for (const f of fakes.values()) expect(f.requests).toHaveLength(0);
  });

  it('one chosen participant: all discuss; turns in round colours, then the consensus', async () => {
    useProviderStore.setState({ connections: [connection('openai'), connection('deepseek')] });
    fakes.get('openai')!.script([{ text: 'Vorschlag A\nzweite Zeile' }, { text: 'Kritik A' }, { text: 'Wir nehmen SQLite.' }]);
    fakes.get('deepseek')!.script([{ text: 'Vorschlag B' }, { text: 'Kritik B' }]);
    render(<DiscussionPanel />);
    type('  Welche Datenbank?  ');
    fireEvent.click(screen.getByLabelText('deepseek (deepseek-m)'));
    fireEvent.click(screen.getByText('Diskussion starten'));
    await waitFor(() => expect(document.querySelector('.discussion-consensus')).not.toBeNull(), { timeout: 30_000 });
    expect(fakes.get('openai')!.requests[0].body.messages[1].content).toContain('Aufgabe / Frage:\nWelche Datenbank?\n');
    const turns = [...document.querySelectorAll('.discussion-turn')].map((t) => {
      const round = t.querySelector('strong') as HTMLElement;
      return [round.textContent, round.style.color, t.querySelector('span')?.textContent];
    });
    expect(turns).toEqual([
      ['VORSCHLAG', 'rgb(91, 139, 255)', 'openai (openai-m)'],
      ['VORSCHLAG', 'rgb(91, 139, 255)', 'deepseek (deepseek-m)'],
      ['KRITIK', 'rgb(209, 166, 64)', 'openai (openai-m)'],
      ['KRITIK', 'rgb(209, 166, 64)', 'deepseek (deepseek-m)'],
      ['KONSENS', 'rgb(106, 143, 95)', 'Moderator (openai (openai-m))'],
    ]);
    expect((document.querySelector('.discussion-turn div:last-child') as HTMLElement).style.whiteSpace).toBe('pre-wrap');
    const box = document.querySelector('.discussion-consensus') as HTMLElement;
    expect(box.textContent).toBe('KONSENSWir nehmen SQLite.');
    expect(box.style.border).toBe('1px solid rgb(106, 143, 95)');
    expect(screen.getByText('Diskussion starten')).toBeTruthy();
    expect(field().disabled).toBe(false);
  });

  it('a failing participant: its error stands in its turns, the round still ends', async () => {
    useProviderStore.setState({ connections: [connection('openai'), connection('deepseek')] });
    fakes.get('openai')!.script([{ text: 'Vorschlag A' }, { text: 'Kritik A' }, { text: 'Einig.' }]);
    fakes.get('deepseek')!.script([{ status: 401, message: 'Invalid API key' }, { status: 401, message: 'Invalid API key' }]);
    render(<DiscussionPanel />);
    type('Thema');
    fireEvent.click(screen.getByText('Diskussion starten'));
    await waitFor(() => expect(document.querySelector('.discussion-consensus')?.textContent).toBe('KONSENSEinig.'), { timeout: 30_000 });
    const deepseek = [...document.querySelectorAll('.discussion-turn')].filter((t) => t.textContent?.includes('deepseek (deepseek-m)'));
    expect(deepseek.map((t) => t.lastElementChild?.textContent)).toEqual(['(Fehler: Invalid API key)', '(Fehler: Invalid API key)']);
  });

  it('a failing moderator: no consensus box, the failure shown as an error', async () => {
    useProviderStore.setState({ connections: [connection('openai'), connection('deepseek')] });
    fakes.get('openai')!.script([{ text: 'Vorschlag A' }, { text: 'Kritik A' }, { status: 503, message: 'ueberlastet' }]);
    fakes.get('deepseek')!.script([{ text: 'Vorschlag B' }, { text: 'Kritik B' }]);
    render(<DiscussionPanel />);
    type('Thema');
    fireEvent.click(screen.getByText('Diskussion starten'));
    await waitFor(() => expect(screen.getByText('Diskussion starten')).toBeTruthy(), { timeout: 30_000 });
    expect(document.querySelector('.discussion-consensus')).toBeNull();
    expect(errorLine()).toBe(noConsensusText('openai (openai-m)', 'ueberlastet'));
    const last = document.querySelectorAll('.discussion-turn')[4] as HTMLElement;
    expect(last.classList.contains('failed')).toBe(true);
    expect((last.lastElementChild as HTMLElement).style.color).toBe('rgb(224, 108, 86)');
  });
});

describe('PlanAndBuildPanel', () => {
  it('texts', () => {
    useProviderStore.setState({ connections: [] });
    render(<PlanAndBuildPanel />);
    expect(screen.getAllByText('Gemeinsam planen & bauen')).toHaveLength(2);
    expect(
      screen.getByText('Die KIs planen zuerst gemeinsam (Konsens). Danach startet automatisch die Pipeline: eine KI programmiert, die anderen testen und verbessern.'),
    ).toBeTruthy();
    expect(field().placeholder).toBe('Was soll gebaut werden? (Projekt-Aufgabe)');
    expect(field().rows).toBe(3);
    expect(screen.getByText('KIs:')).toBeTruthy();
    expect(screen.getByText('Keine KI verbunden.')).toBeTruthy();
  });

  it.each([
    ['an empty task', '', ['openai', 'deepseek'], true, 'Bitte die Projekt-Aufgabe eingeben.'],
    ['no active workspace', 'Shop', ['openai', 'deepseek'], false, 'Kein aktiver Workspace.'],
    ['one connection', 'Shop', ['openai'], true, 'Mindestens 2 verbundene KIs noetig.'],
  ])('refuses %s', async (_case, task, ids, active, text) => {
    const run = vi.spyOn(orchestratorPipeline, 'run');
    useProviderStore.setState({ connections: ids.map((id) => connection(id)) });
    if (active) useWorkspaceStore.setState({ activeWorkspace: workspace });
    render(<PlanAndBuildPanel />);
    type(task);
    fireEvent.click(screen.getByRole('button', { name: 'Gemeinsam planen & bauen' }));
    await waitFor(() => expect(errorLine()).toBe(text));
    expect(run).not.toHaveBeenCalled();
  });

  it('a failing run: its message in the error colour, running ends', async () => {
    vi.spyOn(orchestratorPipeline, 'runWithCollaborativePlanning').mockRejectedValue(new Error('Pipeline kaputt'));
    useProviderStore.setState({ connections: [connection('openai'), connection('deepseek')] });
    useWorkspaceStore.setState({ activeWorkspace: workspace });
    render(<PlanAndBuildPanel />);
    type('Shop');
    fireEvent.click(screen.getByRole('button', { name: 'Gemeinsam planen & bauen' }));
    await waitFor(() => expect(errorLine()).toBe('Pipeline kaputt'));
    expect(field().disabled).toBe(false);
  });

  it('a failing moderator: the error is shown, the pipeline is not started', async () => {
    const run = vi.spyOn(orchestratorPipeline, 'run');
    useProviderStore.setState({ connections: [connection('openai'), connection('deepseek')] });
    useWorkspaceStore.setState({ activeWorkspace: workspace });
    fakes.get('openai')!.script([{ text: 'Plan A' }, { text: 'Kritik A' }, { status: 500, message: 'Modell weg' }]);
    fakes.get('deepseek')!.script([{ text: 'Plan B' }, { text: 'Kritik B' }]);
    render(<PlanAndBuildPanel />);
    type('Shop');
    fireEvent.click(screen.getByRole('button', { name: 'Gemeinsam planen & bauen' }));
    await waitFor(() => expect(errorLine()).toBe(`${noConsensusText('openai (openai-m)', 'Modell weg')} Die Bau-Pipeline wurde nicht gestartet.`), { timeout: 30_000 });
    expect(run).not.toHaveBeenCalled();
    expect(document.querySelectorAll('.discussion-turn.failed')).toHaveLength(1);
    expect(field().disabled).toBe(false);
  });

  it('plans with the chosen participants, then runs the pipeline with the consensus in its task', async () => {
    let release!: () => void;
    const runs: PipelineRunOptions[] = [];
    vi.spyOn(orchestratorPipeline, 'run').mockImplementation((options) => {
      runs.push(options);
      return new Promise<void>((resolve) => (release = resolve));
    });
    useProviderStore.setState({ connections: IDS.map((id) => connection(id)) });
    useWorkspaceStore.setState({ activeWorkspace: workspace });
    // The first chosen in connection order moderates.
    fakes.get('deepseek')!.script([{ text: 'Plan D' }, { text: 'Kritik D' }, { text: 'Erst Modul, dann Tests.' }]);
    fakes.get('mistral')!.script([{ text: 'Plan M' }, { text: 'Kritik M' }]);
    render(<PlanAndBuildPanel />);
    type(' Ein Shop ');
    fireEvent.click(screen.getByLabelText('mistral (mistral-m)'));
    fireEvent.click(screen.getByLabelText('deepseek (deepseek-m)'));
    fireEvent.click(screen.getByRole('button', { name: 'Gemeinsam planen & bauen' }));
    await waitFor(() => expect(runs).toHaveLength(1), { timeout: 30_000 });
    expect(fakes.get('openai')!.requests).toHaveLength(0);
    expect(fakes.get('mistral')!.requests[0].body.messages[1].content).toContain('Ein Shop');
    expect(runs[0]).toMatchObject({ task: 'Ein Shop\n\n## Gemeinsam abgestimmter Plan (KI-Konsens):\nErst Modul, dann Tests.', workspace, activeProject: workspace.projects![0], maxRetries: 2 });
    expect(screen.getByText('Gemeinsame Planung:')).toBeTruthy();
    expect(document.querySelectorAll('.discussion-turn')).toHaveLength(5);
    expect(screen.getByText('Planung laeuft…')).toBeTruthy();
    expect(screen.getByText('… nach dem Konsens startet die Bau-Pipeline automatisch.')).toBeTruthy();
    expect(field().disabled).toBe(true);
    expect((screen.getByLabelText('openai (openai-m)') as HTMLInputElement).disabled).toBe(true);
    release();
    await waitFor(() => expect(screen.queryByText('… nach dem Konsens startet die Bau-Pipeline automatisch.')).toBeNull());
    expect(field().disabled).toBe(false);
  });
});
