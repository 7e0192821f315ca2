// snapshot_create, snapshot_restore and snapshot_list: the file snapshots of a
// project, taken, put back and listed through the snapshot service.
import { invoke } from '../../platform';
import { CHANGED_FILES_LINE } from '../../platform/commandLines';
import { germanDateTime } from '../../base/germanFormat';
import { requestFileRefresh } from '../../services/panels/fileRefresh';
import { refuseProgramFiles } from '../programFiles';
import { snapshotService, unrestoredLines } from '../snapshotService';
import { useSnapshotStore } from '../snapshotStore';
import { inputText, type ToolArm } from './armTypes';
import { runLine, slashed } from './localLines';

export const DEFAULT_LABEL = 'Manueller Snapshot';
export const CHANGED_FILES_TIMEOUT_MS = 10_000;
export const LISTED_FILES = 10;

/** The files changed since the last commit, else the folder's visible files. */
async function defaultFiles(path: string): Promise<string[]> {
  const out = await runLine(CHANGED_FILES_LINE, path, CHANGED_FILES_TIMEOUT_MS);
  const changed = out.stdout
    .split(/\r?\n/)
    .filter((l) => l.trim() !== '')
    .map((l) => `${path}/${l}`);
  if (changed.length > 0) return changed;
  const entries = await invoke('read_directory', { path });
  return entries.filter((e) => !e.is_dir && !e.name.startsWith('.')).map((e) => slashed(e.path));
}

export const snapshotCreate: ToolArm = async (input) => {
  const path = slashed(inputText(input, 'path'));
  if (!path) throw new Error('path is required');
  const label = inputText(input, 'label') || DEFAULT_LABEL;
  const given = inputText(input, 'files');
  const files =
    given.trim() === '.' || given.trim() === ''
      ? await defaultFiles(path)
      : given
          .split(',')
          .map((f) => f.trim())
          .filter((f) => f !== '');
  const id = await snapshotService.createSnapshot(path, files, label);
  const out = [`Snapshot erstellt: ${id}`, `Label: ${label}`, `Dateien: ${files.length}`, ...files.slice(0, LISTED_FILES)];
  if (files.length > LISTED_FILES) out.push(`... und ${files.length - LISTED_FILES} weitere`);
  return out.join('\n');
};

export const snapshotRestore: ToolArm = async (input) => {
  const id = inputText(input, 'snapshot_id');
  if (!id) throw new Error('snapshot_id is required');
  // A snapshot file is plain JSON that a tool can write: its paths are judged like a write's.
  const snapshot = useSnapshotStore.getState().snapshots.find((s) => s.id === id);
  await refuseProgramFiles((Array.isArray(snapshot?.files) ? snapshot.files : []).map((f) => String(f?.path ?? '')));
  const report = await snapshotService.restore(id);
  if (!report) throw new Error(`Snapshot "${id}" nicht gefunden`);
  if (report.restored.length > 0) requestFileRefresh();
  const rest = unrestoredLines(report);
  if (report.restored.length === 0) throw new Error([`Snapshot "${id}": keine Datei wiederhergestellt`, ...rest].join('\n'));
  return [
    `Snapshot wiederhergestellt: ${id}`,
    `${report.restored.length}/${report.total} Dateien wurden auf den vorherigen Stand zurueckgesetzt.`,
    ...rest,
  ].join('\n');
};

export const snapshotList: ToolArm = async (input) => {
  const path = slashed(inputText(input, 'path'));
  if (!path) throw new Error('path is required');
  await snapshotService.loadSnapshots(path);
  const list = [...useSnapshotStore.getState().getSnapshotsForProject(path)].sort((a, b) => b.timestamp - a.timestamp);
  if (list.length === 0) return 'Keine Snapshots vorhanden fuer dieses Projekt.';
  const blocks = list.map((s, i) => {
    const lines = [
      `${i + 1}. ID: ${s.id}`,
      `   Label: ${s.label}`,
      `   Datum: ${germanDateTime(s.timestamp)}`,
      `   Dateien: ${Array.isArray(s.files) ? s.files.length : 0}`,
    ];
    if (s.agentRole) lines.push(`   Agent: ${s.agentRole}`);
    return lines.join('\n');
  });
  return `${list.length} Snapshots:\n\n${blocks.join('\n\n')}`;
};
