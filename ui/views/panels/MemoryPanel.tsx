// The memory panel under the tab "Memory": the assistants' long-term memory
// (entries and work sessions of the memory store), searched by meaning when
// the local model server offers an embedding model and by words otherwise;
// entries are added by hand and deleted here. The panel keeps its own copy in
// ~/.morvik/memory/index.json (see ./memoryIndex): merged in when it opens,
// written after changes, by the save button and when the page unloads.
import { Brain, Bug, FileText, Heart, Plus, Puzzle, Save, Scale, Star, Trash2, X, type LucideIcon } from 'lucide-react';
import { useEffect, useRef, useState, type MouseEvent, type ReactNode } from 'react';
import { getClock, type TimerId } from '../../base/clock';
import { onCloseRequested } from '../../platform';
import { getEmbedStatus, semanticSearch, type MemorySearchResult } from '../../ai/memoryEmbeddings';
import { useMemoryStore, type MemoryEntry, type MemorySession } from '../../ai/memoryStore';
import { useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import { germanDate, germanTime } from '../../base/germanFormat';
import { loadMemoryIndex, memoryFolder, saveMemoryIndex } from './memoryIndex';

export const SAVE_AFTER_CHANGE_MS = 2_000;
export const SEARCH_DELAY_MS = 300;
export const SEARCH_TOP_K = 30;
export const NEW_ENTRY_RELEVANCE = 50;

/** The entry types with their labels, in the order of the type select. */
export const MEMORY_TYPES = [
  { type: 'decision', label: 'Entscheidung', icon: Scale },
  { type: 'context', label: 'Kontext', icon: FileText },
  { type: 'preference', label: 'Praeferenz', icon: Heart },
  { type: 'pattern', label: 'Pattern', icon: Puzzle },
  { type: 'error_solution', label: 'Fehler-Loesung', icon: Bug },
] as const;

const typeInfo = (type: string): { label: string; icon: LucideIcon } =>
  MEMORY_TYPES.find((t) => t.type === type) ?? { label: type, icon: Brain };

type Tab = 'entries' | 'sessions' | 'add';

export interface EmbedStatus {
  available: boolean;
  model: string | null;
  ollamaUp: boolean;
}

/** The tags of the form's text: split at commas, trimmed, empty parts dropped. */
export function parseTags(text: string): string[] {
  return text
    .split(',')
    .map((t) => t.trim())
    .filter((t) => t !== '');
}

/** "mem-{milliseconds}-{three base-36 characters}". */
export function newEntryId(now: number, random: () => number = Math.random): string {
  let tail = '';
  for (let i = 0; i < 3; i++) tail += Math.floor(random() * 36).toString(36).slice(-1);
  return `mem-${now}-${tail}`;
}

/** Similarity as a whole percentage, or null when no vector was compared. */
export const similarityText = (similarity: number | undefined): string | null =>
  similarity === undefined || !(similarity >= 0) ? null : `${Math.round(similarity * 100)}%`;

function EmbedBadge({ status }: { status: EmbedStatus }) {
  const green = { background: '#dcfce7', color: '#166534' };
  const amber = { background: '#fef3c7', color: '#92400e' };
  if (status.available) {
    return (
      <span data-embed="semantic" style={green} title={`Semantisches Gedaechtnis aktiv – lokales Modell: ${status.model ?? ''}`}>
        🧠 semantisch
      </span>
    );
  }
  if (status.ollamaUp) {
    return (
      <span data-embed="loading" style={amber} title="Ollama laeuft, Embedding-Modell wird geladen…">
        ⏳ Modell lädt
      </span>
    );
  }
  return (
    <span data-embed="lexical" style={amber} title="Ollama nicht aktiv – lexikalische Suche">
      lexikalisch
    </span>
  );
}

function EntryCard(props: { entry: MemoryEntry; similarity?: number; onOpen: () => void; onDelete: () => void }) {
  const { entry } = props;
  const info = typeInfo(String(entry.type));
  const Icon = info.icon;
  const percent = similarityText(props.similarity);
  const tags = Array.isArray(entry.tags) ? entry.tags : [];
  const remove = (e: MouseEvent) => {
    e.stopPropagation();
    props.onDelete();
  };
  return (
    <div className="memory-entry" data-id={entry.id} onClick={props.onOpen}>
      <div className="memory-entry-header">
        <Icon size={14} aria-label={String(entry.type)} />
        <span className="memory-entry-title" title={entry.title}>
          {entry.title}
        </span>
        <span className={`memory-type-badge ${String(entry.type)}`}>{info.label}</span>
        {percent !== null && (
          <span className="memory-type-badge similarity" title="Semantische Aehnlichkeit zur Suchanfrage">
            {percent}
          </span>
        )}
        <button type="button" className="icon-btn-sm" title="Loeschen" onClick={remove}>
          <Trash2 size={12} />
        </button>
      </div>
      <div className="memory-entry-content">{entry.content}</div>
      <div className="memory-entry-meta">
        {tags.length > 0 && (
          <div className="memory-tags">
            {tags.map((t, i) => (
              <span key={`${i}-${t}`} className="memory-tag">
                {t}
              </span>
            ))}
          </div>
        )}
        <span className="memory-meta-info">
          {`${germanDate(entry.createdAt)} · `}
          <Star size={10} />
          {entry.relevanceScore}
        </span>
      </div>
    </div>
  );
}

function SessionCard({ session }: { session: MemorySession }) {
  const decisions = Array.isArray(session.keyDecisions) ? session.keyDecisions : [];
  return (
    <div className="session-item" data-id={session.id}>
      <div className="session-header">
        <span className="session-workspace">{session.workspace}</span>
        <span className="session-date">
          {germanDate(session.startedAt)}, {germanTime(session.startedAt)}
        </span>
      </div>
      <div className="session-summary">{session.summary}</div>
      {decisions.length > 0 && (
        <div className="session-decisions">
          {decisions.map((d, i) => (
            <div key={i} className="session-decision">
              {`• ${d}`}
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

export default function MemoryPanel() {
  const entries = useMemoryStore((s) => s.entries);
  const sessions = useMemoryStore((s) => s.sessions);
  const workspace = useWorkspaceStore((s) => s.activeWorkspace?.name);
  const [tab, setTab] = useState<Tab>('entries');
  const [search, setSearch] = useState('');
  const [semantic, setSemantic] = useState<MemorySearchResult[] | null>(null);
  const [status, setStatus] = useState<EmbedStatus | null>(null);
  const [type, setType] = useState('context');
  const [title, setTitle] = useState('');
  const [content, setContent] = useState('');
  const [tagsText, setTagsText] = useState('');

  // The memory folder, asked once per opening; `known` once it has answered,
  // so the save at unload can send its calls without waiting.
  const folder = useRef<{ pending: Promise<string>; known: string | null } | null>(null);
  const save = (atOnce = false) => {
    const slot = folder.current;
    return saveMemoryIndex(slot ? (slot.known ?? slot.pending) : memoryFolder(), { atOnce });
  };

  useEffect(() => {
    const slot: { pending: Promise<string>; known: string | null } = { pending: memoryFolder(), known: null };
    slot.pending.then(
      (dir) => (slot.known = dir),
      () => {},
    );
    folder.current = slot;
    void loadMemoryIndex(slot.pending);
    getEmbedStatus().then(setStatus, () => {});
  }, []);

  // Saves 2 s after the last change of the counts, while there is anything to save.
  useEffect(() => {
    const clock = getClock();
    let timer: TimerId | null = null;
    const stop = useMemoryStore.subscribe((now, before) => {
      if (now.entries.length === before.entries.length && now.sessions.length === before.sessions.length) return;
      if (timer !== null) clock.clearTimeout(timer);
      timer = null;
      if (now.entries.length + now.sessions.length === 0) return;
      timer = clock.setTimeout(() => {
        timer = null;
        void save();
      }, SAVE_AFTER_CHANGE_MS);
    });
    // Closing the window waits for the save (the folder first, then the index);
    // a reload can only send both calls at once.
    const stopClose = onCloseRequested(() => save());
    const onUnload = () => void save(true);
    window.addEventListener('beforeunload', onUnload);
    return () => {
      stop();
      if (timer !== null) clock.clearTimeout(timer);
      stopClose();
      window.removeEventListener('beforeunload', onUnload);
    };
  }, []);

  // The search by meaning, 300 ms after the text or the workspace last changed; a late answer is dropped.
  const searchRun = useRef(0);
  useEffect(() => {
    const run = ++searchRun.current;
    if (search.trim() === '') {
      setSemantic(null);
      return;
    }
    const clock = getClock();
    const timer = clock.setTimeout(() => {
      semanticSearch(search, { workspace, topK: SEARCH_TOP_K }).then(
        (results) => searchRun.current === run && setSemantic(results),
        () => searchRun.current === run && setSemantic(null),
      );
    }, SEARCH_DELAY_MS);
    return () => clock.clearTimeout(timer);
  }, [search, workspace]);

  const text = search.trim();
  let shown: Array<{ entry: MemoryEntry; similarity?: number }>;
  // A result in which no entry was compared by vector is a word ranking of every entry: the word search answers instead.
  const byMeaning = semantic !== null && (semantic.length === 0 || semantic.some((r) => r.semantic >= 0));
  if (text === '') shown = entries.map((entry) => ({ entry }));
  else if (byMeaning) {
    const current = new Map(entries.map((e) => [e.id, e]));
    shown = semantic!.flatMap((r) => {
      const entry = current.get(r.entry.id);
      return entry ? [{ entry, similarity: r.semantic }] : [];
    });
  } else shown = useMemoryStore.getState().searchEntries(text, workspace).map((entry) => ({ entry }));

  const addEntry = () => {
    if (title.trim() === '' || content.trim() === '') return;
    const now = getClock().now();
    const entry: MemoryEntry = {
      id: newEntryId(now),
      type,
      title,
      content,
      tags: parseTags(tagsText),
      workspace,
      createdAt: now,
      lastAccessed: now,
      accessCount: 0,
      relevanceScore: NEW_ENTRY_RELEVANCE,
    };
    useMemoryStore.getState().addEntry(entry);
    setType('context');
    setTitle('');
    setContent('');
    setTagsText('');
    setTab('entries');
    void save();
  };

  const deleteEntry = (id: string) => {
    useMemoryStore.getState().removeEntry(id);
    void save();
  };

  const tabButton = (id: Tab, label: ReactNode) => (
    <button type="button" className={`mem-tab${tab === id ? ' active' : ''}`} data-tab={id} onClick={() => setTab(id)}>
      {label}
    </button>
  );

  return (
    <div className="memory-panel" data-testid="panel-memory">
      <div className="memory-header">
        <Brain size={14} />
        <span>Langzeit-Speicher</span>
        {status && <EmbedBadge status={status} />}
        <button type="button" className="icon-btn-sm" title="Speichern" onClick={() => void save()}>
          <Save size={14} />
        </button>
      </div>
      <div className="memory-tabs">
        {tabButton('entries', `Eintraege (${entries.length})`)}
        {tabButton('sessions', `Sessions (${sessions.length})`)}
        {tabButton(
          'add',
          <>
            <Plus size={12} /> Neu
          </>,
        )}
      </div>

      {tab === 'entries' && (
        <div className="memory-entries">
          <input
            className="memory-search"
            type="text"
            placeholder="Erinnerungen durchsuchen..."
            value={search}
            onChange={(e) => setSearch(e.target.value)}
          />
          {shown.length === 0 ? (
            <div className="memory-empty">{text === '' ? 'Keine Eintraege' : 'Keine Eintraege gefunden'}</div>
          ) : (
            shown.map(({ entry, similarity }) => (
              <EntryCard
                key={entry.id}
                entry={entry}
                similarity={similarity}
                onOpen={() => useMemoryStore.getState().accessEntry(entry.id)}
                onDelete={() => deleteEntry(entry.id)}
              />
            ))
          )}
        </div>
      )}

      {tab === 'sessions' && (
        <div className="memory-sessions">
          {sessions.length === 0 ? (
            <div className="memory-empty">Keine Sessions gespeichert</div>
          ) : (
            sessions.map((s) => <SessionCard key={s.id} session={s} />)
          )}
        </div>
      )}

      {tab === 'add' && (
        <div className="memory-add">
          <select className="memory-type-select" value={type} onChange={(e) => setType(e.target.value)}>
            {MEMORY_TYPES.map((t) => (
              <option key={t.type} value={t.type}>
                {t.label}
              </option>
            ))}
          </select>
          <input className="memory-input" type="text" placeholder="Titel..." value={title} onChange={(e) => setTitle(e.target.value)} />
          <textarea className="memory-textarea" placeholder="Inhalt..." rows={4} value={content} onChange={(e) => setContent(e.target.value)} />
          <input
            className="memory-input"
            type="text"
            placeholder="Tags (kommagetrennt)..."
            value={tagsText}
            onChange={(e) => setTagsText(e.target.value)}
          />
          <div className="memory-add-actions">
            <button type="button" className="btn-small" disabled={title === '' || content === ''} onClick={addEntry}>
              <Save size={12} /> Speichern
            </button>
            <button type="button" className="btn-small secondary" onClick={() => setTab('entries')}>
              <X size={12} /> Abbrechen
            </button>
          </div>
        </div>
      )}
    </div>
  );
}
