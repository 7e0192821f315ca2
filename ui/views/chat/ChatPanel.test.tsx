// The chat panel as shown: empty view, header badge, welcome, messages with
// images, cost line and rating, the send and stop buttons, shortcuts, the
// intake of dropped and picked files, and scrolling.
import { Profiler } from 'react';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ProviderConnection } from '../../ai/providers';
import { resetProviderStore, useProviderStore } from '../../ai/providerStore';
import { setClock } from '../../base/clock';
import { ManualClock, settle } from '../../base/testing/manualClock';
import { useOrchestratorStore } from '../../services/orchestrator/orchestratorStore';
import type { BuildProject } from '../../base/orchestratorTypes';
import { orchestratorPipeline } from '../../agents/orchestrator/orchestratorPipeline';
import { setTransport } from '../../platform';
import { deliver } from '../../platform/bridge';
import { MemoryShell } from '../../platform/testing/memoryShell';
import type { WorkspaceConfig } from '../../base/workspaceTypes';
import { resetWorkspaceStore, useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import { resetActivityStore } from '../../services/chat/activityStore';
import { ChatPanel, dropName, takeDroppedPaths } from './ChatPanel';
import { ESTIMATED_MESSAGE_PX } from './MessageList';
import { resetChatPanelStore, useChatPanelStore } from '../../services/chat/chatPanelStore';
import { resetChatSend } from '../../agents/chat/chatSend';
import { setChatServices } from '../../agents/chat/chatServices';
import { resetChatStore, useChatStore } from '../../services/chat/chatStore';
import { makeFakeChatServices, type FakeChatServices } from '../../agents/chat/testing/fakeChatServices';
import type { ChatMessageData } from '../../base/chatTypes';

let fake: FakeChatServices;
let clock: ManualClock;
let shell: MemoryShell;

const workspace = (primary = 'openai', mode = 'agent'): WorkspaceConfig =>
  ({
    name: 'web',
    local_paths: [],
    servers: [],
    projects: [],
    ki: { primary, provider_config: { [primary]: { model: '', mode } } },
    telegram: { enabled: false },
  }) as unknown as WorkspaceConfig;
const connection = (providerId: string, extra: Partial<ProviderConnection> = {}): ProviderConnection => ({
  providerId,
  authMethod: 'api_key',
  apiKey: 'k',
  selectedModel: '',
  isConnected: true,
  ...extra,
});
const setup = async (ws: WorkspaceConfig | null = workspace(), conns = [connection('openai')], messages?: ChatMessageData[]) => {
  useWorkspaceStore.getState().setActiveWorkspace(ws);
  useProviderStore.setState({ connections: conns });
  if (messages) useChatStore.getState().setMessages('web', messages);
  render(<ChatPanel />);
  await act(async () => settle());
};
const textarea = () => document.querySelector('textarea')!;
const sendButton = () => document.querySelector<HTMLButtonElement>('.send-btn')!;

beforeEach(() => {
  clock = new ManualClock();
  setClock(clock);
  shell = new MemoryShell();
  setTransport(shell.transport);
  fake = makeFakeChatServices();
  setChatServices(fake);
  resetChatStore();
  resetActivityStore();
  resetChatPanelStore();
  resetWorkspaceStore();
  resetProviderStore();
  resetChatSend();
  useOrchestratorStore.setState({ isRunning: false, pipelinePhase: 'idle' });
  Element.prototype.scrollIntoView = vi.fn();
});

afterEach(() => {
  cleanup();
  resetChatStore();
  setChatServices(null);
  setClock(null);
  setTransport(null);
});

describe('layout', () => {
  it('without a workspace shows only the empty view', async () => {
    await setup(null);
    const panel = screen.getByTestId('chat-panel');
    expect(panel.className).toBe('chat-panel chat-empty');
    expect(panel.querySelector('img')!.getAttribute('alt')).toBe('Morvik');
    expect(panel.textContent).toBe('Morvik DesktopWaehle einen Workspace aus der Sidebar um zu starten.');
  });

  it.each([
    [workspace('openai', 'agent'), [connection('openai')], 'connection-badge connected', 'ChatGPT · Agent'],
    [workspace('openai', 'chat'), [connection('openai')], 'connection-badge connected', 'ChatGPT · API'],
    [workspace('claude', 'agent'), [connection('claude', { authMethod: 'vscode_bridge' })], 'connection-badge connected', 'Claude · VS Code Bridge'],
    [workspace('openai'), [], 'connection-badge disconnected', ' KI nicht konfiguriert'],
  ])('header badge %#', async (ws, conns, className, text) => {
    await setup(ws, conns);
    const badge = document.querySelector('.connection-badge')!;
    expect(badge.className).toBe(className);
    expect(badge.textContent).toBe(text);
  });

  it('welcome with and without a connection', async () => {
    await setup(workspace(), []);
    expect(document.querySelector('.chat-welcome')!.textContent).toBe(
      'Kein KI-Provider konfiguriert.Klicke auf das Zahnrad-Icon um einen Provider einzurichten.',
    );
    cleanup();
    await setup();
    expect(document.querySelector('.chat-welcome-hint')!.textContent).toBe(
      'Schreib einfach eine Nachricht oder nutze /build [Aufgabe] fuer die Multi-Agent Pipeline',
    );
    expect(screen.getByPlaceholderText('Frag ChatGPT etwas... (Strg+L zum Fokussieren)')).toBeTruthy();
  });

  it('messages: user text plain, images, cost line, actions only for answers with content', async () => {
    const toLocale = vi.spyOn(Number.prototype, 'toLocaleString').mockImplementation(function (this: number) {
      return new Intl.NumberFormat('en-US').format(this);
    });
    await setup(workspace(), [connection('openai')], [
      { id: 'u', role: 'user', content: '**fett**', timestamp: 1, images: ['data:image/png;base64,AA=='] },
      { id: 'a', role: 'assistant', content: 'Antwort', timestamp: 2, cost: 0.01234, usage: { inputTokens: 1234, outputTokens: 567 } },
      { id: 'e', role: 'assistant', content: '', timestamp: 3 },
    ]);
    const rows = screen.getAllByTestId('chat-message');
    expect(rows.map((r) => r.className)).toEqual(['chat-message user', 'chat-message assistant', 'chat-message assistant']);
    expect(rows[0].querySelector('pre')!.textContent).toBe('**fett**');
    expect(rows[0].querySelector('.chat-message-img')!.getAttribute('alt')).toBe('Bild 1');
    expect(rows[1].querySelector('.message-meta')!.textContent).toBe('$0.0123 · 1,234 in / 567 out');
    expect(rows[1].querySelectorAll('.msg-action-btn')).toHaveLength(3);
    expect(rows[2].querySelector('.message-actions')).toBeNull();
    toLocale.mockRestore();
  });

  it('rating toggles through setMessages without saving', async () => {
    await setup(workspace(), [connection('openai')], [{ id: 'a', role: 'assistant', content: 'x', timestamp: 1 }]);
    const up = screen.getByTitle('Gute Antwort');
    act(() => fireEvent.click(up));
    expect(useChatStore.getState().messages.web[0].rating).toBe('up');
    expect(screen.getByTitle('Gute Antwort').className).toContain('active-up');
    act(() => fireEvent.click(screen.getByTitle('Schlechte Antwort')));
    expect(useChatStore.getState().messages.web[0].rating).toBe('down');
    act(() => fireEvent.click(screen.getByTitle('Schlechte Antwort')));
    expect(useChatStore.getState().messages.web[0].rating).toBeUndefined();
    await act(async () => clock.advanceAsync(5000));
    expect(shell.calls.filter((c) => c.cmd === 'save_chat')).toHaveLength(0);
  });
});

describe('saving', () => {
  it('saves the chat every 30 s while it holds messages', async () => {
    await setup(workspace(), [connection('openai')]);
    const saves = () => shell.calls.filter((c) => c.cmd === 'save_chat').length;
    await act(async () => clock.advanceAsync(30_000));
    expect(saves()).toBe(0);
    act(() => useChatStore.getState().setMessages('web', [{ id: 'a', role: 'user', content: 'x', timestamp: 1 }]));
    await act(async () => clock.advanceAsync(30_000));
    expect(saves()).toBe(1);
    await act(async () => clock.advanceAsync(30_000));
    expect(saves()).toBe(2);
  });

  it('hands the provider connections to the provider service on every change', async () => {
    await setup(workspace(), [connection('openai')]);
    const before = fake.loadedConnections.length;
    act(() => useProviderStore.setState({ connections: [connection('openai'), connection('mistral')] }));
    expect(fake.loadedConnections.length).toBe(before + 1);
    expect((fake.loadedConnections.at(-1) as ProviderConnection[]).map((c) => c.providerId)).toEqual(['openai', 'mistral']);
  });
});

describe('input', () => {
  it('with an empty input the button is a stop button while streaming; one character turns it into send', async () => {
    await setup();
    expect(sendButton().disabled).toBe(true);
    act(() => useChatStore.getState().setStreaming(true));
    expect(sendButton().className).toBe('send-btn abort-btn');
    expect(screen.getByTestId('thinking-block')).toBeTruthy();
    fireEvent.change(textarea(), { target: { value: 'x' } });
    expect(sendButton().className).toBe('send-btn');
  });

  it('Enter sends, Shift+Enter does not', async () => {
    await setup();
    fireEvent.change(textarea(), { target: { value: 'hallo' } });
    fireEvent.keyDown(textarea(), { key: 'Enter', shiftKey: true });
    expect(fake.loopRuns).toHaveLength(0);
    await act(async () => {
      fireEvent.keyDown(textarea(), { key: 'Enter' });
      await settle();
    });
    expect(fake.loopRuns[0].text).toBe('hallo');
    expect(textarea().value).toBe('');
  });

  it('clicking send while a reply streams stops it and sends the new message as the next turn', async () => {
    await setup(workspace('ollama', 'chat'), [connection('ollama', { authMethod: 'local' })]);
    act(() => useChatStore.getState().setStreaming(true));
    fireEvent.change(textarea(), { target: { value: 'neu' } });
    await act(async () => {
      fireEvent.click(sendButton());
      await settle();
    });
    expect(fake.aborted).toEqual(['ollama']);
    expect(fake.streams).toHaveLength(1);
    expect(useChatStore.getState().isStreaming).toBe(true);
  });

  it.each([
    ['Escape while streaming stops the reply', () => useChatStore.getState().setStreaming(true), () => fake.aborted.length === 1],
    [
      'Escape during a pipeline run stops the pipeline',
      () => void orchestratorPipeline.run({ task: 'Rechner', workspace: useWorkspaceStore.getState().activeWorkspace!, agentProviders: {}, maxRetries: 1 }),
      () => !orchestratorPipeline.isRunning && !useOrchestratorStore.getState().isRunning && useOrchestratorStore.getState().pipelinePhase === 'error',
    ],
  ])('%s', async (_name, arrange, check) => {
    await setup(workspace('ollama', 'chat'), [connection('ollama', { authMethod: 'local' })]);
    act(arrange);
    await act(async () => {
      fireEvent.keyDown(window, { key: 'Escape' });
      await settle();
    });
    expect(check()).toBe(true);
  });

  it('Escape empties a focused input when nothing runs; Ctrl+L focuses it', async () => {
    await setup();
    fireEvent.keyDown(window, { key: 'l', ctrlKey: true });
    expect(document.activeElement).toBe(textarea());
    fireEvent.change(textarea(), { target: { value: 'weg' } });
    act(() => void fireEvent.keyDown(window, { key: 'Escape' }));
    expect(textarea().value).toBe('');
  });

  it('Ctrl+Shift+N clears the chat; with no pipeline run the last build and the phase stay', async () => {
    const build: BuildProject = {
      id: 'b-1',
      task: 'Rechner',
      directory: '/home/tester/morvik-builds/b',
      locationType: 'local',
      agentProviders: {},
      status: 'success',
      startedAt: 1,
      createdFiles: [],
      modifiedFiles: [],
      retryCount: 0,
      completedAt: 2,
    };
    useOrchestratorStore.setState({ buildProjects: [build], currentBuildId: 'b-1', pipelinePhase: 'done' });
    await setup(workspace(), [connection('openai')], [{ id: 'a', role: 'user', content: 'x', timestamp: 1 }]);
    await act(async () => {
      fireEvent.keyDown(window, { key: 'N', ctrlKey: true, shiftKey: true });
      await settle();
    });
    expect(useChatStore.getState().messages.web).toEqual([]);
    // archived first, so the conversation can be opened again
    expect(shell.calls.map((c) => c.cmd)).toEqual(expect.arrayContaining(['save_chat', 'archive_chat']));
    expect(useOrchestratorStore.getState()).toMatchObject({ buildProjects: [build], pipelinePhase: 'done' });
  });

  // The window-wide keys are the chat's only when nothing else took them: not
  // when another handler handled the key, nor while another panel's field
  // (the terminal, the editor, a dialog's input) has the focus.
  const elsewhere: Array<[string, () => HTMLElement]> = [
    ['the terminal', () => Object.assign(document.createElement('textarea'), { className: 'xterm-helper-textarea' })],
    ['a dialog input', () => {
      const dialog = document.createElement('div');
      dialog.setAttribute('role', 'dialog');
      dialog.appendChild(document.createElement('input'));
      return dialog;
    }],
    ['the editor', () => {
      const editor = document.createElement('div');
      editor.setAttribute('contenteditable', 'true');
      return editor;
    }],
    ['a handler that took the key', () => {
      const button = document.createElement('button');
      button.addEventListener('keydown', (e) => e.preventDefault());
      return button;
    }],
  ];
  it.each(elsewhere)('with the focus in %s, Ctrl+Shift+N and Escape leave the chat alone', async (_where, make) => {
    await setup(workspace('ollama', 'chat'), [connection('ollama', { authMethod: 'local' })], [
      { id: 'a', role: 'user', content: 'x', timestamp: 1 },
    ]);
    const outer = make();
    document.body.appendChild(outer);
    const target = outer.querySelector<HTMLElement>('input') ?? outer;
    target.tabIndex = 0;
    target.focus();
    expect(document.activeElement).toBe(target);
    act(() => useChatStore.getState().setStreaming(true));
    await act(async () => {
      fireEvent.keyDown(target, { key: 'N', ctrlKey: true, shiftKey: true });
      fireEvent.keyDown(target, { key: 'Escape' });
      await settle();
    });
    expect(useChatStore.getState().messages.web).toHaveLength(1);
    expect(useChatStore.getState().isStreaming).toBe(true);
    expect(fake.aborted).toEqual([]);
    expect(shell.calls.map((c) => c.cmd)).not.toContain('archive_chat');
    outer.remove();
  });

  it('a picked image becomes a thumbnail that can be removed', async () => {
    await setup();
    const picker = screen.getByTestId('file-picker') as HTMLInputElement;
    const file = new File([new Uint8Array([137, 80, 78, 71])], 'a.png', { type: 'image/png' });
    act(() => void fireEvent.change(picker, { target: { files: [file] } }));
    // the picture is read as a data URL first
    const thumb = await waitFor(() => {
      const found = document.querySelector<HTMLImageElement>('.chat-image-thumb');
      expect(found).not.toBeNull();
      return found!;
    });
    expect(thumb.alt).toBe('Bild 1');
    expect(thumb.src).toMatch(/^data:image\/png;base64,/);
    expect(document.querySelector('.chat-image-hint')!.textContent).toBe('1 Bild(er) angehaengt');
    expect(picker.getAttribute('accept')).toContain('.pdf,.docx');
    act(() => fireEvent.click(document.querySelector('.chat-image-remove')!));
    expect(document.querySelector('.chat-image-preview')).toBeNull();
  });

  it('the text area is disabled and shows the pipeline placeholder while the pipeline runs', async () => {
    await setup();
    act(() => useOrchestratorStore.setState({ isRunning: true, pipelinePhase: 'coder' }));
    expect(textarea().disabled).toBe(true);
    expect(textarea().placeholder).toBe('Multi-Agent Pipeline laeuft...');
    expect((await screen.findByTestId('pipeline-phase')).textContent).toBe('Programmierer arbeitet...');
  });

  it('a pending question shows the banner and its placeholder', async () => {
    await setup();
    act(() => useChatPanelStore.getState().setPendingQuestion({ id: 'q', question: 'Welcher Port?' }));
    expect(document.querySelector('.ask-user-banner')!.textContent).toBe('KI wartet auf Antwort:Welcher Port?');
    expect(textarea().placeholder).toBe('Deine Antwort eingeben...');
  });
});

describe('dropped files', () => {
  it.each([
    ['/home/a/b.PNG', 'b.PNG', 'png'],
    ['C:\\x\\Makefile', 'Makefile', 'makefile'],
    ['/tmp/', 'datei', 'datei'],
  ])('%s', (path, name, ext) => {
    expect(dropName(path)).toEqual({ name, ext });
  });

  it('images are read as bytes in order; unreadable ones are logged', async () => {
    shell.writeFile('/home/tester/a.png', 'ignored');
    setTransport(async (cmd, args) => {
      const path = (args as { path: string }).path;
      if (cmd === 'read_file_binary' && path.endsWith('bad.jpg')) throw 'weg';
      if (cmd === 'read_file_binary') return path.endsWith('.svg') ? 'PHN2Zz4=' : 'iVBO';
      return null;
    });
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await takeDroppedPaths(['/x/a.png', '/x/notes.md', '/x/bad.jpg', '/x/c.svg']);
    expect(useChatPanelStore.getState().pendingImages).toEqual(['data:image/png;base64,iVBO', 'data:image/svg+xml;base64,PHN2Zz4=']);
    expect(error).toHaveBeenCalledWith('Bild konnte nicht geladen werden:', 'weg');
    error.mockRestore();
  });
});

describe('drag and drop', () => {
  it('the drag-over flag follows the window; a drop from the shell adds the image and focuses the input', async () => {
    setTransport(async (cmd) => (cmd === 'read_file_binary' ? 'iVBO' : null));
    await setup();
    const panel = screen.getByTestId('chat-panel');
    act(() => void window.dispatchEvent(new Event('dragenter')));
    expect(panel.className).toBe('chat-panel drag-over');
    act(() => void window.dispatchEvent(new Event('dragleave')));
    expect(panel.className).toBe('chat-panel');
    act(() => void window.dispatchEvent(new Event('dragover')));
    await act(async () => {
      deliver([['drag-drop', { paths: ['/home/tester/a.png', '/home/tester/notes.md'], position: { x: 1, y: 1 } }]]);
      await settle();
    });
    expect(panel.className).toBe('chat-panel');
    expect(useChatPanelStore.getState().pendingImages).toEqual(['data:image/png;base64,iVBO']);
    expect(document.activeElement).toBe(textarea());
  });

  it('a drop listener still being registered when the panel closes is released', async () => {
    await setup();
    cleanup();
    await act(async () => {
      deliver([['drag-drop', { paths: ['/x/a.png'], position: { x: 1, y: 1 } }]]);
      await settle();
    });
    expect(useChatPanelStore.getState().pendingImages).toEqual([]);
  });
});

describe('scrolling', () => {
  it('follows the end while streaming and stops after the user scrolled 200 px up', async () => {
    await setup(workspace(), [connection('openai')], [{ id: 'a', role: 'user', content: 'x', timestamp: 1 }]);
    const list = screen.getByTestId('chat-messages');
    Object.defineProperties(list, {
      scrollHeight: { value: 2000, configurable: true },
      clientHeight: { value: 500, configurable: true },
    });
    const scroll = Element.prototype.scrollIntoView as ReturnType<typeof vi.fn>;
    list.scrollTop = 1500;
    act(() => useChatStore.getState().setStreaming(true));
    scroll.mockClear();
    act(() => clock.advance(1000));
    expect(scroll).toHaveBeenCalledTimes(2);
    list.scrollTop = 1300;
    fireEvent.scroll(list);
    scroll.mockClear();
    act(() => clock.advance(1000));
    expect(scroll).not.toHaveBeenCalled();
    list.scrollTop = 1400;
    fireEvent.scroll(list);
    act(() => clock.advance(500));
    expect(scroll).toHaveBeenCalledTimes(1);
  });
});

describe('a conversation of 5,000 messages', () => {
  const SLOT_PX = ESTIMATED_MESSAGE_PX;
  const long = (): ChatMessageData[] =>
    Array.from({ length: 5000 }, (_, i) => ({
      id: `m${i}`,
      role: i % 2 ? ('assistant' as const) : ('user' as const),
      content: `Nachricht ${i}`,
      timestamp: i,
    }));
  // jsdom lays nothing out: each drawn message is as high as estimated, the list as
  // high as the window and its content as high as the drawn list says.
  let restore: () => void;
  beforeEach(() => {
    const offset = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'offsetHeight')!;
    Object.defineProperty(HTMLElement.prototype, 'offsetHeight', {
      configurable: true,
      get(this: HTMLElement) {
        return this.classList.contains('chat-message-slot') ? SLOT_PX : offset.get!.call(this);
      },
    });
    restore = () => Object.defineProperty(HTMLElement.prototype, 'offsetHeight', offset);
  });
  afterEach(() => restore());

  const list = () => screen.getByTestId('chat-messages');
  const drawn = () => screen.getAllByTestId('chat-message').map((r) => r.textContent ?? '');
  const open = async () => {
    await setup(workspace(), [connection('openai')], long());
    const el = list();
    Object.defineProperties(el, {
      clientHeight: { value: window.innerHeight, configurable: true },
      scrollHeight: {
        get: () => parseFloat(el.querySelector<HTMLElement>('.chat-message-list')!.style.height) + 32,
        configurable: true,
      },
    });
    // The answers' renderer is loaded on first use.
    await waitFor(() => expect(drawn().every((t) => t.startsWith('Nachricht'))).toBe(true));
    return el;
  };
  const scrollTo = (el: HTMLElement, top: number) =>
    act(() => {
      el.scrollTop = top;
      fireEvent.scroll(el);
    });
  const endOf = (el: HTMLElement) => el.scrollHeight - el.clientHeight;
  const number = (text: string) => Number(/Nachricht (\d+)/.exec(text)![1]);

  it('draws only the messages in view, in order, wherever the list is scrolled', async () => {
    const el = await open();
    const height = parseFloat(el.querySelector<HTMLElement>('.chat-message-list')!.style.height);
    expect(height).toBe(5000 * SLOT_PX + 4999 * 16);
    for (const top of [0, 250_000, endOf(el)]) {
      scrollTo(el, top);
      const numbers = drawn().map(number);
      expect(numbers.length).toBeGreaterThan(0);
      expect(numbers.length).toBeLessThan(50);
      expect(numbers).toEqual(numbers.map((_, i) => numbers[0] + i));
      const first = Math.floor(top / (SLOT_PX + 16));
      expect(numbers[0]).toBeLessThanOrEqual(first);
      expect(numbers.at(-1)).toBeGreaterThanOrEqual(Math.min(4999, first + Math.floor(el.clientHeight / (SLOT_PX + 16))));
    }
    expect(drawn().at(-1)).toContain('Nachricht 4999');
  });

  it('a new message keeps the view where the user scrolled to and follows it at the end', async () => {
    const el = await open();
    const scroll = Element.prototype.scrollIntoView as ReturnType<typeof vi.fn>;
    scrollTo(el, 0);
    scroll.mockClear();
    act(() => useChatStore.getState().addMessage('web', { id: 'neu1', role: 'user', content: 'Nachricht 5000', timestamp: 5000 }));
    expect(scroll).not.toHaveBeenCalled();
    expect(el.scrollTop).toBe(0);
    expect(drawn()[0]).toContain('Nachricht 0');
    expect(drawn().some((t) => t.includes('Nachricht 5000'))).toBe(false);

    scrollTo(el, endOf(el));
    act(() => useChatStore.getState().addMessage('web', { id: 'neu2', role: 'user', content: 'Nachricht 5001', timestamp: 5001 }));
    expect(scroll).toHaveBeenCalledWith({ behavior: 'smooth' });
    expect(drawn().slice(-2).map(number)).toEqual([5000, 5001]);
  });

  it('rating and copying act on the message they sit under, deep in the list', async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const el = await open();
    scrollTo(el, 2501 * (SLOT_PX + 16));
    const row = screen.getAllByTestId('chat-message').find((r) => r.textContent!.startsWith('Nachricht 2501'))!;
    act(() => fireEvent.click(row.querySelector('[title="Gute Antwort"]')!));
    const rated = useChatStore.getState().messages.web.flatMap((m, i) => (m.rating ? [[i, m.rating]] : []));
    expect(rated).toEqual([[2501, 'up']]);
    const again = screen.getAllByTestId('chat-message').find((r) => r.textContent!.startsWith('Nachricht 2501'))!;
    expect(again.querySelector('[title="Gute Antwort"]')!.className).toContain('active-up');
    act(() => fireEvent.click(again.querySelector('[title="Kopieren"]')!));
    expect(writeText).toHaveBeenCalledWith('Nachricht 2501');
    await act(async () => clock.advanceAsync(5000));
    expect(shell.calls.filter((c) => c.cmd === 'save_chat')).toHaveLength(0);
    Reflect.deleteProperty(navigator, 'clipboard');
  });
});

describe('an answer streaming in', () => {
  const frames: FrameRequestCallback[] = [];
  const runFrame = () => act(() => frames.splice(0).forEach((f) => f(0)));
  beforeEach(() => {
    frames.length = 0;
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((f) => frames.push(f));
    vi.spyOn(window, 'cancelAnimationFrame').mockImplementation((id) => {
      frames[id - 1] = () => {};
    });
  });
  afterEach(() => vi.restoreAllMocks());

  const drawnAnswer = () => document.querySelector('.chat-message.assistant .message-text')?.innerHTML ?? '';
  // The answer as drawn when the finished text is put into the list at once.
  const drawnAtOnce = async (text: string) => {
    await setup(workspace(), [connection('openai')], [
      { id: 'q', role: 'user', content: 'Frage', timestamp: 1 },
      { id: 'a', role: 'assistant', content: text, timestamp: 2, provider: 'openai' },
    ]);
    await waitFor(() => expect(drawnAnswer()).not.toBe(''));
    const html = drawnAnswer();
    cleanup();
    resetChatStore();
    return html;
  };
  const split = (text: string, ...cuts: number[]) => [0, ...cuts].map((c, i) => text.slice(c, cuts[i]));

  const fence = 'Vorher:\n\n```ts\nconst a = 1;\n\nconst b = 2;\n```\n\nNachher.';
  const list = 'Schritte:\n\n- erster Punkt\n- zweiter\n  mit Fortsetzung\n\n1. eins\n2. zwei\n\nEnde';
  const table = '| Spalte | Wert |\n|---|---|\n| a | 1 |\n| b | 2 |\n\nDanach C:\\Projekte\\app\\main.ts';
  const emoji = 'Gut 😀 gemacht 👍🏽 und weiter';
  it.each([
    ['a code fence cut inside its opening, its body and its closing', split(fence, 10, 11, 20, 27, 42, 45)],
    ['lists, cut inside an item and its continuation', split(list, 13, 14, 30, 41, 60)],
    ['a table cut inside its rule and a row, then a path', split(table, 20, 23, 30, 44, 60)],
    ['pieces ending inside a surrogate pair', split(emoji, emoji.indexOf('😀') + 1, emoji.indexOf('👍') + 1, emoji.indexOf('🏽') + 1)],
    ['one piece per character', [...fence]],
  ])('%s: stored text and drawn answer as when put in at once', async (_name, pieces) => {
    const text = pieces.join('');
    const expected = await drawnAtOnce(text);
    await setup(workspace(), [connection('openai')], [{ id: 'q', role: 'user', content: 'Frage', timestamp: 1 }]);
    const commits: number[] = [];
    cleanup();
    render(
      <Profiler id="chat" onRender={() => commits.push(1)}>
        <ChatPanel />
      </Profiler>,
    );
    await act(async () => settle());
    act(() => useChatStore.getState().setStreaming(true));
    runFrame();
    commits.length = 0;
    let content = '';
    act(() => {
      for (const p of pieces) {
        content += p;
        useChatStore.getState().updateStreamingMessage('web', 'a', content, 'openai');
      }
    });
    await act(async () => settle());
    // Every piece of one frame is drawn together, in that frame.
    expect(commits.length).toBe(0);
    runFrame();
    await waitFor(() => expect(drawnAnswer()).not.toBe(''));
    expect(commits.length).toBeLessThanOrEqual(2);
    act(() => useChatStore.getState().setStreaming(false));
    await act(async () => settle());
    expect(useChatStore.getState().messages.web.at(-1)!.content).toBe(text);
    expect(drawnAnswer()).toBe(expected);
  });

  it('the stop button stops the answer between two frames, and the list shows what arrived at once', async () => {
    await setup(workspace('ollama', 'chat'), [connection('ollama', { authMethod: 'local' })], [
      { id: 'q', role: 'user', content: 'Frage', timestamp: 1 },
    ]);
    act(() => useChatStore.getState().setStreaming(true));
    act(() => {
      useChatStore.getState().updateStreamingMessage('web', 'a', 'Erster Teil', 'ollama');
      useChatStore.getState().updateStreamingMessage('web', 'a', 'Erster Teil und zweiter', 'ollama');
    });
    expect(sendButton().className).toBe('send-btn abort-btn');
    await act(async () => {
      fireEvent.click(sendButton());
      await settle();
    });
    expect(fake.aborted).toEqual(['ollama']);
    expect(useChatStore.getState().isStreaming).toBe(false);
    await waitFor(() => expect(drawnAnswer()).toBe('<p>Erster Teil und zweiter</p>'));
    runFrame();
    expect(drawnAnswer()).toBe('<p>Erster Teil und zweiter</p>');
  });
});
