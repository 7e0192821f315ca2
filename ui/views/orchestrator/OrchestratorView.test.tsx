// What the orchestrator view shows over the real stores, and its start.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { orchestratorPipeline } from '../../agents/orchestrator/orchestratorPipeline';
import { resetProviderStore, useProviderStore } from '../../ai/providerStore';
import type { WorkspaceConfig } from '../../base/workspaceTypes';
import { useOrchestratorStore } from '../../services/orchestrator/orchestratorStore';
import { resetWorkspaceStore, useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import { OrchestratorView } from './OrchestratorView';

const workspace: WorkspaceConfig = {
  name: 'alpha',
  type: 'local',
  local_paths: ['/home/tester/alpha'],
  servers: [],
  projects: [
    { id: 'p1', name: 'Shop', location: { type: 'local', path: '/home/tester/alpha/shop' }, knowledge_generated: false },
    { id: 'p2', name: 'Blog', location: { type: 'local', path: '/home/tester/alpha/blog' }, knowledge_generated: false },
  ],
  ki: { primary: 'claude', provider_config: {} },
  telegram: { enabled: false, notifications: [] },
};

let run: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  resetProviderStore();
  resetWorkspaceStore();
  useOrchestratorStore.getState().reset();
  useProviderStore.setState({
    connections: [{ providerId: 'claude', authMethod: 'api_key', apiKey: 'k', selectedModel: 'm', isConnected: true }],
  });
  // A run that never ends by itself: the view must not wait for it.
  run = vi.spyOn(orchestratorPipeline, 'run').mockImplementation(() => new Promise<void>(() => {}));
});

afterEach(() => {
  cleanup();
  run.mockRestore();
  useOrchestratorStore.getState().reset();
  resetWorkspaceStore();
  resetProviderStore();
});

function whatIsShown(): string {
  if (document.querySelector('.orch-selector-overlay')) return 'dialog';
  if (document.querySelector('.orch-timeline')) return 'timeline';
  if (document.querySelector('.orchestrator-tabs')) return 'tabs';
  return 'nothing';
}

describe('what the view shows', () => {
  it.each([
    // task, running, phase, started by this view, shown
    [null, false, 'idle', false, 'tabs'],
    ['', false, 'done', false, 'tabs'],
    [undefined, false, 'error', false, 'tabs'],
    [null, true, 'coder', false, 'timeline'],
    [null, false, 'tester', false, 'timeline'],
    ['Rechner', false, 'idle', false, 'dialog'],
    ['Rechner', true, 'architect', false, 'timeline'],
    ['Rechner', false, 'done', false, 'timeline'],
    ['Rechner', false, 'error', false, 'timeline'],
    ['Rechner', false, 'idle', true, 'timeline'],
    ['Rechner', true, 'reviewer', true, 'timeline'],
  ] as const)('task %j, running %s, phase %s, started %s: %s', (task, isRunning, phase, started, expected) => {
    useWorkspaceStore.setState({ activeWorkspace: workspace });
    render(<OrchestratorView task={task} onClose={() => {}} />);
    if (started) {
      // The run is faked, so the store stays idle after the start.
      fireEvent.click(screen.getByText('Pipeline starten'));
      expect(run).toHaveBeenCalledTimes(1);
    }
    act(() => useOrchestratorStore.setState({ isRunning, pipelinePhase: phase }));
    expect(whatIsShown()).toBe(expected);
  });

  it('the tab bar starts on "Build-Pipeline" and marks the chosen tab; its close button closes', () => {
    const onClose = vi.fn();
    render(<OrchestratorView task={null} onClose={onClose} />);
    const tabs = () => [...document.querySelectorAll('.orchestrator-tab')];
    expect(tabs().map((t) => t.textContent)).toEqual(['Build-Pipeline', 'Multi-KI-Diskussion', 'Planen & Bauen']);
    expect(tabs().map((t) => t.classList.contains('active'))).toEqual([true, false, false]);
    fireEvent.click(screen.getByText('Planen & Bauen'));
    expect(tabs().map((t) => t.classList.contains('active'))).toEqual([false, false, true]);
    fireEvent.click(screen.getByTitle('Schliessen'));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe('start', () => {
  it('without an active workspace nothing starts and the dialog stays', () => {
    render(<OrchestratorView task="Rechner" onClose={() => {}} />);
    fireEvent.click(screen.getByText('Pipeline starten'));
    expect(run).not.toHaveBeenCalled();
    expect(whatIsShown()).toBe('dialog');
  });

  it('starts the run with the task, the workspace, its first project, the assignment and the limit, without waiting', () => {
    useWorkspaceStore.setState({ activeWorkspace: workspace });
    render(<OrchestratorView task="Baue einen Rechner" onClose={() => {}} />);
    fireEvent.change(document.querySelector('.orch-retry-select')!, { target: { value: '2' } });
    fireEvent.click(screen.getByText('Pipeline starten'));
    expect(run).toHaveBeenCalledWith({
      task: 'Baue einen Rechner',
      workspace,
      activeProject: workspace.projects![0],
      agentProviders: Object.fromEntries(
        ['architect', 'coder', 'reviewer', 'tester', 'debugger', 'researcher', 'quality_checker'].map((r) => [r, 'claude']),
      ),
      maxRetries: 2,
    });
    expect(whatIsShown()).toBe('timeline');
  });

  it('a workspace without projects starts without one', () => {
    useWorkspaceStore.setState({ activeWorkspace: { ...workspace, projects: undefined } });
    render(<OrchestratorView task="Rechner" onClose={() => {}} />);
    fireEvent.click(screen.getByText('Pipeline starten'));
    expect(run.mock.calls[0][0]).toMatchObject({ task: 'Rechner', activeProject: null });
  });

  it("the dialog's cancel closes the view", () => {
    const onClose = vi.fn();
    render(<OrchestratorView task="Rechner" onClose={onClose} />);
    fireEvent.click(screen.getByText('Abbrechen'));
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(run).not.toHaveBeenCalled();
  });
});
