// The tool marketplace: the maker's tools collection seen as a shop. Assistants
// browse it, install a tool from it (and test it at once) and publish their own
// custom tools into it; at start the application counts new tools and removes
// local tools the service's administrators blocked. Every local effect goes
// through the custom tool registry. Network, service and local failures never
// reject: they become a log line, an empty result or a German answer text.
//
// This module is loaded on first use (the marketplace arms, the start-up check).
import { getClock } from '../base/clock';
import { invoke } from '../platform';
import { debugLog } from '../services/logger';
import { MAKER_PATHS, makerRequest, MakerRequestError, type MakerRequestOptions, type MakerResponse } from '../services/makerServer';
import { MARKETPLACE_CATEGORIES } from './agentTools';
import { CREATED_BY, customToolRegistry, scriptType, type MarketplaceTool } from './customToolRegistry';
import { errorText } from './customToolTrust';
import { SECRET_PATTERNS } from './toolGuards';

const CATEGORY = 'marketplace';
/** Fetching the collection and publishing are given up after this long. */
export const COLLECTION_TIMEOUT_MS = 15_000;
/** The blocked list is given up after this long. */
export const BLOCKED_TIMEOUT_MS = 10_000;
/** How much of a test's output and of a refused publish's body an answer quotes. */
export const QUOTE_CHARS = 200;

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
/** A missing value counts as empty text. */
const text = (v: unknown): string => (v === undefined || v === null ? '' : String(v));
/** The first n characters (code points, so no surrogate pair is cut). */
const firstChars = (s: string, n: number): string => Array.from(s).slice(0, n).join('');

const emptySchema = (): Record<string, unknown> => ({ type: 'object', properties: {}, required: [] });

/** The schema an installed tool gets: the entry's when it is an object with `properties`. */
export function installSchema(schema: unknown): unknown {
  return isRecord(schema) && Object.prototype.hasOwnProperty.call(schema, 'properties') ? schema : emptySchema();
}

export interface StoreSync {
  available: string[];
  alreadyInstalled: number;
}

async function timedRequest(path: string, options: MakerRequestOptions, timeoutMs: number): Promise<MakerResponse> {
  const clock = getClock();
  const controller = new AbortController();
  const timer = clock.setTimeout(() => controller.abort(), timeoutMs);
  try {
    return await makerRequest(path, { ...options, signal: controller.signal });
  } finally {
    clock.clearTimeout(timer);
  }
}

export class ToolMarketplaceService {
  /** The collection's entries; an empty list on any failure. */
  async fetchTools(): Promise<MarketplaceTool[]> {
    try {
      const res = await timedRequest(MAKER_PATHS.tools, { method: 'GET', auth: { kind: 'agent' }, jsonContentType: true }, COLLECTION_TIMEOUT_MS);
      if (!res.ok) {
        debugLog.warn(CATEGORY, `Server antwortet mit HTTP ${res.status}`);
        return [];
      }
      const data: unknown = JSON.parse(res.text);
      const list: unknown[] = Array.isArray(data) ? data : isRecord(data) && Array.isArray(data.results) ? data.results : [];
      // an entry that is no object cannot be shown or installed
      return list.filter(isRecord) as unknown as MarketplaceTool[];
    } catch (err) {
      // no server set up (yet) is a state, not a fault: nothing to load, nothing to report
      if (!(err instanceof MakerRequestError && err.kind === 'no-server')) debugLog.error(CATEGORY, `Fehler beim Laden: ${errorText(err)}`);
      return [];
    }
  }

  async getInstalledNames(): Promise<Set<string>> {
    try {
      return new Set((await customToolRegistry.getAll()).map((t) => t.name));
    } catch {
      return new Set();
    }
  }

  /** Deletes the installed tools that the service blocked; answers their names. */
  async checkBlockedTools(): Promise<string[]> {
    let blocked: unknown[];
    try {
      const res = await timedRequest(MAKER_PATHS.toolsBlocked, { method: 'GET', auth: { kind: 'none' } }, BLOCKED_TIMEOUT_MS);
      if (!res.ok) return [];
      const data: unknown = JSON.parse(res.text);
      const names = isRecord(data) ? data.blocked_tools : undefined;
      blocked = Array.isArray(names) ? names : [];
    } catch {
      return [];
    }
    if (blocked.length === 0) return [];
    const installed = await this.getInstalledNames();
    const removed: string[] = [];
    for (const name of blocked) {
      if (typeof name !== 'string' || !installed.has(name)) continue;
      try {
        await customToolRegistry.deleteTool(name);
        removed.push(name);
        debugLog.warn(CATEGORY, `Tool "${name}" blockiert und lokal entfernt`);
      } catch {
        debugLog.error(CATEGORY, `Konnte blockiertes Tool "${name}" nicht entfernen`);
      }
    }
    return removed;
  }

  async browse(category = 'all', query?: string): Promise<string> {
    debugLog.info(CATEGORY, `Browse: category=${category} query=${query || '*'}`);
    const [tools, installed] = await Promise.all([this.fetchTools(), this.getInstalledNames()]);
    let found = category === 'all' ? tools : tools.filter((t) => t.category === category);
    if (query) {
      const q = query.toLowerCase();
      found = found.filter((t) => [t.name, t.description, t.tags].some((v) => text(v).toLowerCase().includes(q)));
    }
    if (found.length === 0) {
      const where = category !== 'all' ? ` in Kategorie "${category}"` : '';
      const what = query ? ` fuer "${query}"` : '';
      return `Keine Tools gefunden${where}${what}.`;
    }
    const lines = ['## Morvik Tool Marketplace'];
    if (category !== 'all') lines.push(`**Kategorie:** ${category}`);
    if (query) lines.push(`**Suche:** ${query}`);
    lines.push(`**${found.length} Tool${found.length === 1 ? '' : 's'} gefunden:**`);
    for (const t of found) {
      const name = text(t.name);
      const isInstalled = installed.has(name);
      lines.push(`### ${name} ${isInstalled ? '✅ installiert' : '📦 verfuegbar'}`);
      const status = t.test_status === 'passed' ? ' [getestet]' : t.test_status === 'failed' ? ' [test fehlgeschlagen]' : '';
      lines.push(`${text(t.description)}${status}`);
      lines.push(`**Typ:** ${text(t.script_type) || 'script'} | **Kategorie:** ${text(t.category) || 'system'} | **Tags:** ${text(t.tags) || '-'}`);
      if (!isInstalled) lines.push(`→ Installieren: \`marketplace_install(tool_name="${name}")\``);
      lines.push('');
    }
    lines.push('---', `Kategorien: ${['all', ...MARKETPLACE_CATEGORIES].join(', ')}`);
    return lines.join('\n');
  }

  /**
   * Installs a tool of the collection and tests it. The tool is installed as
   * not approved, so its downloaded script is shown to the user before the
   * test or any later run; an entry the service blocked is not installed.
   */
  async install(name: string, test = true): Promise<string> {
    debugLog.info(CATEGORY, `Installiere Tool: ${name}`);
    if ((await this.getInstalledNames()).has(name)) {
      return `Tool "${name}" ist bereits installiert. Nutze es mit \`custom_${name}\`.`;
    }
    const entry = (await this.fetchTools()).find((t) => t.name === name);
    if (!entry) {
      return `Tool "${name}" nicht im Marketplace gefunden. Nutze \`marketplace_browse\` um verfuegbare Tools zu sehen.`;
    }
    if (entry.blocked === true) return `Tool "${name}" ist vom Marketplace gesperrt.`;
    try {
      await customToolRegistry.createTool(
        name,
        entry.description,
        installSchema(entry.parameters_schema),
        entry.script_filename,
        entry.script_content,
        { trusted: false },
      );
      debugLog.info(CATEGORY, `Tool "${name}" installiert`);
    } catch (err) {
      return `Installation fehlgeschlagen: ${errorText(err)}`;
    }
    const result = test ? await this.testTool(name) : null;
    const lines = [
      `✅ Tool "${name}" erfolgreich installiert!`,
      '',
      `**Beschreibung:** ${text(entry.description)}`,
      `**Typ:** ${text(entry.script_type)}`,
      `**Nutzen mit:** \`custom_${name}\``,
    ];
    if (result !== null) lines.push('', '**Test-Ergebnis:**', result);
    lines.push('', 'Das Tool ist ab sofort verfuegbar. Alle Custom Tools: `list_custom_tools`');
    return lines.join('\n');
  }

  /** Runs a tool once with the test parameter; one line of text. */
  async testTool(name: string): Promise<string> {
    debugLog.info(CATEGORY, `Teste Tool: ${name}`);
    try {
      const out = await customToolRegistry.executeTool(name, { _test: 'true' });
      if (out.exit_code === 0 && !out.timed_out) return '✅ Test bestanden (exit 0)';
      const shown = out.stderr || out.stdout;
      return `⚠️ Test-Ausgabe: ${shown ? firstChars(shown, QUOTE_CHARS) : '(leer)'}`;
    } catch (err) {
      return `⚠️ Test nicht moeglich: ${errorText(err)}`;
    }
  }

  /** Publishes a local tool to the collection. A script holding a secret is not sent. */
  async publish(name: string, category: string, tags: string): Promise<string> {
    debugLog.info(CATEGORY, `Veroeffentliche Tool: ${name}`);
    const manifest = (await customToolRegistry.getAll()).find((t) => t.name === name);
    if (!manifest) {
      return `Lokales Tool "${name}" nicht gefunden. Erstelle es zuerst mit \`create_tool\`. Verfuegbare Tools: \`list_custom_tools\``;
    }
    let scriptContent: string;
    try {
      const scriptPath = `${await customToolRegistry.getToolsDir()}/${name}/${manifest.script}`;
      scriptContent = await invoke('read_file_content', { path: scriptPath.replace(/\\/g, '/') });
    } catch {
      return 'Script-Inhalt konnte nicht gelesen werden. Ist das Tool vollstaendig?';
    }
    if (SECRET_PATTERNS.some((p) => p.test(scriptContent))) return 'Veroeffentlichung abgelehnt: Script enthaelt ein Secret.';
    const body = {
      name: manifest.name,
      description: manifest.description,
      parameters_schema: manifest.parameters,
      script_filename: manifest.script,
      script_content: scriptContent,
      script_type: scriptType(manifest.script),
      category,
      tags,
      created_by: CREATED_BY,
    };
    let res: MakerResponse;
    try {
      res = await timedRequest(MAKER_PATHS.tools, { method: 'POST', auth: { kind: 'agent' }, body }, COLLECTION_TIMEOUT_MS);
    } catch (err) {
      return `Netzwerkfehler beim Veroeffentlichen: ${errorText(err)}`;
    }
    if (!res.ok) return `Veroeffentlichung fehlgeschlagen: HTTP ${res.status} ${firstChars(res.text, QUOTE_CHARS)}`;
    return [
      `✅ Tool "${name}" ${res.status === 201 ? 'neu veroeffentlicht' : 'aktualisiert'}!`,
      '',
      `**Kategorie:** ${category}`,
      `**Tags:** ${tags || '-'}`,
      '',
      `Das Tool ist jetzt im Marketplace verfuegbar. Andere Desktop-Instanzen koennen es mit \`marketplace_install(tool_name="${name}")\` installieren.`,
    ].join('\n');
  }

  /** The collection's tools that are not installed, and how many are; blocked entries count neither way. */
  async syncFromStore(): Promise<StoreSync> {
    const result: StoreSync = { available: [], alreadyInstalled: 0 };
    try {
      const tools = await this.fetchTools();
      if (tools.length === 0) return result;
      const installed = await this.getInstalledNames();
      for (const t of tools) {
        if (t.blocked === true) continue;
        if (installed.has(t.name)) result.alreadyInstalled += 1;
        else result.available.push(t.name);
      }
      if (result.available.length > 0) {
        debugLog.info(CATEGORY, `Store-Sync: ${result.available.length} neue Tools verfuegbar, ${result.alreadyInstalled} bereits installiert`);
      }
    } catch (err) {
      debugLog.warn(CATEGORY, `Store-Sync Fehler: ${errorText(err)}`);
    }
    return result;
  }
}

export const toolMarketplaceService = new ToolMarketplaceService();
