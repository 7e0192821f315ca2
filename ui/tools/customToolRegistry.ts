// The front end's entry to custom tools: the cached list of manifests, their
// agent tool definitions, and running a tool. Creating, deleting and the
// exchange with the maker's tools collection come with the custom-tool tools.
import { debugLog } from '../services/logger';
import type { AgentToolDefinition } from '../ai/wire';
import { invoke } from '../platform';
import type { CommandOutput, CustomToolManifest } from './types';

const CATEGORY = 'custom-tools';

export class CustomToolRegistry {
  cache: CustomToolManifest[] = [];
  loaded = false;

  /** Asks the back end afresh; a failure answers an empty list and keeps the cache. */
  async loadAll(): Promise<CustomToolManifest[]> {
    try {
      const list = await invoke('list_custom_tools');
      this.cache = Array.isArray(list) ? list : [];
      this.loaded = true;
      debugLog.info(CATEGORY, `${this.cache.length} Custom Tools geladen`);
      return this.cache;
    } catch (err) {
      debugLog.error(CATEGORY, `Laden fehlgeschlagen: ${String(err)}`);
      return [];
    }
  }

  async getAll(): Promise<CustomToolManifest[]> {
    if (!this.loaded) await this.loadAll();
    return this.cache;
  }

  async getToolDefinitions(): Promise<AgentToolDefinition[]> {
    const tools = await this.getAll();
    return tools.map((t) => ({
      name: `custom_${t.name}`,
      description: `[Custom Tool] ${t.description}`,
      parameters: t.parameters as Record<string, unknown>,
    }));
  }

  /** Runs a tool; a rejection of the back end reaches the caller unchanged. */
  executeTool(name: string, params: Record<string, unknown>, cwd?: string | null): Promise<CommandOutput> {
    return invoke('execute_custom_tool', { name, params, cwd: cwd ? cwd : null });
  }

  getToolsDir(): Promise<string> {
    return invoke('get_custom_tools_dir');
  }
}

export const customToolRegistry = new CustomToolRegistry();
