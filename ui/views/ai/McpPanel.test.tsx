// The MCP panel over the real MCP and notification stores, with a scripted service.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { settle } from '../../base/testing/manualClock';
import { useNotificationStore } from '../../services/notifications';
import { McpPanel, splitMcpArgs } from './McpPanel';
import { useMcpStore, type McpServerInfo, type McpService } from '../../ai/mcpStore';

let listed: McpServerInfo[];
let answer: boolean;
let seen: unknown[][];

const service: McpService = {
  list: async () => {
    seen.push(['list']);
    return listed;
  },
  add: async (...args) => {
    seen.push(['add', ...args]);
    return answer;
  },
  remove: async (name) => {
    seen.push(['remove', name]);
    return answer;
  },
};

const server = (name: string, fields: Partial<McpServerInfo> = {}): McpServerInfo => ({ name, type: 'stdio', status: 'connected', ...fields });
const notes = () => useNotificationStore.getState().notifications.map((n) => [n.type, n.title, n.message]);
const type = (css: string, value: string) => fireEvent.change(document.querySelector(css)!, { target: { value } });

async function open() {
  render(<McpPanel service={service} />);
  await act(async () => {
    useMcpStore.getState().setPanelOpen(true);
    await settle();
  });
}

beforeEach(() => {
  listed = [];
  answer = true;
  seen = [];
  useMcpStore.setState({ servers: [], isLoading: false, panelOpen: false });
  useNotificationStore.setState({ notifications: [] });
});
afterEach(() => cleanup());

it.each([
  ['a b', ['a', 'b']],
  ['  a  b ', ['a', '', 'b']],
  ['   ', undefined],
])('"Argumente" %j split at single blanks after trimming', (text, args) => {
  expect(splitMcpArgs(text)).toEqual(args);
});

describe('list', () => {
  it('draws nothing while closed and loads when opened; rows with icon kind and detail', async () => {
    listed = [server('fs', { command: 'npx' }), server('bare'), server('web', { type: 'sse', url: 'http://h/sse' }), server('w2', { type: 'sse' })];
    const view = render(<McpPanel service={service} />);
    expect(view.container.innerHTML).toBe('');
    view.unmount();
    await open();
    expect(seen).toEqual([['list']]);
    const rows = [...document.querySelectorAll('.mcp-server-item')].map((r) => [
      r.querySelector('.mcp-server-name')?.textContent,
      r.querySelector('.mcp-server-detail')?.textContent,
      r.querySelector('.mcp-server-icon svg')?.getAttribute('class')?.match(/lucide-(terminal|globe)/)?.[1],
    ]);
    expect(rows).toEqual([['fs', 'npx', 'terminal'], ['bare', 'stdio', 'terminal'], ['web', 'http://h/sse', 'globe'], ['w2', 'sse', 'globe']]);
    // a detail cut by its width shows whole on hover
    expect([...document.querySelectorAll('.mcp-server-detail')].map((d) => d.getAttribute('title'))).toEqual(['npx', 'stdio', 'http://h/sse', 'sse']);
  });

  it('an empty list shows the empty text and hint; the overlay closes, the panel does not', async () => {
    await open();
    expect(screen.getByText('Keine MCP Server konfiguriert.')).toBeTruthy();
    expect(screen.getByText('MCP Server erweitern Claude um zusaetzliche Tools und Datenquellen.')).toBeTruthy();
    fireEvent.click(document.querySelector('.mcp-panel')!);
    expect(useMcpStore.getState().panelOpen).toBe(true);
    fireEvent.click(document.querySelector('.mcp-overlay')!);
    expect(useMcpStore.getState().panelOpen).toBe(false);
  });
});

describe('add form', () => {
  it.each([
    ['stdio', 'stdio', { Befehl: ' npx ', Argumente: ' -y  srv ' }, ['add', 'fs', 'stdio', { command: 'npx', args: ['-y', '', 'srv'], url: undefined }], { command: 'npx' }],
    ['stdio without arguments', 'stdio', { Befehl: 'npx', Argumente: '  ' }, ['add', 'fs', 'stdio', { command: 'npx', args: undefined, url: undefined }], { command: 'npx' }],
    ['SSE', 'sse', { URL: ' http://h/sse ' }, ['add', 'fs', 'sse', { command: undefined, args: undefined, url: 'http://h/sse' }], { url: 'http://h/sse' }],
  ] as const)('%s: added, success notice, form cleared and hidden', async (_l, kind, fields, call, stored) => {
    await open();
    fireEvent.click(screen.getByText('MCP Server hinzufuegen'));
    type('.mcp-name', '  fs ');
    fireEvent.click(document.querySelector(`.mcp-type-toggle [data-type="${kind}"]`)!);
    for (const [label, value] of Object.entries(fields)) type(`.mcp-${{ Befehl: 'command', Argumente: 'args', URL: 'url' }[label]}`, value);
    await act(async () => {
      fireEvent.click(screen.getByText('Hinzufuegen'));
      await settle();
    });
    expect(seen.at(-1)).toEqual(call);
    expect(useMcpStore.getState().servers).toEqual([{ name: 'fs', type: kind, status: 'connected', ...stored }]);
    expect(notes()).toEqual([['success', 'MCP Server hinzugefuegt', 'fs']]);
    expect(document.querySelector('.mcp-add-form')).toBeNull();
    fireEvent.click(screen.getByText('MCP Server hinzufuegen'));
    expect((document.querySelector('.mcp-name') as HTMLInputElement).value).toBe('');
  });

  it('a refused add keeps the form and names the name as typed; an empty name disables the button', async () => {
    answer = false;
    await open();
    fireEvent.click(screen.getByText('MCP Server hinzufuegen'));
    type('.mcp-name', '   ');
    expect((screen.getByText('Hinzufuegen').closest('button') as HTMLButtonElement).disabled).toBe(true);
    type('.mcp-name', ' fs ');
    await act(async () => {
      fireEvent.click(screen.getByText('Hinzufuegen'));
      await settle();
    });
    expect(notes()).toEqual([['error', 'MCP Server Fehler', 'Konnte " fs " nicht hinzufuegen']]);
    expect((document.querySelector('.mcp-name') as HTMLInputElement).value).toBe(' fs ');
    expect(useMcpStore.getState().isLoading).toBe(false);
  });
});

describe('remove', () => {
  it('removing a name held twice removes both rows with the info notice', async () => {
    listed = [server('fs'), server('web'), server('fs')];
    await open();
    await act(async () => {
      fireEvent.click(document.querySelector('.mcp-remove-btn')!);
      await settle();
    });
    expect(useMcpStore.getState().servers.map((s) => s.name)).toEqual(['web']);
    expect(notes()).toEqual([['info', 'MCP Server entfernt', 'fs']]);
  });

  it('a refused removal keeps the row and shows the error notice', async () => {
    listed = [server('fs')];
    answer = false;
    await open();
    await act(async () => {
      fireEvent.click(document.querySelector('[title="Server entfernen"]')!);
      await settle();
    });
    expect(useMcpStore.getState().servers.map((s) => s.name)).toEqual(['fs']);
    expect(notes()).toEqual([['error', 'MCP Fehler', 'Konnte "fs" nicht entfernen']]);
  });
});
