// Project knowledge: scanning a project into knowledge files and pushing them
// to the maker's service. Not built yet: every scan answers unsuccessful and
// nothing is pushed.
import type { ProjectConfig, WorkspaceConfig } from '../workspaces/types';

export interface KnowledgeScanResult {
  success: boolean;
  filesGenerated: number;
  error?: string;
}

export type TextGenerator = (prompt: string) => Promise<string>;

export class KnowledgeService {
  async scanProject(
    _workspace: WorkspaceConfig,
    _project: ProjectConfig,
    _generate: TextGenerator,
    _onProgress?: (progress: string) => void,
  ): Promise<KnowledgeScanResult> {
    return { success: false, filesGenerated: 0, error: 'Knowledge-Scan ist noch nicht verfuegbar' };
  }

  async syncToServer(_workspaceName: string, _projectId: string, _projectName: string): Promise<boolean> {
    return false;
  }
}

export const knowledgeService = new KnowledgeService();
