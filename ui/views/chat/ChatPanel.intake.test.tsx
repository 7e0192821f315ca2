// The chat panel's file intake with every kind of file: dropped paths are read
// through the real back end, picked files through the browser's File.
import { act, cleanup, render } from '@testing-library/react';
import { mkdtempSync, rmSync, truncateSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { resetProviderStore, useProviderStore } from '../../ai/providerStore';
import { settle } from '../../base/testing/manualClock';
import { setTransport } from '../../platform';
import { deliver } from '../../platform/bridge';
import { startCommandHost, type CommandHost } from '../../platform/testing/commandHost';
import type { WorkspaceConfig } from '../../base/workspaceTypes';
import { resetWorkspaceStore, useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import { ChatPanel, takeDroppedPaths, takeFiles } from './ChatPanel';
import { resetChatPanelStore, useChatPanelStore } from '../../services/chat/chatPanelStore';
import { setChatServices } from '../../agents/chat/chatServices';
import { resetChatStore } from '../../services/chat/chatStore';
import { pdf } from './testing/attachmentFixtures';
import { makeFakeChatServices } from '../../agents/chat/testing/fakeChatServices';

let host: CommandHost;
const PNG = Uint8Array.from([137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 0]);
const NOTES = '# Notizen\n\nErste Zeile mit Ümlaut.\n';
const MAKEFILE = 'all:\n\tcc -o app main.c\n';

beforeAll(async () => {
  host = await startCommandHost();
  writeFileSync(join(host.home, 'a.png'), PNG);
  writeFileSync(join(host.home, 'notes.md'), NOTES);
  writeFileSync(join(host.home, 'report.pdf'), pdf([['Quartalsbericht', 'Umsatz gestiegen']]));
  writeFileSync(join(host.home, 'Makefile'), MAKEFILE);
  writeFileSync(join(host.home, 'data.bin'), new Uint8Array(3000).fill(2));
});
afterAll(async () => {
  await host.stop();
});
beforeEach(() => {
  setChatServices(makeFakeChatServices());
  resetChatStore();
  resetChatPanelStore();
  resetWorkspaceStore();
  resetProviderStore();
});
afterEach(() => {
  cleanup();
  setChatServices(null);
});

const ws = { name: 'web', local_paths: [], servers: [], projects: [], ki: { primary: 'openai', provider_config: {} } } as unknown as WorkspaceConfig;
const chips = () => useChatPanelStore.getState().pendingAttachments;
const waitFor = async (check: () => boolean) => {
  for (let i = 0; i < 500 && !check(); i++) await act(async () => new Promise((r) => setTimeout(r, 10)));
};

describe('file intake', () => {
  it('a drop takes one image and a chip per other file, in order, and focuses the input', async () => {
    useWorkspaceStore.getState().setActiveWorkspace(ws);
    useProviderStore.setState({ connections: [] });
    render(<ChatPanel />);
    await act(async () => settle());
    const paths = ['a.png', 'notes.md', 'report.pdf', 'Makefile', 'data.bin'].map((n) => join(host.home, n));
    await act(async () => {
      deliver([['drag-drop', { paths, position: { x: 1, y: 1 } }]]);
      await settle();
    });
    await waitFor(() => chips().length === 4);
    expect(useChatPanelStore.getState().pendingImages).toEqual([`data:image/png;base64,${Buffer.from(PNG).toString('base64')}`]);
    expect(chips().map((c) => c.name)).toEqual(['notes.md', 'report.pdf', 'Makefile', 'data.bin']);
    expect(chips()[0].text).toBe(`📎 notes.md (MD, 0.0 KB)\n\n${NOTES}`);
    expect(chips()[1].text).toMatch(/^📎 report\.pdf \(PDF, [\d.]+ KB\)\n\nQuartalsbericht Umsatz gestiegen$/);
    expect(chips()[2].text).toBe(`📎 Makefile (, 0.0 KB)\n\n${MAKEFILE}`);
    expect(chips()[3].text).toBe('📎 data.bin (BIN, 2.9 KB)\n\n[Binaere Datei: data.bin, 2.9 KB - Format nicht unterstuetzt]');
    expect(document.activeElement).toBe(document.querySelector('textarea'));
  });

  it('picked files: images become pending images, the others chips in order', async () => {
    await takeFiles([
      new File([PNG], 'a.png', { type: 'image/png' }),
      new File([NOTES], 'notes.md', { type: 'text/markdown' }),
      new File([pdf([['Seite']]) as BlobPart], 'report.pdf', { type: 'application/pdf' }),
    ]);
    expect(useChatPanelStore.getState().pendingImages).toHaveLength(1);
    expect(chips().map((c) => c.name)).toEqual(['notes.md', 'report.pdf']);
    expect(chips()[1].text).toMatch(/\n\nSeite$/);
  });

  // A dropped 150 MB log was read whole (the window froze) before the 10 MB
  // limit refused it: its size is asked first, also for a file outside the
  // page's own folders, and nothing of it is read.
  it.each([
    ['in the home folder', () => host.home],
    ["outside the page's folders", () => mkdtempSync(join(tmpdir(), 'morvik-drop-'))],
  ])('a dropped file above 10 MB %s is refused by its size before it is read', async (_where, folderOf) => {
    const folder = folderOf();
    const big = join(folder, 'gross.log');
    writeFileSync(big, '');
    truncateSync(big, 150 * 1024 * 1024);
    const calls: string[] = [];
    setTransport((cmd, args) => {
      calls.push(cmd);
      return host.transport(cmd, args);
    });
    try {
      await takeDroppedPaths([big]);
    } finally {
      setTransport(host.transport);
      if (folder !== host.home) rmSync(folder, { recursive: true, force: true });
    }
    expect(chips()).toEqual([
      { name: 'gross.log', text: '[BLOCKIERT] gross.log: Aus Sicherheitsgruenden blockiert.', warnings: ['Datei ueberschreitet Groessenlimit'] },
    ]);
    expect(calls.filter((c) => c.startsWith('read_file'))).toEqual([]);
  });
});
