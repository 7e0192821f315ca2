// The root's views, the error page, the bottom panel's resize limits and the
// layout's regions, rendered with the in-memory shell.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { closeRequested, setTransport } from '../platform';
import { MemoryShell } from '../platform/testing/memoryShell';
import { resetProviderStore } from '../ai/providerStore';
import { resetChatStore, useChatStore } from '../services/chat/chatStore';
import { useHubStore } from '../services/hub/hubStore';
import { useEditorStore } from '../services/panels/editorStore';
import { resetWorkspaceStore, useWorkspaceStore } from '../services/workspaces/workspaceStore';
import { App } from './App';
import { loadSession, useAuthStore } from '../services/auth';
import { ErrorBoundary } from './ErrorBoundary';
import { DEFAULT_WORKSPACES, stopWorkspacePoll, type StartupServices } from './startup';

let shell: MemoryShell;
const HUB = useHubStore.getState();
const EDITOR = useEditorStore.getState();

const quietServices: StartupServices = {
  loadSettings: async () => {},
  loadTheme: async () => {},
  loadProviderSettings: async () => {},
  loadBuildProjects: async () => {},
  detectOllama: async () => ({ available: false, baseUrl: '', models: [] }),
  loadStartupService: async () => ({ startupService: { runStartupCheck: async () => {} } }),
  loadSessionSync: async () => ({ sessionSyncService: { start: () => {} } }),
  watcherService: { start: () => {} },
  loadTelegramPoller: async () => ({ telegramPollerService: { start: () => {} } }),
  loadLocalScheduler: async () => ({ localSchedulerService: { init: () => {} } }),
  defaultWorkspaces: DEFAULT_WORKSPACES,
};

beforeEach(() => {
  shell = new MemoryShell();
  setTransport(shell.transport);
  resetWorkspaceStore();
  resetChatStore();
  resetProviderStore();
  useHubStore.setState(HUB, true);
  useEditorStore.setState(EDITOR, true);
  useAuthStore.setState({ isLoading: true });
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  stopWorkspacePoll();
  setTransport(null);
  vi.useRealTimers();
  vi.restoreAllMocks();
  document.body.style.cursor = '';
  document.body.style.userSelect = '';
});

async function renderApp(services: StartupServices = quietServices) {
  const view = render(<App services={services} />);
  await screen.findByTestId('main-layout');
  await waitFor(() => expect(useWorkspaceStore.getState().activeWorkspace).not.toBeNull());
  return view;
}

describe('App views', () => {
  it('shows the session loading view first, then the layout with Allgemein active', async () => {
    const pause = shell.pause('plugin:fs|exists');
    render(<App services={quietServices} />);
    expect(screen.getByTestId('session-loading').textContent).toContain('Sitzung wird geladen...');
    expect(screen.queryByTestId('main-layout')).toBeNull();
    pause.releaseAll();
    await screen.findByTestId('main-layout');
    await waitFor(() => expect(screen.getByRole('option', { selected: true }).textContent).toContain('Allgemein'));
  });

  it('with the session read begun before it, the first render waits for that read and reads the session no second time', async () => {
    const pause = shell.pause('plugin:fs|exists');
    const sessionLoad = loadSession();
    render(<App services={quietServices} sessionLoad={sessionLoad} />);
    expect(screen.getByTestId('session-loading').textContent).toContain('Sitzung wird geladen...');
    pause.releaseAll();
    await sessionLoad;
    await screen.findByTestId('main-layout');
    await waitFor(() => expect(useWorkspaceStore.getState().activeWorkspace).not.toBeNull());
    expect(shell.callsOf('plugin:fs|exists')).toHaveLength(1);
  });

  it('with the session already read, the first render is the layout', async () => {
    await loadSession();
    render(<App services={quietServices} sessionLoad={Promise.resolve()} />);
    expect(screen.queryByTestId('session-loading')).toBeNull();
    expect(screen.getByTestId('main-layout')).toBeTruthy();
    await waitFor(() => expect(useWorkspaceStore.getState().activeWorkspace).not.toBeNull());
    expect(shell.callsOf('plugin:fs|exists')).toHaveLength(1);
  });

  it('shows the layout before the start-up sequence has finished', async () => {
    render(<App services={{ ...quietServices, loadTheme: () => new Promise(() => {}) }} />);
    await screen.findByTestId('main-layout');
    expect(shell.callsOf('list_workspaces')).toHaveLength(0);
    expect(screen.getByText('Keine Workspaces vorhanden.')).toBeTruthy();
  });

  it('replaces the layout with "Fehler" and the back end text when the listing fails', async () => {
    shell.fail('list_workspaces', 'missing field `name` at line 1 column 2');
    render(<App services={quietServices} />);
    const view = await screen.findByTestId('startup-error');
    expect(view.querySelector('h2')!.textContent).toBe('Fehler');
    expect(view.querySelector('pre')!.textContent).toBe('missing field `name` at line 1 column 2');
    expect(screen.queryByRole('button')).toBeNull();
  });

  it('starts the poll when the session has loaded; it runs every 5 s', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    await renderApp();
    expect(shell.callsOf('list_workspaces')).toHaveLength(1);
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(shell.callsOf('list_workspaces')).toHaveLength(2);
  });

  it('saves the conversations once when the page unloads', async () => {
    await renderApp();
    useChatStore.setState({ messages: { Allgemein: [{ id: '1', role: 'user', content: 'hallo', timestamp: 1 }] } });
    window.dispatchEvent(new Event('beforeunload'));
    window.dispatchEvent(new Event('pagehide'));
    expect(shell.callsOf('save_chat').map((c) => c.args.workspace)).toEqual(['Allgemein']);
  });

  it('keeps the closing window until the conversations are saved, and saves them once', async () => {
    await renderApp();
    useChatStore.setState({ messages: { Allgemein: [{ id: '1', role: 'user', content: 'hallo', timestamp: 1 }] } });
    const pause = shell.pause('save_chat');
    let closed = false;
    const closing = closeRequested().then(() => (closed = true));
    await act(() => Promise.resolve());
    expect(shell.callsOf('save_chat')).toHaveLength(1);
    expect(closed).toBe(false);
    pause.releaseAll();
    await closing;
    window.dispatchEvent(new Event('pagehide'));
    expect(shell.callsOf('save_chat')).toHaveLength(1);
  });
});

describe('ErrorBoundary', () => {
  function Broken(): never {
    throw new Error('Render kaputt');
  }

  it('replaces everything with the error page showing message and stack', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    render(
      <ErrorBoundary>
        <div>davor</div>
        <Broken />
      </ErrorBoundary>,
    );
    const page = screen.getByTestId('root-error');
    expect(page.querySelector('h2')!.textContent).toBe('Morvik Desktop - Fehler');
    const [message, stack] = page.querySelectorAll('pre');
    expect(message.textContent).toBe('Render kaputt');
    expect(stack.textContent).toContain('Broken');
    expect(screen.queryByText('davor')).toBeNull();
  });
});

describe('App inside the ErrorBoundary', () => {
  function Bomb() {
    const boom = useWorkspaceStore((s) => s.workspaces.some((w) => w.name === 'boom'));
    if (boom) throw new Error('Sidebar kaputt');
    return null;
  }

  it('a render error replaces the window and the poll keeps running behind the error page', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    render(
      <ErrorBoundary>
        <App services={quietServices} />
        <Bomb />
      </ErrorBoundary>,
    );
    await screen.findByTestId('main-layout');
    await waitFor(() => expect(useWorkspaceStore.getState().activeWorkspace).not.toBeNull());
    shell.putWorkspace({ ...DEFAULT_WORKSPACES[0], name: 'boom' });
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(screen.getByTestId('root-error').textContent).toContain('Sidebar kaputt');
    expect(screen.queryByTestId('main-layout')).toBeNull();
    const calls = shell.callsOf('list_workspaces').length;
    await act(() => vi.advanceTimersByTimeAsync(10000));
    expect(shell.callsOf('list_workspaces')).toHaveLength(calls + 2);
  });
});

describe('bottom panel height', () => {
  const height = () => (screen.getByTestId('panel-bottom') as HTMLElement).style.height;

  it('starts at 350 px and follows the drag within 150..800', async () => {
    await renderApp();
    expect(height()).toBe('350px');
    const handle = screen.getByTestId('panel-resize-handle');

    fireEvent.mouseDown(handle, { clientY: 600 });
    expect(document.body.style.cursor).toBe('row-resize');
    expect(document.body.style.userSelect).toBe('none');
    fireEvent.mouseMove(document, { clientY: 500 });
    expect(height()).toBe('450px');
    fireEvent.mouseMove(document, { clientY: -400 });
    expect(height()).toBe('800px');
    fireEvent.mouseUp(document);
    expect(document.body.style.cursor).toBe('');
    expect(document.body.style.userSelect).toBe('');
    fireEvent.mouseMove(document, { clientY: 900 });
    expect(height()).toBe('800px');

    fireEvent.mouseDown(handle, { clientY: 100 });
    fireEvent.mouseMove(document, { clientY: 1100 });
    expect(height()).toBe('150px');
    fireEvent.mouseUp(document);
  });

  it('hides handle and bottom panel while a hub channel is selected and keeps the height', async () => {
    await renderApp();
    const handle = screen.getByTestId('panel-resize-handle');
    fireEvent.mouseDown(handle, { clientY: 500 });
    fireEvent.mouseMove(document, { clientY: 400 });
    fireEvent.mouseUp(document);
    fireEvent.click(screen.getByRole('tab', { name: /Git/ }));

    act(() => useHubStore.setState({ activeChannelId: 'ch-1', channels: [{ id: 'ch-1', name: 'Team' }] }));
    expect(screen.queryByTestId('panel-resize-handle')).toBeNull();
    expect(screen.queryByTestId('bottom-panel')).toBeNull();
    expect(screen.queryByTestId('chat-panel')).toBeNull();
    fireEvent.click(await screen.findByTitle('Zurueck zum Chat'));
    expect(height()).toBe('450px');
    expect(screen.getByRole('tab', { selected: true }).textContent).toContain('Terminal');
  });

  it('a selected channel missing from the list leaves the chat box empty and the bottom panel hidden', async () => {
    await renderApp();
    act(() => useHubStore.setState({ activeChannelId: 'weg' }));
    expect(screen.queryByTestId('chat-panel')).toBeNull();
    expect(screen.queryByTestId('bottom-panel')).toBeNull();
  });
});

describe('editor pane', () => {
  const tab = { id: 't1', filePath: '/a.ts', fileName: 'a.ts', language: 'typescript', content: '', originalContent: '', isDirty: false, isRemote: false };

  it('is shown only while the editor is visible with a tab, and its code is fetched then', async () => {
    await renderApp();
    act(() => useEditorStore.setState({ tabs: [tab], isEditorVisible: false }));
    expect(screen.queryByTestId('editor-pane')).toBeNull();
    act(() => useEditorStore.setState({ isEditorVisible: true }));
    expect(screen.getByTestId('editor-pane')).toBeTruthy();
    expect(document.querySelector('.panels')!.classList.contains('with-editor')).toBe(true);
    await screen.findByTestId('panel-editor', {}, { timeout: 3000 });
    act(() => useEditorStore.setState({ tabs: [] }));
    expect(screen.queryByTestId('editor-pane')).toBeNull();
    expect(document.querySelector('.panels')!.classList.contains('with-editor')).toBe(false);
  });
});
