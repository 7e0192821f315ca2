// The search over the active project's files, opened and closed with
// Ctrl+Shift+F and closed with Escape; a modal dialog while it is open.
import { useEffect, useRef, useState } from 'react';
import { getClock } from '../../base/clock';
import { invoke } from '../../platform';
import { useEditorStore } from '../../services/panels/editorStore';
import { projectFolderOf } from '../../services/panels/projectFolder';
import { useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import { ALL_FILES_FILTER } from '../../platform/lines/hubViews';
import { useModalDialog } from '../dialog/modalDialog';
import { cutText, groupByFile, resultPath, searchProject, type SearchResult } from './projectSearch';

export const FOCUS_DELAY_MS = 100;

export function GlobalSearchOverlay() {
  const [open, setOpen] = useState(false);
  const [term, setTerm] = useState('');
  const [filter, setFilter] = useState('');
  const [results, setResults] = useState<SearchResult[]>([]);
  const [searching, setSearching] = useState(false);
  const folder = useWorkspaceStore((s) => projectFolderOf(s.activeWorkspace));
  const termField = useRef<HTMLInputElement>(null);
  const modal = useModalDialog({ onEscape: () => setOpen(false), initialFocus: '.global-search-input' });

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.ctrlKey && e.shiftKey && (e.key === 'F' || e.key === 'f')) {
        e.preventDefault();
        setOpen((o) => !o);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  useEffect(() => {
    if (!open) return undefined;
    const clock = getClock();
    const timer = clock.setTimeout(() => termField.current?.focus(), FOCUS_DELAY_MS);
    return () => clock.clearTimeout(timer);
  }, [open]);

  if (!open) return null;

  const search = async () => {
    if (!term.trim() || !folder || searching) return;
    setSearching(true);
    setResults(await searchProject(folder, term, filter.trim() || ALL_FILES_FILTER));
    setSearching(false);
  };

  const choose = async (r: SearchResult) => {
    if (!folder) return;
    const path = resultPath(folder, r.file);
    try {
      const content = await invoke('read_file_content', { path });
      useEditorStore.getState().openFile(path, content, false);
    } catch {
      // the file went away since the search
    }
  };

  const onKey = (e: React.KeyboardEvent) => {
    if (e.key === 'Enter') void search();
  };

  return (
    <div ref={modal} className="global-search-overlay">
      <div className="global-search-panel" role="dialog" aria-label="Projekt durchsuchen">
        <div className="global-search-header">
          <span>Projekt durchsuchen</span>
          <button type="button" className="global-search-close" onClick={() => setOpen(false)}>
            ✕
          </button>
        </div>
        <div className="global-search-inputs">
          <input
            ref={termField}
            className="global-search-input"
            placeholder="Suchbegriff..."
            value={term}
            onChange={(e) => setTerm(e.target.value)}
            onKeyDown={onKey}
          />
          <input
            className="global-search-filter"
            placeholder="Datei-Filter (z.B. *.tsx)"
            value={filter}
            onChange={(e) => setFilter(e.target.value)}
            onKeyDown={onKey}
          />
          <button type="button" className="global-search-button" disabled={searching || !term.trim()} onClick={() => void search()}>
            {searching ? 'Suche...' : 'Suchen'}
          </button>
        </div>
        <div className="global-search-results">
          {term.trim() && results.length === 0 && !searching && <div className="global-search-empty">Keine Treffer</div>}
          {groupByFile(results).map(([file, matches]) => (
            <div key={file} className="global-search-file-group">
              <div className="global-search-file-header">
                <span>{file}</span>
                <span className="global-search-count">{matches.length}</span>
              </div>
              {matches.map((r) => (
                <div key={`${file}:${r.line}`} className="global-search-match" onClick={() => void choose(r)}>
                  <span className="global-search-line">:{r.line}</span>
                  <span className="global-search-text" title={r.text}>
                    {cutText(r.text)}
                  </span>
                </div>
              ))}
            </div>
          ))}
        </div>
      </div>
    </div>
  );
}
