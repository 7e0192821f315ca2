// The security policy ("Heart-System"): the class of every agent tool call
// (green, yellow, red) and the policy text that opens every system prompt.
// The policy comes from the maker's policy service, is cached for 24 hours in
// ~/.morvik/herz_cache.json and falls back to built-in tables and text.
import { fs, path } from '../platform';
import { getServerBaseUrl, getSetting, loadSettings } from '../platform/settings';
import { getClock } from '../base/clock';
import { ensureMorvikDir } from '../services/morvikDir';
import { keepDamagedAside } from '../services/damagedFiles';
import { runsChosenCommand } from './commandTools';
import type { WorkspaceConfig } from '../base/workspaceTypes';
import { buildBaseSystemPrompt, buildServerTextTail, buildWorkingRules, LEGAL_REFERENCE, SERVER_TEXT_OPENING } from './heartTexts';

export { LEGAL_REFERENCE } from './heartTexts';

/** Tool → category of the built-in policy. */
export const TOOL_CATEGORIES: Readonly<Record<string, string>> = Object.freeze({
  read_file: 'read_data',
  list_directory: 'read_data',
  write_file: 'create_entry',
  edit_file: 'create_entry',
  run_command: 'external_api',
  start_build: 'create_entry',
  create_workspace: 'create_entry',
  web_search: 'read_data',
  powershell_remote: 'external_api',
  manage_iis: 'external_api',
  manage_service: 'external_api',
  manage_certificate: 'external_api',
  create_tool: 'create_entry',
  list_custom_tools: 'read_data',
  delete_custom_tool: 'create_entry',
  sync_custom_tools: 'external_api',
});

/** Tool → level when no server policy is in force (never "red"). */
export const TOOL_SECURITY_LEVELS: Readonly<Record<string, string>> = Object.freeze({
  read_file: 'green',
  list_directory: 'green',
  write_file: 'yellow',
  edit_file: 'yellow',
  run_command: 'yellow',
  powershell_remote: 'yellow',
  manage_iis: 'yellow',
  manage_service: 'yellow',
  manage_certificate: 'yellow',
  create_tool: 'yellow',
  list_custom_tools: 'green',
  delete_custom_tool: 'yellow',
  sync_custom_tools: 'yellow',
});

export const HEART_CACHE_TTL_MS = 86_400_000;
export const HEART_FETCH_TIMEOUT_MS = 5_000;
export const HEART_ENDPOINT_PATH = '/api/v1/heart/herz/';
export const LEGAL_REF_HOME_FORM = '~/.morvik/rechtsgrundlagen.md';

export const RULE_GREEN = 'GG: Automatisch erlaubt';
export const RULE_YELLOW = 'GG: KI-Pruefung erforderlich';
export const RULE_OTHER = 'GG: Owner-Genehmigung erforderlich';

export interface SecurityLevelFlags {
  requiresApproval: boolean;
  requiresAiReview: boolean;
}

export interface HeartLevelRecord {
  requires_approval?: boolean;
  requires_ai_review?: boolean;
  name?: string;
  description?: string;
  examples?: string[];
}

export interface HeartLawRecord {
  priority?: number;
  name?: string;
  description?: string;
  enforcement?: string[];
}

export interface HeartRuleRecord {
  grundgesetz?: string;
  name?: string;
  description?: string;
}

export interface HeartPolicyDocument {
  tool_categories?: Record<string, string>;
  security_levels?: Record<string, HeartLevelRecord>;
  integrity?: { hash?: string };
  grundgesetze?: Record<string, HeartLawRecord>;
  heart_rules?: Record<string, HeartRuleRecord>;
}

export interface HeartCache {
  systemPrompt: string;
  toolCategories: Record<string, string>;
  securityLevels: Record<string, SecurityLevelFlags>;
  hash: string;
  fetchedAt: number;
}

export interface ToolClassification {
  level: string;
  requiresApproval: boolean;
  rule: string;
}

/**
 * The built-in policy text. It names the folder for new projects, a setting,
 * so it is rebuilt from the setting's current value when read through
 * `builtInPolicyText` (the exported binding follows).
 */
export let BASE_SYSTEM_PROMPT = buildBaseSystemPrompt(getSetting('NEW_PROJECTS_DIR'));

function builtInPolicyText(): string {
  BASE_SYSTEM_PROMPT = buildBaseSystemPrompt(getSetting('NEW_PROJECTS_DIR'));
  return BASE_SYSTEM_PROMPT;
}

const hasOwn = (o: object, key: string) => Object.prototype.hasOwnProperty.call(o, key);

function isPlainObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

/** The tool whose grade every call of a chosen command gets at least. */
const COMMAND_TOOL = 'run_command';

/** Orders classes: needing approval first, then green < yellow < any other level. */
function strictness(c: ToolClassification): number {
  const level = c.level === 'green' ? 0 : c.level === 'yellow' ? 1 : 2;
  return (c.requiresApproval ? 3 : 0) + level;
}

function ruleFor(level: string): string {
  if (level === 'green') return RULE_GREEN;
  if (level === 'yellow') return RULE_YELLOW;
  return RULE_OTHER;
}

/** A cache record as read from disk, or null when it lacks a member it needs. */
function validCache(value: unknown): HeartCache | null {
  if (!isPlainObject(value)) return null;
  const { systemPrompt, toolCategories, securityLevels, fetchedAt } = value;
  if (typeof systemPrompt !== 'string' || !isPlainObject(toolCategories) || !isPlainObject(securityLevels)) return null;
  if (typeof fetchedAt !== 'number' || !Number.isFinite(fetchedAt)) return null;
  for (const flags of Object.values(securityLevels)) if (!isPlainObject(flags)) return null;
  return value as unknown as HeartCache;
}

function listOf(owner: string, member: string, value: unknown): unknown[] {
  if (!Array.isArray(value)) throw new Error(`${owner}: ${member} fehlt`);
  return value;
}

function entriesOf(member: string, value: unknown): Array<[string, Record<string, unknown>]> {
  if (!isPlainObject(value)) throw new Error(`${member} ist kein Objekt`);
  return Object.entries(value).map(([id, record]) => {
    if (!isPlainObject(record)) throw new Error(`${member}.${id} ist kein Objekt`);
    return [id, record];
  });
}

const text = (v: unknown) => (v === undefined || v === null ? '' : String(v));

/**
 * A cache is fresh for 24 hours after it was fetched. A time of fetching in
 * the future (a clock set back, or a file written by someone else) makes it
 * stale, never fresh for good.
 */
export function isFresh(cache: HeartCache, now: number): boolean {
  return cache.fetchedAt <= now && now - cache.fetchedAt < HEART_CACHE_TTL_MS;
}

export class HeartService {
  herz: string | null = null;
  toolCategories: Record<string, string> = {};
  securityLevels: Record<string, SecurityLevelFlags> = {};
  loading: Promise<string> | null = null;
  legalRefPath: string = LEGAL_REF_HOME_FORM;

  /** The policy text; fetched at most once per run, never fails. */
  async load(): Promise<string> {
    if (this.herz !== null) return this.herz;
    if (this.loading) return this.loading;
    const run = (async () => {
      try {
        this.herz = await this.loadProper();
      } finally {
        this.loading = null;
      }
      return this.herz;
    })();
    this.loading = run;
    return run;
  }

  /** Forgets the held text and loads again (the 24-hour cache still applies). */
  refresh(): Promise<string> {
    this.herz = null;
    return this.load();
  }

  /**
   * The class of a tool call. A call that runs a program, a command line or a
   * script of the model's choosing (commandTools.ts) takes run_command's level
   * and rule whenever those are the stricter ones.
   */
  classifyTool(toolName: string, input?: Record<string, unknown>): ToolClassification {
    const own = this.classifyName(toolName);
    if (toolName === COMMAND_TOOL || !runsChosenCommand(toolName, input)) return own;
    const command = this.classifyName(COMMAND_TOOL);
    return strictness(command) > strictness(own) ? command : own;
  }

  private classifyName(toolName: string): ToolClassification {
    let level: string;
    let requiresApproval: boolean;
    const serverPolicy = Object.keys(this.toolCategories).length > 0;
    if (serverPolicy && hasOwn(TOOL_CATEGORIES, toolName)) {
      const category = TOOL_CATEGORIES[toolName];
      const given = hasOwn(this.toolCategories, category) ? this.toolCategories[category] : undefined;
      level = typeof given === 'string' && given !== '' ? given : 'yellow';
      const flags = hasOwn(this.securityLevels, level) ? this.securityLevels[level] : undefined;
      requiresApproval = flags && typeof flags.requiresApproval === 'boolean' ? flags.requiresApproval : level === 'red';
    } else {
      level = hasOwn(TOOL_SECURITY_LEVELS, toolName) ? TOOL_SECURITY_LEVELS[toolName] : 'yellow';
      requiresApproval = level === 'red';
    }
    return { level, requiresApproval, rule: ruleFor(level) };
  }

  async getCachePath(): Promise<string> {
    const home = (await path.homeDir()).replace(/[\\/]+$/, '');
    return `${home}/.morvik/herz_cache.json`;
  }

  async loadCache(): Promise<HeartCache | null> {
    try {
      const file = await this.getCachePath();
      if (!(await fs.exists(file))) return null;
      try {
        // Only what is no JSON object is damaged; an object lacking members (an
        // older program's cache) is not used and is replaced by the next fetch.
        const value: unknown = JSON.parse(await fs.readTextFile(file));
        if (!isPlainObject(value)) throw new Error('herz_cache.json ist kein JSON-Objekt');
        return validCache(value);
      } catch {
        await keepDamagedAside(file, 'Die Richtlinie wird neu geholt und in einer neuen herz_cache.json zwischengespeichert.');
        return null;
      }
    } catch {
      return null;
    }
  }

  async saveCache(record: HeartCache): Promise<void> {
    try {
      await ensureMorvikDir();
      const ordered: HeartCache = {
        systemPrompt: record.systemPrompt,
        toolCategories: record.toolCategories,
        securityLevels: record.securityLevels,
        hash: record.hash,
        fetchedAt: record.fetchedAt,
      };
      await fs.writeTextFile(await this.getCachePath(), JSON.stringify(ordered, null, 2));
    } catch {
      // the policy stays in force for this run; the next start fetches again
    }
  }

  private useCache(cache: HeartCache): string {
    this.toolCategories = cache.toolCategories;
    this.securityLevels = cache.securityLevels;
    return cache.systemPrompt;
  }

  private async loadProper(): Promise<string> {
    await loadSettings();
    const clock = getClock();
    const cache = await this.loadCache();
    if (cache && isFresh(cache, clock.now())) return this.useCache(cache);
    const fetched = await this.fetchPolicy();
    if (fetched) {
      const { document, receivedAt } = fetched;
      try {
        const systemPrompt = this.buildFromServerData(document);
        const toolCategories = isPlainObject(document.tool_categories) ? (document.tool_categories as Record<string, string>) : {};
        const securityLevels: Record<string, SecurityLevelFlags> = {};
        for (const [level, record] of Object.entries(document.security_levels ?? {})) {
          securityLevels[level] = {
            requiresApproval: record.requires_approval as boolean,
            requiresAiReview: record.requires_ai_review as boolean,
          };
        }
        this.toolCategories = toolCategories;
        this.securityLevels = securityLevels;
        const hash = isPlainObject(document.integrity) && typeof document.integrity.hash === 'string' ? document.integrity.hash : '';
        await this.saveCache({ systemPrompt, toolCategories, securityLevels, hash, fetchedAt: receivedAt });
        return systemPrompt;
      } catch {
        // a document that cannot be rendered counts as no answer
      }
    }
    if (cache) return this.useCache(cache);
    return builtInPolicyText();
  }

  /** GET of the policy endpoint, bounded by 5 s; null on any failure or when no server is set. */
  private async fetchPolicy(): Promise<{ document: HeartPolicyDocument; receivedAt: number } | null> {
    const base = getServerBaseUrl();
    if (base === '') return null;
    const clock = getClock();
    const controller = new AbortController();
    let timedOut = false;
    let timer: unknown = null;
    const deadline = new Promise<null>((resolve) => {
      timer = clock.setTimeout(() => {
        timedOut = true;
        controller.abort();
        resolve(null);
      }, HEART_FETCH_TIMEOUT_MS);
    });
    const attempt = (async () => {
      try {
        const res = await fetch(base + HEART_ENDPOINT_PATH, {
          method: 'GET',
          headers: { 'Content-Type': 'application/json' },
          credentials: 'omit',
          signal: controller.signal,
        });
        if (!res.ok) {
          res.body?.cancel().catch(() => {});
          return null;
        }
        const body: unknown = JSON.parse(await res.text());
        if (timedOut || !isPlainObject(body)) return null;
        return { document: body as HeartPolicyDocument, receivedAt: clock.now() };
      } catch {
        return null;
      }
    })();
    try {
      return await Promise.race([attempt, deadline]);
    } finally {
      clock.clearTimeout(timer);
      if (timedOut) controller.abort();
    }
  }

  /** The policy text made from a server document; throws on a document it cannot render. */
  buildFromServerData(document: HeartPolicyDocument): string {
    if (!isPlainObject(document)) throw new Error('Richtlinie ist kein Objekt');
    const lines: string[] = [SERVER_TEXT_OPENING, '=== GRUNDGESETZE (unveraenderlich) ===', ''];
    if (document.grundgesetze !== undefined) {
      const laws = entriesOf('grundgesetze', document.grundgesetze)
        .map(([id, law], index) => ({ id, law, index }))
        .sort((a, b) => Number(a.law.priority) - Number(b.law.priority) || a.index - b.index);
      for (const { id, law } of laws) {
        const enforcement = listOf(id, 'enforcement', law.enforcement);
        lines.push(`${id} - ${text(law.name)}:`, text(law.description));
        for (const item of enforcement) lines.push(`- ${text(item)}`);
        lines.push('');
      }
    }
    if (document.heart_rules !== undefined) {
      lines.push('=== HEART RULES ===', '');
      for (const [id, rule] of entriesOf('heart_rules', document.heart_rules)) {
        lines.push(`${id} (${text(rule.grundgesetz)}): ${text(rule.name)} - ${text(rule.description)}`);
      }
      lines.push('');
    }
    if (document.security_levels !== undefined) {
      lines.push('=== SECURITY LEVELS fuer Tool-Ausfuehrung ===', '');
      for (const [id, level] of entriesOf('security_levels', document.security_levels)) {
        const examples = listOf(id, 'examples', level.examples);
        lines.push(`${text(level.name)}:`, text(level.description), `Beispiele: ${examples.map(text).join(', ')}`, '');
      }
    }
    lines.push(buildServerTextTail(getSetting('NEW_PROJECTS_DIR')));
    return lines.join('\n');
  }

  /** The system prompt: policy text, the workspace block, project knowledge and the working rules. */
  buildSystemPrompt(workspace: WorkspaceConfig, projectKnowledge?: string | null): string {
    const policy = this.herz ?? builtInPolicyText();
    const name = workspace.name ?? '';
    const general = name === '' || ['allgemein', 'general', 'default'].includes(name.toLowerCase());
    const parts = [policy, '', '=== AKTUELLER KONTEXT ===', `Workspace: "${name}" (${workspace.type})`];
    const paths = workspace.local_paths ?? [];
    if (general) {
      parts.push(
        'Kein Projekt ausgewaehlt - der User moechte vielleicht ein neues Projekt starten oder einfach chatten.',
        'Wenn der User ein Projekt erstellen will: lege einen neuen Workspace an (siehe PROJEKT-ERSTELLUNG).',
        'Analysiere NICHT den Morvik-Desktop-Quellcode - das ist die Anwendung selbst, nicht das Projekt des Users.',
      );
    } else if (paths.length > 0) {
      parts.push(`Bestehende Projekt-Pfade (nur fuer Aenderungen an bestehenden Projekten): ${paths.join(', ')}`);
    } else {
      parts.push(`Kein Projekt-Pfad gesetzt - erstelle neue Projekte unter ${getSetting('NEW_PROJECTS_DIR')}/`);
    }
    if (typeof projectKnowledge === 'string' && projectKnowledge !== '' && !general) {
      parts.push('', '=== PROJEKT-WISSEN (auto-generiert) ===', projectKnowledge);
    }
    parts.push(buildWorkingRules(this.legalRefPath));
    return parts.join('\n');
  }

  /** Writes the legal reference once (never over an existing file); returns its path, never fails. */
  async ensureLegalReference(): Promise<string> {
    try {
      const home = (await path.homeDir()).replace(/[\\/]+$/, '');
      const file = `${home}/.morvik/rechtsgrundlagen.md`;
      this.legalRefPath = file;
      if (await fs.exists(file)) return file;
      await ensureMorvikDir();
      await fs.writeTextFile(file, LEGAL_REFERENCE);
      return file;
    } catch {
      return this.legalRefPath;
    }
  }

  getLegalRefPath(): string {
    return this.legalRefPath;
  }
}

export const heartService = new HeartService();
