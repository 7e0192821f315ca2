// The terminal panel under the tab "Terminal": one terminal widget attached to
// the local shell or to the remote shell of a connected server of the active
// workspace, with the commands assistants run echoed into it. Mounting starts
// the local shell; unmounting ends the shell and disposes of the widget.
import '@xterm/xterm/css/xterm.css';
import { FitAddon } from '@xterm/addon-fit';
import { WebLinksAddon } from '@xterm/addon-web-links';
import { Terminal, type ITerminalOptions } from '@xterm/xterm';
import { Monitor, Server } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { open as openExternal } from '../../platform/shell';
import { useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import { useSshStore } from '../../services/panels/sshStore';
import { terminalKeyHandler } from './terminalKeys';
import { TerminalSession, type AgentOutput, type ShellChoice, type TerminalScreen } from './terminalSession';

export const TERMINAL_OUTPUT_EVENT = 'morvik:terminal-output';

export const TERMINAL_OPTIONS: ITerminalOptions = {
  cursorBlink: true,
  fontSize: 14,
  fontFamily: "'Cascadia Code', 'Consolas', monospace",
  theme: {
    background: '#1a1b26',
    foreground: '#c0caf5',
    cursor: '#c0caf5',
    selectionBackground: '#33467c',
    black: '#15161e',
    red: '#f7768e',
    green: '#9ece6a',
    yellow: '#e0af68',
    blue: '#7aa2f7',
    magenta: '#bb9af7',
    cyan: '#7dcfff',
    white: '#a9b1d6',
  },
};

function fitQuietly(fit: FitAddon): void {
  try {
    fit.fit();
  } catch {
    // not laid out yet
  }
}

export default function TerminalPanel() {
  const containerRef = useRef<HTMLDivElement>(null);
  const sessionRef = useRef<TerminalSession | null>(null);
  const [selection, setSelection] = useState<ShellChoice>('local');
  const workspace = useWorkspaceStore((s) => s.activeWorkspace);
  const connections = useSshStore((s) => s.connections);

  useEffect(() => {
    const container = containerRef.current!;
    const term = new Terminal(TERMINAL_OPTIONS);
    const fit = new FitAddon();
    term.loadAddon(fit);
    // Links open with the system's opener, never in the web view.
    term.loadAddon(new WebLinksAddon((_event, uri) => void openExternal(uri).catch(() => {})));
    term.attachCustomKeyEventHandler(terminalKeyHandler);
    term.open(container);
    fitQuietly(fit);

    const screen: TerminalScreen = {
      write: (text, written) => term.write(text, written),
      // The widget's clear keeps the cursor's line; that line goes too.
      clear: () => {
        term.clear();
        term.write('\x1b[2K\r');
      },
      reset: () => term.reset(),
    };
    const session = new TerminalSession(screen, useWorkspaceStore.getState().activeWorkspace?.name ?? null);
    sessionRef.current = session;
    const typed = term.onData((data) => session.input(data));

    // Only the widget follows the size; the shell's terminal keeps its own.
    const resize = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(() => fitQuietly(fit));
    resize?.observe(container);

    const unsubscribe = useWorkspaceStore.subscribe((s) => void session.workspaceChanged(s.activeWorkspace?.name ?? null));
    const onAgent = (e: Event) => session.agentOutput((e as CustomEvent<AgentOutput>).detail);
    window.addEventListener(TERMINAL_OUTPUT_EVENT, onAgent);

    void session.open();
    return () => {
      resize?.disconnect();
      window.removeEventListener(TERMINAL_OUTPUT_EVENT, onAgent);
      unsubscribe();
      typed.dispose();
      sessionRef.current = null;
      void session.close();
      term.dispose();
    };
  }, []);

  const choose = (choice: ShellChoice) => {
    setSelection(choice);
    void sessionRef.current?.choose(choice);
  };

  const servers = workspace?.servers ?? [];
  const connected = servers.filter((server) => connections[server.id]?.status === 'connected');
  const title = selection === 'local' ? 'Terminal (Lokal)' : `Terminal (${servers.find((s) => s.id === selection)?.name ?? 'SSH'})`;

  return (
    <div className="terminal-panel" data-testid="panel-terminal">
      <div className="terminal-header">
        <span data-testid="terminal-title">{title}</span>
        {connected.length > 0 && (
          <div className="terminal-shell-selector">
            <button
              type="button"
              className={`shell-btn${selection === 'local' ? ' active' : ''}`}
              title="Lokale Shell"
              data-shell="local"
              onClick={() => choose('local')}
            >
              <Monitor size={12} />
            </button>
            {connected.map((server) => (
              <button
                key={server.id}
                type="button"
                className={`shell-btn${selection === server.id ? ' active' : ''}`}
                title={`SSH: ${server.name}`}
                data-shell={server.id}
                onClick={() => choose(server.id)}
              >
                <Server size={12} />
              </button>
            ))}
          </div>
        )}
      </div>
      <div className="terminal-container" ref={containerRef} data-testid="terminal-container" />
    </div>
  );
}
