// Background knowledge scan of a new project through the first active provider.
import { knowledgeService } from '../ai/knowledgeService';
import { providerService } from '../ai/providerService';
import { useProviderStore } from '../ai/providerStore';
import { debugLog } from '../services/logger';
import { useWorkspaceStore } from '../services/workspaces/workspaceStore';
import type { ProjectConfig, WorkspaceConfig } from '../base/workspaceTypes';

const CATEGORY = 'knowledge';

async function scan(workspace: WorkspaceConfig, project: ProjectConfig): Promise<void> {
  debugLog.info(CATEGORY, `Auto-Knowledge gestartet fuer Projekt: ${project.name}`);
  const provider = useProviderStore.getState().connections.find((c) => c.isConnected && c.isEnabled !== false);
  if (!provider) {
    debugLog.warn(CATEGORY, 'Kein aktiver Provider - Knowledge-Scan uebersprungen');
    return;
  }
  const result = await knowledgeService.scanProject(
    workspace,
    project,
    (prompt) => providerService.generateSimple(provider.providerId, prompt),
    (progress) => debugLog.info(CATEGORY, `Auto-Knowledge: ${progress}`),
  );
  if (!result.success) {
    debugLog.warn(CATEGORY, `Auto-Knowledge fehlgeschlagen: ${result.error ?? ''}`);
    return;
  }
  useWorkspaceStore.getState().markKnowledgeGenerated(project.id);
  debugLog.info(CATEGORY, `Auto-Knowledge fertig: ${result.filesGenerated} Dateien generiert`);
  knowledgeService
    .syncToServer(workspace.name, project.id, project.name)
    .then((ok) => {
      if (ok) debugLog.info(CATEGORY, 'Knowledge zum Server synchronisiert');
    })
    .catch(() => {});
}

/** Starts a knowledge scan of the project in the background and returns at once. */
export function triggerAutoKnowledge(workspace: WorkspaceConfig, project: ProjectConfig): void {
  void scan(workspace, project).catch((err) => {
    debugLog.error(CATEGORY, `Auto-Knowledge Fehler: ${err instanceof Error ? err.message : String(err)}`);
  });
}
