// file_watch: remembers a folder's files in the window's session storage and
// reports what was added, changed in size or removed since the last check.
// The pattern is stored and shown; it does not filter the files.
import { invoke } from '../../platform';
import { germanDateTime } from '../../base/germanFormat';
import { getClock } from '../../base/clock';
import { inputText, type ToolArm } from './armTypes';
import { slashed } from './localLines';

export const WATCH_KEY_PREFIX = 'filewatcher_';

export interface WatchedFile {
  name: string;
  size: number;
  path: string;
}

export interface WatchRecord {
  started: number;
  pattern: string;
  files: WatchedFile[];
}

async function folderFiles(path: string): Promise<WatchedFile[]> {
  const entries = await invoke('read_directory', { path });
  return entries.filter((e) => !e.is_dir).map((e) => ({ name: e.name, size: e.size, path: e.path }));
}

function readRecord(key: string): WatchRecord | null {
  const raw = sessionStorage.getItem(key);
  if (raw === null) return null;
  try {
    return JSON.parse(raw) as WatchRecord;
  } catch {
    return null;
  }
}

const store = (key: string, record: WatchRecord) => sessionStorage.setItem(key, JSON.stringify(record));

export const fileWatch: ToolArm = async (input) => {
  const path = slashed(inputText(input, 'path'));
  if (!path) throw new Error('path is required');
  const action = inputText(input, 'action');
  const pattern = inputText(input, 'pattern') || '*';
  const key = WATCH_KEY_PREFIX + path;

  switch (action) {
    case 'start': {
      const files = await folderFiles(path);
      store(key, { started: getClock().now(), pattern, files });
      return [
        `File Watcher gestartet fuer: ${path}`,
        `Pattern: ${pattern}`,
        `${files.length} Dateien ueberwacht.`,
        'Nutze file_watch mit action "check" um Aenderungen abzufragen.',
      ].join('\n');
    }
    case 'stop':
      sessionStorage.removeItem(key);
      return `File Watcher gestoppt fuer: ${path}`;
    case 'status': {
      const record = readRecord(key);
      if (!record) return `Kein File Watcher aktiv fuer: ${path}`;
      return [
        `File Watcher aktiv seit: ${germanDateTime(record.started)}`,
        `Pattern: ${record.pattern}`,
        `Ueberwachte Dateien: ${record.files.length}`,
      ].join('\n');
    }
    case 'check': {
      const record = readRecord(key);
      if (!record) return 'Kein File Watcher aktiv. Starte zuerst mit action "start".';
      const now = await folderFiles(path);
      const before = new Map(record.files.map((f) => [f.name, f]));
      const present = new Set(now.map((f) => f.name));
      const added = now.filter((f) => !before.has(f.name)).map((f) => f.name);
      const changed = now.filter((f) => before.has(f.name) && before.get(f.name)!.size !== f.size).map((f) => f.name);
      const deleted = record.files.filter((f) => !present.has(f.name)).map((f) => f.name);
      store(key, { ...record, files: now });
      if (added.length + changed.length + deleted.length === 0) return 'Keine Aenderungen seit letztem Check.';
      const out = ['Aenderungen erkannt:'];
      if (added.length > 0) out.push(`NEU (${added.length}): ${added.join(', ')}`);
      if (changed.length > 0) out.push(`GEAENDERT (${changed.length}): ${changed.join(', ')}`);
      if (deleted.length > 0) out.push(`GELOESCHT (${deleted.length}): ${deleted.join(', ')}`);
      return out.join('\n');
    }
    default:
      throw new Error(`Unbekannte File Watch Action: ${action}`);
  }
};
