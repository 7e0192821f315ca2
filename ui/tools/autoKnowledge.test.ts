// The background knowledge scan: which provider it takes and what it logs.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { knowledgeService } from '../ai/knowledgeService';
import { providerService } from '../ai/providerService';
import { useProviderStore } from '../ai/providerStore';
import type { ProviderConnection } from '../ai/providers';
import { debugLog } from '../services/logger';
import type { ProjectConfig, WorkspaceConfig } from '../base/workspaceTypes';
import { useWorkspaceStore } from '../services/workspaces/workspaceStore';
import { triggerAutoKnowledge } from './autoKnowledge';

const project: ProjectConfig = { id: 'p1', name: 'Shop', location: { type: 'local', path: '/p' }, knowledge_generated: false };
const workspace = { name: 'W', projects: [project] } as unknown as WorkspaceConfig;
const conn = (providerId: string, isConnected: boolean, isEnabled?: boolean): ProviderConnection =>
  ({ providerId, authMethod: 'api_key', selectedModel: 'm', isConnected, isEnabled }) as ProviderConnection;
const settle = () => new Promise((r) => setTimeout(r, 0));

afterEach(() => {
  vi.restoreAllMocks();
  useProviderStore.setState({ connections: [] });
});

describe('triggerAutoKnowledge', () => {
  it('skips the scan without an active provider', async () => {
    useProviderStore.setState({ connections: [conn('a', false), conn('b', true, false)] });
    const warn = vi.spyOn(debugLog, 'warn');
    const scan = vi.spyOn(knowledgeService, 'scanProject');
    triggerAutoKnowledge(workspace, project);
    await settle();
    expect(warn).toHaveBeenCalledWith('knowledge', 'Kein aktiver Provider - Knowledge-Scan uebersprungen');
    expect(scan).not.toHaveBeenCalled();
  });

  it('scans through the first active provider and marks the project on success', async () => {
    useProviderStore.setState({ connections: [conn('a', false), conn('b', true), conn('c', true)] });
    const generate = vi.spyOn(providerService, 'generateSimple').mockResolvedValue('text');
    vi.spyOn(knowledgeService, 'scanProject').mockImplementation(async (_w, _p, gen, progress) => {
      await gen('prompt');
      progress?.('1/1');
      return { projectId: 'p1', files: ['overview.md', 'architecture.md', 'key_files.md'], success: true, filesGenerated: 3 };
    });
    const sync = vi.spyOn(knowledgeService, 'syncToServer').mockResolvedValue(true);
    const mark = vi.fn();
    useWorkspaceStore.setState({ markKnowledgeGenerated: mark });
    const info = vi.spyOn(debugLog, 'info');
    triggerAutoKnowledge(workspace, project);
    await settle();
    expect(generate).toHaveBeenCalledWith('b', 'prompt');
    expect(mark).toHaveBeenCalledWith('p1');
    expect(sync).toHaveBeenCalledWith('W', 'p1', 'Shop');
    expect(info.mock.calls.map((c) => c[1])).toEqual([
      'Auto-Knowledge gestartet fuer Projekt: Shop',
      'Auto-Knowledge: 1/1',
      'Auto-Knowledge fertig: 3 Dateien generiert',
      'Knowledge zum Server synchronisiert',
    ]);
  });

  it('logs an unsuccessful scan and a thrown one', async () => {
    useProviderStore.setState({ connections: [conn('b', true)] });
    const warn = vi.spyOn(debugLog, 'warn');
    const error = vi.spyOn(debugLog, 'error');
    vi.spyOn(knowledgeService, 'scanProject').mockResolvedValue({ projectId: 'p1', files: [], success: false, error: 'Ordner fehlt', filesGenerated: 0 });
    triggerAutoKnowledge(workspace, project);
    await settle();
    expect(warn).toHaveBeenCalledWith('knowledge', 'Auto-Knowledge fehlgeschlagen: Ordner fehlt');
    vi.spyOn(knowledgeService, 'scanProject').mockRejectedValue(new Error('kaputt'));
    triggerAutoKnowledge(workspace, project);
    await settle();
    expect(error).toHaveBeenCalledWith('knowledge', 'Auto-Knowledge Fehler: kaputt');
  });
});
