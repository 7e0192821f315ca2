// The test registry: test scripts of passing builds, kept so that later builds
// with a similar technology stack can be pointed to them. An index
// (index.json) and one script file per entry in ~/.morvik/test-registry.
// Every operation reads the index afresh; saves run one after another, so two
// overlapping saves both land. An index that exists but cannot be read is
// never overwritten: saves are refused until it is mended.
import { getClock, isoUtc } from '../../base/clock';
import { invoke, path } from '../../platform';
import { getSetting } from '../../platform/settings';
import { reportDamagedFile } from '../../services/damagedFiles';
import { debugLog, isMissingFileError } from '../../services/logger';

export interface TestRegistryEntry {
  /** "test-", the creation time in base 36, "-", four random base-36 characters. */
  id: string;
  name: string;
  description: string;
  /** "unit", "integration" or "browser" (free text). */
  category: string;
  tech_stack: string[];
  /** "template" by default; "universal" fits every type. */
  test_type: string;
  script: string;
  /** "jest" or "playwright". */
  framework: string;
  created_at: string;
  updated_at: string;
  usage_count: number;
  /** Percent, 0 to 100. */
  success_rate: number;
  tags: string[];
  author: string;
  shared: boolean;
  /** Keys written by others (server_id, ...) are kept as they are. */
  [key: string]: unknown;
}

export interface NewTestOptions {
  category?: string;
  techStack?: string[];
  testType?: string;
  framework?: string;
  tags?: string[];
}

export const NO_HOME_ERROR = 'Home-Ordner unbekannt und FALLBACK_HOME_DIR nicht gesetzt';
const LOG_CATEGORY = 'test-registry';
const ID_CHARS = '0123456789abcdefghijklmnopqrstuvwxyz';
/** Ids become file names: only these characters are let through. */
const SAFE_ID = /^[A-Za-z0-9_-]+$/;

type IndexRead = { entries: TestRegistryEntry[]; damaged: false } | { entries: []; damaged: true; why: string };

const errorText = (err: unknown): string => (err instanceof Error ? err.message : String(err));

function randomBase36(length: number): string {
  let out = '';
  for (let i = 0; i < length; i++) out += ID_CHARS[Math.floor(Math.random() * ID_CHARS.length)];
  return out;
}

export class TestRegistry {
  private folder: string | null = null;
  private saving: Promise<unknown> = Promise.resolve();

  /** ~/.morvik/test-registry with "/" separators; FALLBACK_HOME_DIR when the platform cannot tell the home folder. */
  async getRegistryPath(): Promise<string> {
    if (this.folder !== null) return this.folder;
    let home = '';
    try {
      home = String((await path.homeDir()) ?? '');
    } catch {
      // the setting below
    }
    if (home.trim() === '') home = getSetting('FALLBACK_HOME_DIR');
    // Without either the folder would land at the file system's root.
    if (home.trim() === '') throw new Error(NO_HOME_ERROR);
    this.folder = `${home.replace(/[\\/]+$/, '')}/.morvik/test-registry`.replace(/\\/g, '/');
    return this.folder;
  }

  private async indexPath(): Promise<string> {
    return `${await this.getRegistryPath()}/index.json`;
  }

  private async readIndex(): Promise<IndexRead> {
    const file = await this.indexPath();
    let text: string;
    try {
      text = await invoke('read_file_content', { path: file });
    } catch (err) {
      if (isMissingFileError(err)) return { entries: [], damaged: false };
      return { entries: [], damaged: true, why: errorText(err) };
    }
    try {
      const parsed: unknown = JSON.parse(text);
      if (Array.isArray(parsed)) return { entries: parsed as TestRegistryEntry[], damaged: false };
      return { entries: [], damaged: true, why: 'keine Liste' };
    } catch (err) {
      return { entries: [], damaged: true, why: errorText(err) };
    }
  }

  /** The stored entries in index order; none when the index is missing or cannot be read. */
  async getLocalTests(): Promise<TestRegistryEntry[]> {
    return (await this.readIndex()).entries;
  }

  /**
   * Puts the entry into the index (in place of one with its id, with a new
   * `updated_at`; else at the end) and writes its script. Rejects with the
   * back end's text when a write fails, and without writing anything when the
   * id cannot be a file name or the index is damaged.
   */
  saveTest(entry: TestRegistryEntry): Promise<void> {
    const run = this.saving.then(() => this.saveNow(entry));
    this.saving = run.catch(() => undefined);
    return run;
  }

  private async saveNow(entry: TestRegistryEntry): Promise<void> {
    if (typeof entry.id !== 'string' || !SAFE_ID.test(entry.id)) throw new Error(`Ungueltige Test-ID: ${String(entry.id)}`);
    const folder = await this.getRegistryPath();
    const indexFile = `${folder}/index.json`;
    const index = await this.readIndex();
    if (index.damaged) {
      reportDamagedFile({
        file: indexFile,
        keptAt: indexFile,
        meanwhile: `Neue Tests werden nicht gespeichert, bis die Datei repariert ist (${index.why}).`,
      });
      throw new Error(`Test-Registry ${indexFile} ist beschaedigt`);
    }
    const entries = index.entries;
    const at = entries.findIndex((e) => e !== null && typeof e === 'object' && e.id === entry.id);
    if (at >= 0) entries[at] = { ...entry, updated_at: isoUtc(getClock().now()) };
    else entries.push(entry);
    await invoke('write_file_content', { path: indexFile, content: JSON.stringify(entries, null, 2) });
    const ext = entry.framework === 'playwright' ? '.spec.ts' : '.test.ts';
    await invoke('write_file_content', { path: `${folder}/scripts/${entry.id}${ext}`, content: String(entry.script ?? '') });
    debugLog.info(LOG_CATEGORY, `Test gespeichert: ${entry.name} (${entry.id})`);
  }

  /**
   * Entries with a technology that contains, or is contained in, a given one
   * (without regard to case), of the asked type or "universal"; "universal"
   * first, then by usage times success rate, ties in index order.
   */
  async findMatchingTests(technologies: readonly string[], testType?: string | null): Promise<TestRegistryEntry[]> {
    const wanted = technologies.filter((t): t is string => typeof t === 'string').map((t) => t.toLowerCase());
    const fits = (e: TestRegistryEntry): boolean => {
      const own = Array.isArray(e.tech_stack) ? e.tech_stack.filter((t): t is string => typeof t === 'string') : [];
      const techMatch = own.some((t) => {
        const mine = t.toLowerCase();
        return wanted.some((w) => mine.includes(w) || w.includes(mine));
      });
      return techMatch && (!testType || e.test_type === testType || e.test_type === 'universal');
    };
    const score = (e: TestRegistryEntry): number => (Number(e.usage_count) || 0) * (Number(e.success_rate) || 0);
    return (await this.getLocalTests())
      .filter((e) => e !== null && typeof e === 'object' && fits(e))
      .sort((a, b) => {
        const ua = a.test_type === 'universal' ? 0 : 1;
        const ub = b.test_type === 'universal' ? 0 : 1;
        return ua !== ub ? ua - ub : score(b) - score(a);
      });
  }

  /** A new entry for a script (not saved). */
  createTestFromOutput(name: string, script: string, options: NewTestOptions = {}): TestRegistryEntry {
    const nowMs = getClock().now();
    const at = isoUtc(nowMs);
    return {
      id: `test-${nowMs.toString(36)}-${randomBase36(4)}`,
      name,
      description: `Auto-generierter Test: ${name}`,
      category: options.category || 'unit',
      tech_stack: options.techStack ?? [],
      test_type: options.testType || 'template',
      script,
      framework: options.framework || 'jest',
      created_at: at,
      updated_at: at,
      usage_count: 1,
      success_rate: 100,
      tags: options.tags ?? [],
      author: 'morvik-local',
      shared: false,
    };
  }
}

export const testRegistry = new TestRegistry();
