// The capability registry: one file per tested project under CAPABILITIES_DIR
// with what the app tests learned about it (type, start command, windows,
// port, test history).
import { getClock, isoUtc } from '../../base/clock';
import { invoke } from '../../platform';
import { getSetting } from '../../platform/settings';

export interface ProjectCapabilities {
  project_path: string;
  app_type: string;
  discovered_at: string;
  last_updated: string;
  entry_points: string[];
  start_command: string | null;
  test_commands: string[];
  health_endpoints: string[];
  ui_windows: string[];
  port: number | null;
  startup_time_ms: number;
  last_test_at: string | null;
  last_test_passed: boolean | null;
  test_count: number;
  test_success_count: number;
  /** test_success_count / test_count, between 0 and 1. */
  test_success_rate: number;
  last_screenshot_path: string | null;
  last_test_output: string | null;
  known_issues: string[];
}

/** The longest test summary kept in a record. */
export const MAX_TEST_OUTPUT_CHARS = 2_000;
const FILE_NAME_CHARS = 60;

/**
 * The record's file name: the path lower-cased, every character but a-z and
 * 0-9 turned into "_", runs of "_" made one, the last 60 characters, ".json".
 * Paths that differ only in other characters, or only before their last 60
 * characters, share one file.
 */
export function capabilitiesFileName(projectPath: string): string {
  const key = projectPath.toLowerCase().replace(/[^a-z0-9]/g, '_').replace(/_+/g, '_');
  return `${key.slice(-FILE_NAME_CHARS)}.json`;
}

const now = (): string => isoUtc(getClock().now());

const isPlainObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

export class CapabilitiesStore {
  /** The record's file: CAPABILITIES_DIR and its file name. */
  filePath(projectPath: string): string {
    return `${getSetting('CAPABILITIES_DIR')}/${capabilitiesFileName(projectPath)}`;
  }

  /** The stored record, or null when the file is missing, unreadable or not a JSON object. */
  async load(projectPath: string): Promise<ProjectCapabilities | null> {
    try {
      const parsed: unknown = JSON.parse(await invoke('read_file_content', { path: this.filePath(projectPath) }));
      return isPlainObject(parsed) ? (parsed as unknown as ProjectCapabilities) : null;
    } catch {
      return null;
    }
  }

  /** Stamps `last_updated` and writes the record; a failed write is only logged. */
  async save(record: ProjectCapabilities): Promise<void> {
    record.last_updated = now();
    try {
      await invoke('write_file_content', { path: this.filePath(record.project_path), content: JSON.stringify(record, null, 2) });
    } catch (err) {
      console.error('[CapabilitiesStore] Speichern fehlgeschlagen:', err);
    }
  }

  /**
   * Lays `changes` over the stored record (or a new one), saves and answers it.
   * Keys the changes do not name stay as stored; the success rate follows the counts.
   */
  async update(projectPath: string, changes: Partial<ProjectCapabilities>): Promise<ProjectCapabilities> {
    const record = (await this.load(projectPath)) ?? this.createDefault(projectPath);
    Object.assign(record, changes);
    record.project_path = projectPath;
    record.last_updated = now();
    if (record.test_count > 0) record.test_success_rate = record.test_success_count / record.test_count;
    await this.save(record);
    return record;
  }

  /** Counts one test run of the project and keeps its verdict, summary and screenshot. */
  async recordTestResult(projectPath: string, passed: boolean, output?: string | null, screenshotPath?: string | null): Promise<void> {
    const record = (await this.load(projectPath)) ?? this.createDefault(projectPath);
    record.test_count = (record.test_count ?? 0) + 1;
    if (passed) record.test_success_count = (record.test_success_count ?? 0) + 1;
    record.last_test_at = now();
    record.last_test_passed = passed;
    record.test_success_rate = (record.test_success_count ?? 0) / record.test_count;
    if (output) record.last_test_output = output.slice(0, MAX_TEST_OUTPUT_CHARS);
    if (screenshotPath) record.last_screenshot_path = screenshotPath;
    await this.save(record);
  }

  /** A new record with the defaults (not saved). */
  createDefault(projectPath: string): ProjectCapabilities {
    const at = now();
    return {
      project_path: projectPath,
      app_type: 'unknown',
      discovered_at: at,
      last_updated: at,
      entry_points: [],
      start_command: null,
      test_commands: [],
      health_endpoints: [],
      ui_windows: [],
      port: null,
      startup_time_ms: 3000,
      last_test_at: null,
      last_test_passed: null,
      test_count: 0,
      test_success_count: 0,
      test_success_rate: 0,
      last_screenshot_path: null,
      last_test_output: null,
      known_issues: [],
    };
  }
}

export const capabilitiesStore = new CapabilitiesStore();
