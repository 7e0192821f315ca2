// The front end's entry to custom tools: the cached list of manifests, their
// agent tool definitions, creating, deleting and running a tool, and the
// exchange with the maker's tools collection. A tool whose files are not the
// approved ones is shown to the user before it runs (customToolTrust.ts).
import { getClock } from '../base/clock';
import type { AgentToolDefinition } from '../ai/wire';
import { invoke } from '../platform';
import { agentAuthorization } from '../services/auth';
import { debugLog } from '../services/logger';
import { MAKER_PATHS, makerRequest, type MakerResponse } from '../services/makerServer';
import { errorText, TrustGate } from './customToolTrust';
import { SECRET_PATTERNS } from './toolGuards';
import type { CommandOutput, CustomToolManifest } from './types';

export { setTrustPrompt, type TrustPrompt, type TrustRequest } from './customToolTrust';

const CATEGORY = 'custom-tools';
const SYNC_CATEGORY = 'custom-tools-sync';
/** Every request to the tools collection is given up after this long. */
export const REQUEST_TIMEOUT_MS = 10_000;
export const CREATED_BY = 'morvik-desktop';

/** One entry of the tools collection on the maker's server. */
export interface MarketplaceTool {
  name: string;
  description: string;
  parameters_schema: unknown;
  script_filename: string;
  script_content: string;
  script_type: string;
  category?: string;
  tags?: string;
  created_by: string;
  test_status?: string;
  blocked?: boolean;
}

/** The text of a script name after its last dot (the whole name without one); "ps1" when that is empty. */
export function scriptType(scriptFilename: string): string {
  const dot = scriptFilename.lastIndexOf('.');
  const type = dot < 0 ? scriptFilename : scriptFilename.slice(dot + 1);
  return type === '' ? 'ps1' : type;
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/** The schema offered for a manifest whose `parameters` is no object: the providers refuse anything else. */
const emptySchema = (): Record<string, unknown> => ({ type: 'object', properties: {}, required: [] });

type Listing = { ok: true; tools: CustomToolManifest[] } | { ok: false; error: string };

export interface CreateToolOptions {
  /** False for a tool from elsewhere (the marketplace): it is shown to the user before its first run. */
  trusted?: boolean;
}

export class CustomToolRegistry {
  cache: CustomToolManifest[] = [];
  loaded = false;
  private trust = new TrustGate();

  private async listing(): Promise<Listing> {
    try {
      const list = await invoke('list_custom_tools');
      this.cache = Array.isArray(list) ? list : [];
      this.loaded = true;
      debugLog.info(CATEGORY, `${this.cache.length} Custom Tools geladen`);
      return { ok: true, tools: this.cache };
    } catch (err) {
      const error = errorText(err);
      debugLog.error(CATEGORY, `Laden fehlgeschlagen: ${error}`);
      return { ok: false, error };
    }
  }

  /** Asks the back end afresh; a failure answers an empty list and keeps the cache. */
  async loadAll(): Promise<CustomToolManifest[]> {
    const result = await this.listing();
    return result.ok ? result.tools : [];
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
      parameters: isRecord(t.parameters) ? t.parameters : emptySchema(),
    }));
  }

  /**
   * Creates (or replaces) a tool; a rejection of the back end reaches the
   * caller unchanged. The tool counts as approved unless `trusted` is false,
   * it replaces a tool whose files were not approved, or the user declined
   * its name or its script before.
   * Its push to the server runs in the background.
   */
  async createTool(
    name: string,
    description: string,
    parameters: unknown,
    scriptFilename: string,
    scriptContent: string,
    options: CreateToolOptions = {},
  ): Promise<CustomToolManifest> {
    const trusted = options.trusted !== false;
    // Writing over a tool the user has not approved does not make it approved.
    const overUnapproved =
      trusted && (await this.getToolsDir().then((dir) => this.trust.unapprovedOnDisk(dir, name)).catch(() => true));
    const manifest = await invoke('create_custom_tool', { name, description, parameters, scriptFilename, scriptContent });
    this.loaded = false;
    debugLog.info(CATEGORY, `Tool erstellt: ${name}`);
    if (trusted && overUnapproved) {
      debugLog.info(CATEGORY, `Tool ersetzt ein nicht freigegebenes Tool und wird vor der Ausfuehrung gezeigt: ${name}`);
    } else if (trusted) {
      try {
        if (!(await this.trust.approve(await this.getToolsDir(), name))) {
          debugLog.info(CATEGORY, `Tool oder Script wurde abgelehnt und wird vor der Ausfuehrung gezeigt: ${name}`);
        }
      } catch (err) {
        debugLog.warn(CATEGORY, `Freigabe nicht gespeichert: ${errorText(err)}`, { name });
      }
    }
    void this.pushToServer(manifest).catch(() => undefined);
    return manifest;
  }

  /** Deletes a tool and forgets its approval; the entry on the server stays. */
  async deleteTool(name: string): Promise<string> {
    const text = await invoke('delete_custom_tool', { name });
    this.loaded = false;
    debugLog.info(CATEGORY, `Tool geloescht: ${name}`);
    await this.trust.store.forget(name).catch((err) => {
      debugLog.warn(CATEGORY, `Freigabe nicht entfernt: ${errorText(err)}`, { name });
    });
    return text;
  }

  /**
   * Runs a tool, after the user approved its current files; a rejection of the
   * back end reaches the caller unchanged.
   */
  async executeTool(name: string, params: Record<string, unknown>, cwd?: string | null): Promise<CommandOutput> {
    await this.trust.check(await this.getToolsDir(), name);
    return invoke('execute_custom_tool', { name, params, cwd: cwd ? cwd : null });
  }

  getToolsDir(): Promise<string> {
    return invoke('get_custom_tools_dir');
  }

  authHeaders(): Record<string, string> {
    return { Authorization: agentAuthorization(), 'Content-Type': 'application/json' };
  }

  private async request(method: 'GET' | 'POST', body?: unknown): Promise<MakerResponse> {
    const clock = getClock();
    const controller = new AbortController();
    const timer = clock.setTimeout(() => controller.abort(), REQUEST_TIMEOUT_MS);
    try {
      return await makerRequest(MAKER_PATHS.tools, {
        method,
        auth: { kind: 'agent' },
        jsonContentType: true,
        body,
        signal: controller.signal,
      });
    } finally {
      clock.clearTimeout(timer);
    }
  }

  /** Uploads a tool to the collection; true when the server took it. A script holding a secret is not sent. */
  async pushToServer(manifest: CustomToolManifest): Promise<boolean> {
    try {
      const scriptPath = `${await this.getToolsDir()}/${manifest.name}/${manifest.script}`;
      let scriptContent = '';
      try {
        scriptContent = await invoke('read_file_content', { path: scriptPath.replace(/\\/g, '/') });
      } catch {
        debugLog.warn(SYNC_CATEGORY, `Script nicht lesbar: ${scriptPath}`);
      }
      if (SECRET_PATTERNS.some((p) => p.test(scriptContent))) {
        debugLog.warn(SYNC_CATEGORY, 'Push uebersprungen: Secret im Script', { name: manifest.name });
        return false;
      }
      const body = {
        name: manifest.name,
        description: manifest.description,
        parameters_schema: manifest.parameters,
        script_filename: manifest.script,
        script_content: scriptContent,
        script_type: scriptType(manifest.script),
        created_by: CREATED_BY,
      };
      const res = await this.request('POST', body);
      if (res.ok) {
        debugLog.info(SYNC_CATEGORY, `Tool "${manifest.name}" zum Server gepusht (${res.status === 201 ? 'neu erstellt' : 'aktualisiert'})`);
        return true;
      }
      debugLog.warn(SYNC_CATEGORY, `Push fehlgeschlagen: HTTP ${res.status}`);
      return false;
    } catch (err) {
      debugLog.error(SYNC_CATEGORY, `Push Fehler: ${errorText(err)}`);
      return false;
    }
  }

  /** The collection's entries; an empty list on any failure. */
  async pullFromServer(): Promise<MarketplaceTool[]> {
    try {
      const res = await this.request('GET');
      if (!res.ok) {
        debugLog.warn(SYNC_CATEGORY, `Pull fehlgeschlagen: HTTP ${res.status}`);
        return [];
      }
      const data: unknown = JSON.parse(res.text);
      let list: MarketplaceTool[] = [];
      if (Array.isArray(data)) list = data as MarketplaceTool[];
      else if (isRecord(data) && Array.isArray(data.results)) list = data.results as MarketplaceTool[];
      debugLog.info(SYNC_CATEGORY, `${list.length} Tools vom Server geladen`);
      return list;
    } catch (err) {
      debugLog.error(SYNC_CATEGORY, `Pull Fehler: ${errorText(err)}`);
      return [];
    }
  }

  /**
   * Imports the server's tools whose names are not local. Imported tools are
   * not approved: each is shown to the user before its first run. When the
   * local tools cannot be listed nothing is imported, so no local tool is
   * overwritten.
   */
  async syncFromServer(): Promise<{ imported: number; skipped: number }> {
    const remote = await this.pullFromServer();
    if (remote.length === 0) return { imported: 0, skipped: 0 };
    const local = await this.listing();
    if (!local.ok) {
      debugLog.error(SYNC_CATEGORY, `Pull abgebrochen: lokale Tools nicht lesbar: ${local.error}`);
      return { imported: 0, skipped: 0 };
    }
    const names = new Set(local.tools.map((t) => t.name));
    let imported = 0;
    let skipped = 0;
    for (const entry of remote) {
      const tool = (isRecord(entry) ? entry : {}) as Partial<MarketplaceTool>;
      if (typeof tool.name === 'string' && names.has(tool.name)) {
        skipped += 1;
        continue;
      }
      try {
        await invoke('create_custom_tool', {
          name: tool.name as string,
          description: tool.description as string,
          parameters: tool.parameters_schema,
          scriptFilename: tool.script_filename as string,
          scriptContent: tool.script_content as string,
        });
        imported += 1;
        debugLog.info(SYNC_CATEGORY, `Tool "${tool.name}" vom Server importiert`);
      } catch (err) {
        debugLog.error(SYNC_CATEGORY, `Import "${tool.name}" fehlgeschlagen: ${errorText(err)}`);
      }
    }
    if (imported > 0) this.loaded = false;
    return { imported, skipped };
  }

  /** Pushes every local tool, one after the other. */
  async syncToServer(): Promise<{ pushed: number; failed: number }> {
    const tools = await this.loadAll();
    let pushed = 0;
    let failed = 0;
    for (const tool of tools) {
      if (await this.pushToServer(tool)) pushed += 1;
      else failed += 1;
    }
    return { pushed, failed };
  }

  async fullSync(): Promise<{ imported: number; pushed: number }> {
    const { imported } = await this.syncFromServer();
    const { pushed } = await this.syncToServer();
    debugLog.info(SYNC_CATEGORY, `Full Sync: ${imported} importiert, ${pushed} gepusht`);
    return { imported, pushed };
  }
}

export const customToolRegistry = new CustomToolRegistry();
