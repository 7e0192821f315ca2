// The debug panel on the in-memory shell: the audit tab against day files the
// real audit log wrote (intact, altered, unreadable, empty) with its colours,
// and the rejected calls of the checks and the console.
import { act, cleanup, fireEvent, render, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { AuditLog, type AuditEntry } from '../../services/audit';
import { setClock } from '../../base/clock';
import { ManualClock } from '../../base/testing/manualClock';
import { setTransport } from '../../platform';
import { MemoryShell } from '../../platform/testing/memoryShell';
import { resetWorkspaceStore, useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import type { WorkspaceConfig } from '../../base/workspaceTypes';
import DebugPanel from './DebugPanel';
import { AUDIT_EMPTY_TEXT } from './debugAudit';

const DAY = '/home/tester/.local/share/com.morvik.desktop/audit/audit-2026-12-01.jsonl';
let shell: MemoryShell;
let clock: ManualClock;

beforeEach(() => {
  shell = new MemoryShell();
  setTransport(shell.transport);
  clock = new ManualClock(Date.parse('2026-12-01T10:00:00.000Z'));
  setClock(clock);
});
afterEach(() => {
  cleanup();
  setClock(null);
  setTransport(null);
  resetWorkspaceStore();
});

const entry = (over: Partial<AuditEntry> = {}): AuditEntry => ({
  actor: 'agent',
  tool: 'read_file',
  input: { path: '/tmp/a.txt' },
  securityLevel: 'green',
  status: 'ok',
  outputLen: 1,
  durationMs: 1,
  ...over,
});

async function writeRecords(entries: AuditEntry[]): Promise<void> {
  const log = new AuditLog({ clock });
  for (const e of entries) log.record(e);
  await log.idle();
}

function editRecord(seq: number, edit: (o: Record<string, unknown>) => void): void {
  const lines = (shell.readFile(DAY) ?? '').split('\n').filter((l) => l !== '');
  const o = JSON.parse(lines[seq - 1]);
  edit(o);
  lines[seq - 1] = JSON.stringify(o);
  shell.writeFile(DAY, `${lines.join('\n')}\n`);
}

function openOn(folder: string | null): void {
  const ws = {
    name: 'Test',
    type: 'local',
    local_paths: [],
    servers: [],
    projects: folder ? [{ id: 'p1', name: 'p', location: { type: 'local', path: folder }, knowledge_generated: false }] : [],
    ki: { primary: 'claude', provider_config: {} },
    telegram: { enabled: false, notifications: [] },
  } as unknown as WorkspaceConfig;
  useWorkspaceStore.setState({ activeWorkspace: ws });
  render(<DebugPanel />);
}

const q = (css: string) => document.querySelector(css) as HTMLElement | null;
const all = (css: string) => [...document.querySelectorAll(css)] as HTMLElement[];
const click = (el: HTMLElement | null) => act(() => fireEvent.click(el!));
const status = () => q('.debug-audit-status');

describe('audit tab', () => {
  it('an intact chain: the status, newest first, the columns and the tooltip', async () => {
    const long = 'x'.repeat(500);
    await writeRecords([
      entry({ tool: 'read_file' }),
      entry({ tool: 'write_file', securityLevel: 'yellow', securityRule: 'write-in-project', input: { content: long } }),
    ]);
    openOn('/proj');
    click(q('.debug-tab[data-tab="audit"]'));
    await waitFor(() => expect(status()?.textContent).toBe('✓ Kette intakt (2 Eintraege, unveraendert)'));
    expect(status()!.style.color).toBe('rgb(106, 143, 95)');
    expect(all('.debug-audit-table th').map((th) => th.textContent)).toEqual(['#', 'Zeit', 'Aktion', 'Level', 'Status', 'Details']);
    const rows = all('.debug-audit-table tbody tr').map((tr) => [...tr.querySelectorAll('td')].slice(0, 5).map((td) => td.textContent));
    expect(rows).toEqual([
      ['2', '10:00:00', 'write_file', 'yellow (write-in-project)', 'ok'],
      ['1', '10:00:00', 'read_file', 'green', 'ok'],
    ]);
    const details = q('.debug-audit-details')!;
    expect(details.title).toBe(details.textContent);
    expect(details.title).toContain(long.slice(0, 100));
    expect(q('.debug-audit-table')).not.toBeNull();
  });

  it('a chain broken at record 7 of 40 shows the manipulation text in red', async () => {
    await writeRecords(Array.from({ length: 40 }, (_, i) => entry({ tool: `t${i + 1}` })));
    editRecord(7, (o) => {
      o.tool = 'geaendert';
    });
    openOn('/proj');
    click(q('.debug-tab[data-tab="audit"]'));
    await waitFor(() => expect(status()?.textContent).toBe('⚠ Manipulation erkannt bei Eintrag #7 von 40'));
    expect(status()!.style.color).toBe('rgb(224, 108, 86)');
    expect(all('.debug-audit-table tbody tr')).toHaveLength(40);
  });

  it('no records: the empty text; the button reloads what came since', async () => {
    openOn('/proj');
    click(q('.debug-tab[data-tab="audit"]'));
    await waitFor(() => expect(q('.debug-audit .debug-empty')?.textContent).toBe(AUDIT_EMPTY_TEXT));
    await waitFor(() => expect(status()?.textContent).toBe('✓ Kette intakt (0 Eintraege, unveraendert)'));
    await writeRecords([entry()]);
    click(q('button[title="Neu laden + Kette pruefen"]'));
    await waitFor(() => expect(all('.debug-audit-table tbody tr')).toHaveLength(1));
  });

  it('an unreadable day file says so in red, without a record number', async () => {
    await writeRecords([entry()]);
    shell.failAlways('read_file_content', 'Permission denied (os error 13)', { path: DAY });
    openOn('/proj');
    click(q('.debug-tab[data-tab="audit"]'));
    await waitFor(() => expect(status()?.textContent).toBe('⚠ Audit-Datei nicht lesbar: Permission denied (os error 13)'));
    expect(status()!.style.color).toBe('rgb(224, 108, 86)');
  });

  it('levels and states carry their colours', async () => {
    await writeRecords([
      entry({ securityLevel: 'red', status: 'error' }),
      entry({ securityLevel: 'ROT', status: 'blocked' }),
      entry({ securityLevel: 'yellow', status: 'ok' }),
      entry({ securityLevel: 'GELB', status: 'blocked' }),
      entry({ securityLevel: 'green', status: 'ok' }),
    ]);
    openOn('/proj');
    click(q('.debug-tab[data-tab="audit"]'));
    await waitFor(() => expect(all('.debug-audit-table tbody tr')).toHaveLength(5));
    const colours = all('.debug-audit-table tbody tr').map((tr) => [
      tr.querySelector('.debug-audit-level')!.textContent,
      (tr.querySelector('.debug-audit-level') as HTMLElement).style.color,
      tr.querySelector('.debug-audit-status-cell')!.textContent,
      (tr.querySelector('.debug-audit-status-cell') as HTMLElement).style.color,
    ]);
    expect(colours).toEqual([
      ['green', 'rgb(106, 143, 95)', 'ok', 'rgb(106, 143, 95)'],
      ['GELB', 'rgb(209, 166, 64)', 'blocked', 'rgb(209, 166, 64)'],
      ['yellow', 'rgb(209, 166, 64)', 'ok', 'rgb(106, 143, 95)'],
      ['ROT', 'rgb(224, 108, 86)', 'blocked', 'rgb(209, 166, 64)'],
      ['red', 'rgb(224, 108, 86)', 'error', 'rgb(224, 108, 86)'],
    ]);
  });
});

describe('rejected calls', () => {
  it('a rejected console call shows ERROR, a command line and an error line marked', async () => {
    shell.failAlways('execute_command', 'Zeitlimit ueberschritten');
    openOn('/proj');
    click(q('.debug-tab[data-tab="console"]'));
    const input = q('.debug-console-input') as HTMLInputElement;
    expect(input.placeholder).toBe('Befehl ausfuehren...');
    act(() => fireEvent.change(input, { target: { value: '   ' } }));
    act(() => fireEvent.keyDown(input, { key: 'Enter' }));
    expect(all('.console-line')).toHaveLength(0);
    act(() => fireEvent.change(input, { target: { value: 'make all' } }));
    act(() => fireEvent.keyDown(input, { key: 'Enter' }));
    expect(input.value).toBe('');
    await waitFor(() => expect(all('.console-line').map((l) => l.textContent)).toEqual(['$ make all', 'ERROR: Zeitlimit ueberschritten']));
    expect(all('.console-line').map((l) => l.className)).toEqual(['console-line cmd', 'console-line error']);
  });

  it('scrolls the console output to its end 50 ms after a result', async () => {
    shell.failAlways('execute_command', 'weg');
    openOn('/proj');
    click(q('.debug-tab[data-tab="console"]'));
    const output = q('.debug-console-output')!;
    Object.defineProperty(output, 'scrollHeight', { configurable: true, get: () => 800 });
    act(() => fireEvent.change(q('.debug-console-input')!, { target: { value: 'true' } }));
    act(() => fireEvent.keyDown(q('.debug-console-input')!, { key: 'Enter' }));
    await waitFor(() => expect(all('.console-line')).toHaveLength(2));
    act(() => clock.advance(49));
    expect(output.scrollTop).toBe(0);
    act(() => clock.advance(1));
    expect(output.scrollTop).toBe(800);
  });

  it('a rejected build or type check adds one err- entry each', async () => {
    shell.failAlways('execute_command', 'Befehl abgelehnt');
    openOn('/proj');
    click(q('button[title="TypeScript Check"]'));
    await act(async () => {
      await Promise.resolve();
    });
    expect(shell.callsOf('execute_command')).toHaveLength(1);
    await waitFor(() => expect(all('.debug-error-item')).toHaveLength(1));
    expect(q('.debug-error-msg')!.textContent).toBe('npx tsc --noEmit konnte nicht ausgefuehrt werden: Befehl abgelehnt');
    click(q('button[title="Build Check"]'));
    await waitFor(() => expect(all('.debug-error-item')).toHaveLength(2));
    expect(q('.debug-error-item')!.dataset.id).toBe(`err-${clock.now()}`);
    expect(q('.debug-error-msg')!.textContent).toBe('Befehl abgelehnt');
    expect(q('.debug-tab[data-tab="errors"] .debug-badge.error')!.textContent).toBe('2');
    click(q('button[title="Leeren"]'));
    expect(all('.debug-error-item')).toHaveLength(0);
  });

  it('without a project folder nothing runs', async () => {
    openOn(null);
    click(q('button[title="Build Check"]'));
    click(q('button[title="TypeScript Check"]'));
    click(q('.debug-tab[data-tab="console"]'));
    act(() => fireEvent.change(q('.debug-console-input')!, { target: { value: 'echo hi' } }));
    act(() => fireEvent.keyDown(q('.debug-console-input')!, { key: 'Enter' }));
    await act(async () => {
      await Promise.resolve();
    });
    expect(shell.callsOf('execute_command')).toHaveLength(0);
    expect(all('.console-line')).toHaveLength(0);
  });
});
