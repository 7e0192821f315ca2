// The editor panel: the tab strip over the open files and, for the active
// tab, a code editor (created anew whenever another tab becomes active) or a
// side-by-side diff against the text the tab had when it became active. A
// selection of more than a few characters offers quick actions that hand the
// code to the assistant. The code editor is fetched on first use.
import { Code2, GitCompare, Save, X } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import {
  followActiveTab,
  NO_DIFF_VIEW,
  offersQuickActions,
  overwriteTab,
  postQuickAction,
  QUICK_ACTION_OFFSET_PX,
  QUICK_ACTIONS,
  quickActionMessage,
  reloadTab,
  saveActiveTab,
  type DiffView,
} from './editorActions';
import { useEditorStore, type EditorTab } from '../../services/panels/editorStore';

type EditorModule = typeof import('./monacoEditor');

/** Where the code editor comes from; tests replace `load`. */
export const editorModule = {
  load: (): Promise<EditorModule> => import('./monacoEditor'),
};

let loading: Promise<EditorModule> | null = null;

function loadEditor(): Promise<EditorModule> {
  loading ??= editorModule.load().catch((err) => {
    loading = null;
    throw err;
  });
  return loading;
}

/** Resets the cached editor module (tests). */
export function forgetEditorModule(): void {
  loading = null;
}

const LOADING_STYLE = { padding: 16, color: '#565f89' } as const;
const INSTANCE_STYLE = { position: 'absolute', inset: 0 } as const;

interface QuickBar {
  text: string;
  top: number;
  left: number;
}

/** Fetches the editor, then builds one in the returned element; `dispose` of what `build` returned runs on unmount. */
function useEditorIn(build: (m: EditorModule, element: HTMLDivElement) => { dispose(): void }): [React.RefObject<HTMLDivElement | null>, boolean] {
  const ref = useRef<HTMLDivElement>(null);
  const [ready, setReady] = useState(false);
  useEffect(() => {
    let built: { dispose(): void } | null = null;
    let gone = false;
    loadEditor().then(
      (m) => {
        if (gone || !ref.current) return;
        built = build(m, ref.current);
        setReady(true);
      },
      (err) => console.error('Editor konnte nicht geladen werden:', err),
    );
    return () => {
      gone = true;
      built?.dispose();
    };
    // Built once per mount: the parent gives each tab and mode its own instance.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return [ref, ready];
}

function CodeEditorView({ tab, onSelection }: { tab: EditorTab; onSelection: (bar: QuickBar | null) => void }) {
  const [ref, ready] = useEditorIn((m, element) => {
    const current = useEditorStore.getState().tabs.find((t) => t.id === tab.id) ?? tab;
    return m.createCodeEditor(element, {
      language: current.language,
      value: current.content,
      onChange: (text) => useEditorStore.getState().updateContent(tab.id, text),
      onSave: () => void saveActiveTab(),
      onSelection: (text, at) => onSelection(at ? { text, ...at } : null),
      quickActionOffset: QUICK_ACTION_OFFSET_PX,
      wantsQuickActions: offersQuickActions,
    });
  });
  return (
    <>
      {!ready && <div style={LOADING_STYLE}>Editor wird geladen...</div>}
      <div ref={ref} style={INSTANCE_STYLE} data-testid="code-editor" />
    </>
  );
}

export const CHANGED_ON_DISK = 'auf der Festplatte geaendert';

/** The bar over a tab whose file was written by someone else: reload, or answer the overwrite question. */
function DiskChangeBar({ tab, asking }: { tab: EditorTab; asking: boolean }) {
  const askOverwrite = useEditorStore((s) => s.askOverwrite);
  return (
    <div className="editor-disk-bar" role="alert" data-testid="editor-disk-bar">
      <span>{asking ? `${CHANGED_ON_DISK} - mit deinem Text ueberschreiben?` : CHANGED_ON_DISK}</span>
      {asking && (
        <button type="button" className="btn-small" onClick={() => void overwriteTab(tab.id)}>
          Ueberschreiben
        </button>
      )}
      <button type="button" className="btn-small secondary" onClick={() => void reloadTab(tab.id)}>
        Neu laden
      </button>
      {asking && (
        <button type="button" className="btn-small secondary" onClick={() => askOverwrite(null)}>
          Abbrechen
        </button>
      )}
    </div>
  );
}

function DiffEditorView({ tab, baseline }: { tab: EditorTab; baseline: string }) {
  const [ref, ready] = useEditorIn((m, element) => {
    const current = useEditorStore.getState().tabs.find((t) => t.id === tab.id) ?? tab;
    return m.createDiffEditor(element, current.language, baseline, current.content);
  });
  return (
    <>
      {!ready && <div style={LOADING_STYLE}>Diff-Editor wird geladen...</div>}
      <div ref={ref} style={INSTANCE_STYLE} data-testid="diff-editor" />
    </>
  );
}

export default function EditorPanel() {
  const tabs = useEditorStore((s) => s.tabs);
  const activeTabId = useEditorStore((s) => s.activeTabId);
  const setActiveTab = useEditorStore((s) => s.setActiveTab);
  const closeTab = useEditorStore((s) => s.closeTab);
  const pendingOverwrite = useEditorStore((s) => s.pendingOverwrite);
  const active = tabs.find((t) => t.id === activeTabId);
  const asking = !!active && pendingOverwrite === active.id;

  const [storedView, setView] = useState<DiffView>(NO_DIFF_VIEW);
  const view = followActiveTab(storedView, active);
  if (view !== storedView) setView(view);
  const [bar, setBar] = useState<QuickBar | null>(null);
  useEffect(() => setBar(null), [view.tabId, view.diffMode]);

  if (tabs.length === 0) {
    return (
      <div className="editor-panel" data-testid="panel-editor">
        <div className="editor-empty">
          <Code2 size={32} />
          <span>Datei im Explorer doppelklicken zum Oeffnen</span>
        </div>
      </div>
    );
  }

  const runQuickAction = (prompt: string) => {
    if (!bar) return;
    postQuickAction(quickActionMessage(prompt, bar.text));
    setBar(null);
  };

  return (
    <div className="editor-panel" data-testid="panel-editor">
      <div className="editor-tabs" role="tablist">
        {tabs.map((tab) => {
          const isActive = tab.id === activeTabId;
          return (
            <div
              key={tab.id}
              className={`editor-tab${isActive ? ' active' : ''}${tab.changedOnDisk ? ' changed-on-disk' : ''}`}
              role="tab"
              aria-selected={isActive}
              data-path={tab.filePath}
              title={tab.changedOnDisk ? `${tab.filePath} - ${CHANGED_ON_DISK}` : tab.filePath}
              onClick={() => setActiveTab(tab.id)}
            >
              <span className="editor-tab-name">{tab.fileName}</span>
              {tab.isDirty && <span className="editor-tab-dot" />}
              {isActive && (
                <button
                  type="button"
                  className={`editor-save-btn${view.diffMode ? ' active' : ''}`}
                  title="Diff anzeigen"
                  onClick={(e) => {
                    e.stopPropagation();
                    setView({ ...view, diffMode: !view.diffMode });
                  }}
                >
                  <GitCompare size={12} />
                </button>
              )}
              {isActive && tab.isDirty && (
                <button
                  type="button"
                  className="editor-save-btn"
                  title="Speichern (Ctrl+S)"
                  onClick={(e) => {
                    e.stopPropagation();
                    void saveActiveTab();
                  }}
                >
                  <Save size={12} />
                </button>
              )}
              <button
                type="button"
                className="editor-tab-close"
                title="Schliessen"
                onClick={(e) => {
                  e.stopPropagation();
                  closeTab(tab.id);
                }}
              >
                <X size={12} />
              </button>
            </div>
          );
        })}
      </div>
      {active && (active.changedOnDisk || asking) && <DiskChangeBar tab={active} asking={asking} />}
      <div className="editor-container">
        {active &&
          (view.diffMode ? (
            <DiffEditorView key={`diff-${active.id}`} tab={active} baseline={view.baseline} />
          ) : (
            <CodeEditorView key={`${active.id}:${active.revision ?? 0}`} tab={active} onSelection={setBar} />
          ))}
        {bar && (
          <div className="editor-quick-actions" style={{ top: bar.top, left: bar.left }} data-testid="editor-quick-actions">
            {QUICK_ACTIONS.map((a) => (
              <button key={a.label} type="button" onMouseDown={(e) => e.preventDefault()} onClick={() => runQuickAction(a.prompt)}>
                {a.label}
              </button>
            ))}
          </div>
        )}
      </div>
    </div>
  );
}
