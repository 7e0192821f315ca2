// Takes, stores, loads and restores snapshots. Each snapshot is kept as compact
// JSON in ~/.morvik/snapshots/<project key>/<id>.json, so that it survives a
// restart; the program never deletes these files. All file access goes through
// the back-end commands read_file_content, write_file_content (which creates
// missing folders) and read_directory.
import { getClock } from '../base/clock';
import { debugLog } from '../services/logger';
import { keepDamagedAside, reportDamagedFile } from '../services/damagedFiles';
import { invoke, path } from '../platform';
import { getSetting } from '../platform/settings';
import { useEditorStore } from '../services/panels/editorStore';
import { useSnapshotStore, type Snapshot, type SnapshotFile } from './snapshotStore';

const ID_CHARS = '0123456789abcdefghijklmnopqrstuvwxyz';

/** Four random characters from 0-9 and a-z. */
export function randomBase36(length = 4): string {
  let out = '';
  for (let i = 0; i < length; i++) out += ID_CHARS[Math.floor(Math.random() * ID_CHARS.length)];
  return out;
}

/** The path with every backslash turned into a slash. */
export const toSlashes = (p: string): string => p.replace(/\\/g, '/');

/** The project's folder name: every character other than A-Z, a-z and 0-9 becomes one underscore. */
export function projectKey(projectPath: string): string {
  return toSlashes(projectPath).replace(/[^A-Za-z0-9]/gu, '_');
}

/** The snapshot as stored: compact JSON, keys in a fixed order, agentRole only when set. */
export function snapshotJson(s: Snapshot): string {
  const files = (Array.isArray(s.files) ? s.files : []).map((f) =>
    f.empty === true && f.content === ''
      ? { path: f.path, content: f.content, timestamp: f.timestamp, empty: true }
      : { path: f.path, content: f.content, timestamp: f.timestamp },
  );
  const ordered: Record<string, unknown> = { id: s.id, label: s.label, timestamp: s.timestamp, files };
  if (s.agentRole !== undefined) ordered.agentRole = s.agentRole;
  ordered.projectPath = s.projectPath;
  return JSON.stringify(ordered);
}

/** What a restore wrote back, what failed, and what was not there at snapshot time. */
export interface RestoreReport {
  snapshot: Snapshot;
  /** Number of files the snapshot holds. */
  total: number;
  restored: string[];
  failed: Array<{ path: string; error: string }>;
  /** Files that could not be read when the snapshot was taken (they did not exist yet). */
  absent: string[];
}

/** The lines naming the files a restore did not put back. */
export function unrestoredLines(report: RestoreReport): string[] {
  const lines: string[] = [];
  if (report.failed.length > 0) lines.push('Nicht wiederhergestellt:', ...report.failed.map((f) => `- ${f.path}: ${f.error}`));
  if (report.absent.length > 0) lines.push('Beim Snapshot nicht vorhanden (unveraendert):', ...report.absent.map((p) => `- ${p}`));
  return lines;
}

const errorText = (err: unknown): string => (err instanceof Error ? err.message : String(err));

export class SnapshotService {
  private basePath: string | null = null;

  /** ~/.morvik/snapshots with "/" separators; FALLBACK_HOME_DIR when the home folder is unknown. */
  async getBasePath(): Promise<string> {
    if (this.basePath !== null) return this.basePath;
    let home: string;
    try {
      home = await path.homeDir();
    } catch {
      home = getSetting('FALLBACK_HOME_DIR');
    }
    if (!home) throw new Error('Home-Ordner unbekannt und FALLBACK_HOME_DIR nicht gesetzt');
    this.basePath = toSlashes(`${home}/.morvik/snapshots`);
    return this.basePath;
  }

  private async projectFolder(projectPath: string): Promise<string> {
    return `${await this.getBasePath()}/${projectKey(projectPath)}`;
  }

  async createSnapshot(projectPath: string, files: string[], label: string, agentRole?: string): Promise<string> {
    const clock = getClock();
    const recorded: SnapshotFile[] = [];
    for (const file of files) {
      let content = '';
      let read = false;
      try {
        content = await invoke('read_file_content', { path: file });
        read = true;
      } catch {
        // a file that does not exist yet: nothing to put back
      }
      recorded.push({ path: file, content, timestamp: clock.now(), ...(read && content === '' ? { empty: true as const } : {}) });
    }
    const now = clock.now();
    const snapshot: Snapshot = {
      id: `snap-${now}-${randomBase36()}`,
      label,
      timestamp: now,
      files: recorded,
      ...(agentRole !== undefined ? { agentRole } : {}),
      projectPath: toSlashes(projectPath),
    };
    useSnapshotStore.getState().addSnapshot(snapshot);
    await this.persistSnapshot(snapshot);
    debugLog.info('snapshot', `Snapshot erstellt: ${label} (${recorded.length} Dateien)`);
    return snapshot.id;
  }

  /** Writes the snapshot's file; a failure leaves it in memory only, without a word. */
  async persistSnapshot(snapshot: Snapshot): Promise<void> {
    try {
      const folder = await this.projectFolder(snapshot.projectPath);
      await invoke('write_file_content', { path: `${folder}/${snapshot.id}.json`, content: snapshotJson(snapshot) });
    } catch {
      // memory only
    }
  }

  /** Adds the stored snapshots of a project that the store does not hold yet. */
  async loadSnapshots(projectPath: string): Promise<void> {
    try {
      const folder = await this.projectFolder(toSlashes(projectPath));
      let names: string[];
      try {
        const entries = await invoke('read_directory', { path: folder });
        // a folder standing where a snapshot file belongs is damage too
        names = entries.filter((e) => !e.is_dir || e.name.endsWith('.json')).map((e) => e.name);
      } catch {
        names = []; // no folder yet
      }
      for (const name of names) {
        if (!name.endsWith('.json')) continue;
        const file = `${folder}/${name}`;
        let parsed: Snapshot | null = null;
        try {
          parsed = JSON.parse(await invoke('read_file_content', { path: file })) as Snapshot;
        } catch {
          parsed = null;
        }
        if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) {
          if ((await keepDamagedAside(file, 'Dieser Snapshot fehlt in der Liste.')) === null)
            reportDamagedFile({ file, keptAt: file, meanwhile: 'Dieser Snapshot fehlt in der Liste, bis die Datei repariert ist.' });
          continue;
        }
        const store = useSnapshotStore.getState();
        if (store.snapshots.some((s) => s.id === parsed.id)) continue;
        store.addSnapshot(parsed);
      }
    } catch {
      // ends silently
    }
  }

  /** False when the id is not in memory; what was written back is told by restore. */
  async restoreSnapshot(id: string): Promise<boolean> {
    return (await this.restore(id)) !== null;
  }

  /**
   * Writes back every file the snapshot holds earlier content of (an empty
   * file too); null when the id is not in memory. Files that did not exist at
   * snapshot time are left alone.
   */
  async restore(id: string): Promise<RestoreReport | null> {
    const snapshot = useSnapshotStore.getState().snapshots.find((s) => s.id === id);
    if (!snapshot) return null;
    const files = Array.isArray(snapshot.files) ? snapshot.files : [];
    const report: RestoreReport = { snapshot, total: files.length, restored: [], failed: [], absent: [] };
    for (const file of files) {
      const content = typeof file?.content === 'string' ? file.content : '';
      if (content === '' && file?.empty !== true) {
        report.absent.push(String(file?.path ?? ''));
        continue;
      }
      try {
        await invoke('write_file_content', { path: file.path, content });
        useEditorStore.getState().noteWrittenOnDisk(file.path, content);
        report.restored.push(file.path);
      } catch (err) {
        debugLog.error('snapshot', `Rollback fehlgeschlagen fuer ${file.path}: ${errorText(err)}`);
        report.failed.push({ path: file.path, error: errorText(err) });
      }
    }
    debugLog.info('snapshot', `Rollback durchgefuehrt: ${snapshot.label} (${report.restored.length}/${files.length} Dateien)`);
    return report;
  }
}

export const snapshotService = new SnapshotService();
