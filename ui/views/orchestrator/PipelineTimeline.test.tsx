// The timeline and its step cards over the real store on the manual clock.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setClock } from '../../base/clock';
import { ManualClock } from '../../base/testing/manualClock';
import { orchestratorPipeline } from '../../agents/orchestrator/orchestratorPipeline';
import { useOrchestratorStore, type PipelineStep } from '../../services/orchestrator/orchestratorStore';
import { formatStepDuration, PHASE_LABELS } from './pipelineFormat';
import { PipelineStepCard, stepStatusClass } from './PipelineStepCard';
import { PipelineTimeline } from './PipelineTimeline';

let clock: ManualClock;
const T = Date.parse('2026-12-01T10:00:00.000Z');

const step = (fields: Partial<PipelineStep> = {}): PipelineStep => ({
  id: 's1',
  role: 'coder',
  agentName: 'Programmierer',
  icon: '\u{1F4BB}',
  status: 'done',
  startedAt: T,
  completedAt: T + 75_000,
  content: 'Fertig: **index.html** geschrieben',
  toolCalls: [],
  provider: 'openai',
  model: 'gpt-4o',
  retryCount: 0,
  ...fields,
});

const call = (id: string, status: 'running' | 'done' | 'error', isError?: boolean) => ({
  id,
  name: id.split(':')[0],
  input: {},
  inputPreview: `vorschau ${id}`,
  status,
  startedAt: T,
  ...(isError === undefined ? {} : { isError }),
});

const text = (css: string) => document.querySelector(css)?.textContent ?? null;

beforeEach(() => {
  clock = new ManualClock(T);
  setClock(clock);
  useOrchestratorStore.getState().reset();
});

afterEach(() => {
  cleanup();
  useOrchestratorStore.getState().reset();
  setClock(null);
  vi.restoreAllMocks();
});

describe('timeline header', () => {
  it.each([
    ['idle', 'Bereit'],
    ['architect', 'Architekt plant...'],
    ['coder', 'Programmierer arbeitet...'],
    ['reviewer', 'Code-Review...'],
    ['tester', 'Tests laufen...'],
    ['debugger', 'Debugger fixt...'],
    ['researcher', 'Recherche...'],
    ['quality_checker', 'Quality-Check...'],
    ['done', 'Abgeschlossen'],
    ['error', 'Fehlgeschlagen'],
    ['planning', 'planning'],
  ])('phase %s reads "%s"', (phase, label) => {
    useOrchestratorStore.setState({ pipelinePhase: phase as never });
    render(<PipelineTimeline />);
    expect(screen.getByTestId('pipeline-phase').textContent).toBe(label);
    expect(PHASE_LABELS[phase] ?? phase).toBe(label);
  });

  it('while running: spinner and "Abbrechen", which aborts the pipeline', () => {
    const abort = vi.spyOn(orchestratorPipeline, 'abort').mockImplementation(() => {});
    useOrchestratorStore.getState().startRun('Rechner', {}, 3);
    render(<PipelineTimeline />);
    expect(document.querySelector('.orch-timeline-title .spinning')).not.toBeNull();
    expect(screen.queryByText('Neu')).toBeNull();
    expect(text('.orch-timeline-empty')).toBe(' Pipeline wird gestartet...');
    const button = screen.getByTitle('Abbrechen');
    expect(button.textContent).toBe(' Abbrechen');
    fireEvent.click(button);
    expect(abort).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['done', true, '.orch-timeline-title .done'],
    ['error', false, '.orch-timeline-title .error'],
  ])('after "%s": its icon and "Neu", which resets the store', (phase, success, icon) => {
    useOrchestratorStore.getState().startRun('Rechner', {}, 3);
    useOrchestratorStore.getState().finishRun(success);
    render(<PipelineTimeline />);
    expect(document.querySelector(icon)).not.toBeNull();
    expect(screen.queryByTitle('Abbrechen')).toBeNull();
    fireEvent.click(screen.getByTitle('Zuruecksetzen'));
    expect(useOrchestratorStore.getState()).toMatchObject({ pipelinePhase: 'idle', currentTask: null, steps: [] });
    expect(screen.getByTestId('pipeline-phase').textContent).toBe('Bereit');
    expect(document.querySelector('.orch-timeline-footer')).toBeNull();
  });

  it('after "Abbrechen": the run reads "Abgebrochen" with its own icon, the running step is aborted, not done', () => {
    useOrchestratorStore.getState().startRun('Rechner', {}, 3);
    useOrchestratorStore.getState().addStep(step({ id: 'a', status: 'done' }));
    useOrchestratorStore.getState().addStep(step({ id: 'b', role: 'tester', agentName: 'Tester', status: 'running', completedAt: undefined }));
    render(<PipelineTimeline />);
    clock.advance(2_000);
    act(() => useOrchestratorStore.getState().abort());
    expect(screen.getByTestId('pipeline-phase').textContent).toBe('Abgebrochen');
    expect(document.querySelector('.orch-timeline-title .aborted')).not.toBeNull();
    expect(document.querySelector('.orch-timeline-title .error')).toBeNull();
    const cards = [...document.querySelectorAll('.orch-step')];
    expect(cards.map((c) => c.className.replace(' open', ''))).toEqual(['orch-step completed', 'orch-step aborted']);
    expect(cards[1].querySelector('.orch-step-status.aborted')).not.toBeNull();
    expect(cards[1].querySelector('.orch-step-meta')?.textContent).toBe('Abgebrochen · gpt-4o · 2s');
    expect(screen.getByTitle('Zuruecksetzen')).toBeTruthy();
  });

  it('scrolls itself into view when a run starts, not on every change', () => {
    const scrolled: Element[] = [];
    Element.prototype.scrollIntoView = function (this: Element) {
      scrolled.push(this);
    };
    try {
      render(<PipelineTimeline />);
      expect(scrolled).toEqual([]);
      act(() => useOrchestratorStore.getState().startRun('Rechner', {}, 3));
      expect(scrolled).toEqual([screen.getByTestId('pipeline-timeline')]);
      act(() => useOrchestratorStore.getState().addStep(step({ status: 'running', completedAt: undefined })));
      act(() => useOrchestratorStore.getState().setPhase('coder'));
      expect(scrolled).toHaveLength(1);
      act(() => useOrchestratorStore.getState().finishRun(true));
      clock.advance(1000);
      act(() => useOrchestratorStore.getState().startRun('Zweiter', {}, 3));
      expect(scrolled).toHaveLength(2);
    } finally {
      delete (Element.prototype as { scrollIntoView?: unknown }).scrollIntoView;
    }
  });

  it.each([
    ['x'.repeat(120), 'x'.repeat(120)],
    ['y'.repeat(121), `${'y'.repeat(120)}...`],
  ])('shows the task cut at 120 characters', (task, shown) => {
    useOrchestratorStore.getState().startRun(task, {}, 3);
    render(<PipelineTimeline />);
    expect(text('.orch-timeline-task')).toBe(shown);
  });
});

describe('timeline footer', () => {
  it('a finished run shows its own duration, not the time since its start', () => {
    useOrchestratorStore.getState().startRun('Rechner', {}, 3);
    clock.advance(75_000);
    useOrchestratorStore.getState().finishRun(true);
    clock.advance(3_600_000);
    render(<PipelineTimeline />);
    const stats = [...document.querySelectorAll('.orch-stat')].map((e) => e.textContent);
    expect(stats).toEqual(['Retry 0/3', '1m 15s']);
  });

  it('a running run counts up to now, with retries and the files written', () => {
    useOrchestratorStore.getState().startRun('Rechner', {}, 5);
    const s = useOrchestratorStore.getState();
    s.incrementRetry();
    s.addCreatedFile('a.ts');
    s.addCreatedFile('b.ts');
    s.addModifiedFile('c.ts');
    clock.advance(42_000);
    render(<PipelineTimeline />);
    const stats = () => [...document.querySelectorAll('.orch-stat')].map((e) => e.textContent);
    expect(stats()).toEqual(['Retry 1/5', '42s', '2 erstellt · 1 geaendert']);
    act(() => clock.advance(1000));
    expect(stats()[1]).toBe('43s');
  });
});

describe('step cards', () => {
  it.each([
    [850, '850ms'],
    [42_000, '42s'],
    [75_000, '1m 15s'],
    [7_500_000, '125m 0s'],
  ])('%i ms read %s', (ms, shown) => {
    expect(formatStepDuration(ms)).toBe(shown);
    render(<PipelineStepCard step={step({ completedAt: T + ms })} />);
    expect(text('.orch-step-meta')).toBe(`gpt-4o · ${shown}`);
  });

  it('the meta line counts done and failed tools', () => {
    const toolCalls = [call('read_file:1', 'done'), call('write_file:2', 'done'), call('run_command:3', 'error', true), call('web_search:4', 'running')];
    render(<PipelineStepCard step={step({ toolCalls })} />);
    expect(text('.orch-step-meta')).toBe('gpt-4o · 1m 15s · 2/4 Tools · 1 Fehler');
  });

  it('a step without an end shows the model alone; a running one its thinking word', () => {
    render(<PipelineStepCard step={step({ status: 'error', completedAt: undefined })} />);
    expect(text('.orch-step-meta')).toBe('gpt-4o');
    cleanup();
    render(<PipelineStepCard step={step({ status: 'running', role: 'architect', completedAt: undefined })} />);
    expect(['Plane Projektstruktur...', 'Definiere Architektur...', 'Waehle Tech-Stack...', 'Erstelle Bauplan...', 'Analysiere Anforderungen...']).toContain(text('.orch-step-meta'));
  });

  it.each([
    ['running', 'active'],
    ['done', 'completed'],
    ['error', 'error'],
    ['aborted', 'aborted'],
    ['queued', 'waiting'],
  ])('status %s gives the class %s', (status, cls) => {
    expect(stepStatusClass(status)).toBe(cls);
  });

  it('opens at first only when running when first shown, and the header toggles', async () => {
    const { rerender } = render(<PipelineStepCard step={step({ status: 'running', completedAt: undefined, toolCalls: [call('edit_file:1', 'running')] })} />);
    expect(document.querySelector('.orch-step')!.className).toBe('orch-step active open');
    expect(text('.orch-tool-name')).toBe('edit_file');
    expect(text('.orch-tool-preview')).toBe('vorschau edit_file:1');
    // The markdown renderer arrives on demand.
    expect((await screen.findByText('index.html')).tagName).toBe('STRONG');
    rerender(<PipelineStepCard step={step({ status: 'error', error: 'Kein Netz' })} />);
    expect(document.querySelector('.orch-step')!.className).toBe('orch-step error open');
    expect(text('.orch-step-error')).toBe('Kein Netz');
    fireEvent.click(document.querySelector('.orch-step-header')!);
    expect(document.querySelector('.orch-step-body')).toBeNull();
    cleanup();

    render(<PipelineStepCard step={step()} />);
    expect(document.querySelector('.orch-step-body')).toBeNull();
    expect(document.querySelector('.orch-step-chevron')!.classList.contains('open')).toBe(false);
    fireEvent.click(document.querySelector('.orch-step-header')!);
    expect(document.querySelector('.orch-step-chevron')!.classList.contains('open')).toBe(true);
    expect(document.querySelector('.orch-step-body')).not.toBeNull();
  });

  it('the timeline shows one card per step, in order', () => {
    useOrchestratorStore.getState().startRun('Rechner', {}, 3);
    const s = useOrchestratorStore.getState();
    s.addStep(step({ id: 'a', role: 'architect', agentName: 'Architekt', status: 'done' }));
    s.addStep(step({ id: 'b', status: 'running', completedAt: undefined }));
    render(<PipelineTimeline />);
    expect([...document.querySelectorAll('.orch-step-name')].map((e) => e.textContent)).toEqual(['Architekt', 'Programmierer']);
    expect(document.querySelector('.orch-timeline-empty')).toBeNull();
  });
});
