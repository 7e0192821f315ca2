// code_search and code_rename: grep over a project's files on this machine,
// whatever the active project; a rename takes a snapshot before it writes.
import { invoke } from '../../platform';
import { grepLines } from '../../platform/commandLines';
import { requestFileRefresh } from '../../services/panels/fileRefresh';
import { useEditorStore } from '../../services/panels/editorStore';
import { refuseProgramFiles } from '../programFiles';
import { snapshotService } from '../snapshotService';
import { inputText, type ToolArm } from './armTypes';
import { runLine, slashed } from './localLines';

export const SEARCH_TIMEOUT_MS = 30_000;
export const RENAME_TIMEOUT_MS = 15_000;
export const MAX_SEARCH_LINES = 100;

const DEFINITION_WORDS = 'function|class|const|let|var|def|type|interface|enum';

/** The search pattern (extended regular expression) of a search type; q is used as given. */
export function searchPattern(type: string, q: string): string {
  switch (type) {
    case 'definition':
      return `(${DEFINITION_WORDS})\\s+${q}\\b`;
    case 'reference':
    case 'symbol':
      return `\\b${q}\\b`;
    case 'import':
      return `(import|from|require).*${q}`;
    case 'todo':
      return '(TODO|FIXME|HACK|XXX|BUG|OPTIMIZE).*';
    default:
      return q;
  }
}

const nonEmptyLines = (text: string): string[] => text.split(/\r?\n/).filter((l) => l.trim() !== '');

export const codeSearch: ToolArm = async (input) => {
  const path = slashed(inputText(input, 'path'));
  const query = inputText(input, 'query');
  if (!path || !query) throw new Error('path and query are required');
  const type = inputText(input, 'type') || 'regex';
  const line = grepLines.search(searchPattern(type, query), path, inputText(input, 'file_pattern'));
  const out = await runLine(line, null, SEARCH_TIMEOUT_MS);
  const hits = nonEmptyLines(out.stdout).slice(0, MAX_SEARCH_LINES);
  if (hits.length === 0) return `Keine Treffer fuer "${query}" (${type})`;
  return `${hits.length} Treffer (${type}):\n\n${hits.join('\n')}`;
};

const escapeRegExp = (text: string): string => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/** Every whole-word occurrence of `oldName` (taken literally) replaced by `newName` (taken literally). */
export function renameWord(text: string, oldName: string, newName: string): string {
  return text.replace(new RegExp(`\\b${escapeRegExp(oldName)}\\b`, 'g'), () => newName);
}

export const codeRename: ToolArm = async (input) => {
  const path = slashed(inputText(input, 'path'));
  const oldName = inputText(input, 'old_name');
  const newName = inputText(input, 'new_name');
  if (!path || !oldName || !newName) throw new Error('path, old_name, and new_name are required');
  const out = await runLine(grepLines.filesWithWord(oldName, path, inputText(input, 'file_pattern')), null, RENAME_TIMEOUT_MS);
  const files = nonEmptyLines(out.stdout);
  if (files.length === 0) return `Symbol "${oldName}" nicht gefunden in ${path}`;
  await refuseProgramFiles(files);

  await snapshotService.createSnapshot(path, files, `Vor Rename: ${oldName} → ${newName}`);
  let changed = 0;
  for (const file of files) {
    try {
      const text = await invoke('read_file_content', { path: file });
      const next = renameWord(text, oldName, newName);
      if (next === text) continue;
      await invoke('write_file_content', { path: file, content: next });
      useEditorStore.getState().noteWrittenOnDisk(file, next);
      changed++;
    } catch {
      // unreadable or unwritable: the count tells
    }
  }
  const report = [
    `Symbol umbenannt: "${oldName}" → "${newName}"`,
    `Dateien geaendert: ${changed}/${files.length}`,
    '',
    'Geaenderte Dateien:',
    ...files,
    '',
    '(Snapshot erstellt - Rollback moeglich)',
  ].join('\n');
  requestFileRefresh();
  return report;
};
