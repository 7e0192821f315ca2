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
  const files = (Array.isArray(s.files) ? s.files : []).map((f) => ({ path: f.path, content: f.content, timestamp: f.timestamp }));
  const ordered: Record<string, unknown> = { id: s.id, label: s.label, timestamp: s.timestamp, files };
  if (s.agentRole !== undefined) ordered.agentRole = s.agentRole;
  ordered.projectPath = s.projectPath;
  return JSON.stringify(ordered);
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
      try {
        content = await invoke('read_file_content', { path: file });
      } catch {
        // a file that does not exist yet: nothing to put back
      }
      recorded.push({ path: file, content, timestamp: clock.now() });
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

  /** Writes back every file with content; false when the id is not in memory. */
  async restoreSnapshot(id: string): Promise<boolean> {
    const snapshot = useSnapshotStore.getState().snapshots.find((s) => s.id === id);
    if (!snapshot) return false;
    const files = Array.isArray(snapshot.files) ? snapshot.files : [];
    let written = 0;
    for (const file of files) {
      if (!file.content) continue;
      try {
        await invoke('write_file_content', { path: file.path, content: file.content });
        useEditorStore.getState().noteWrittenOnDisk(file.path, file.content);
        written++;
      } catch (err) {
        debugLog.error('snapshot', `Rollback fehlgeschlagen fuer ${file.path}: ${errorText(err)}`);
      }
    }
    debugLog.info('snapshot', `Rollback durchgefuehrt: ${snapshot.label} (${written}/${files.length} Dateien)`);
    return true;
  }
}

export const snapshotService = new SnapshotService();
