// memory_save and memory_search: the long-term memory of the assistants.
import { getClock } from '../../base/clock';
import { ensureEmbedding, semanticSearch } from '../../ai/memoryEmbeddings';
import { useMemoryStore, type MemoryEntry } from '../../ai/memoryStore';
import { germanDateTime } from '../../base/germanFormat';
import { useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import { randomBase36 } from '../snapshotService';
import { inputText, type ToolArm } from './armTypes';

export const SEARCH_TOP_K = 10;
export const CONTENT_PREVIEW = 200;

const activeWorkspaceName = (): string | undefined => useWorkspaceStore.getState().activeWorkspace?.name || undefined;

/** The comma-separated pieces, trimmed, without empty ones. */
export function splitTags(value: string): string[] {
  return value
    .split(',')
    .map((t) => t.trim())
    .filter((t) => t !== '');
}

export const memorySave: ToolArm = async (input) => {
  const title = inputText(input, 'title');
  const content = inputText(input, 'content');
  if (!title || !content) throw new Error('title and content are required');
  const type = inputText(input, 'type') || 'context';
  const tags = splitTags(inputText(input, 'tags'));
  const now = getClock().now();
  const workspace = activeWorkspaceName();
  const entry: MemoryEntry = {
    id: `mem-${now}-${randomBase36()}`,
    type,
    title,
    content,
    tags,
    ...(workspace !== undefined ? { workspace } : {}),
    createdAt: now,
    lastAccessed: now,
    accessCount: 0,
    relevanceScore: 50,
  };
  useMemoryStore.getState().addEntry(entry);
  void ensureEmbedding(entry).catch(() => undefined);
  return [
    'Gespeichert in Langzeit-Gedaechtnis:',
    `Typ: ${type}`,
    `Titel: ${title}`,
    `Tags: ${tags.length > 0 ? tags.join(', ') : 'keine'}`,
    `ID: ${entry.id}`,
  ].join('\n');
};

export const memorySearch: ToolArm = async (input) => {
  const query = inputText(input, 'query');
  if (!query) throw new Error('query is required');
  const results = await semanticSearch(query, { workspace: activeWorkspaceName(), topK: SEARCH_TOP_K });
  if (results.length === 0) return `Keine Eintraege gefunden fuer: "${query}"`;
  const semantic = results.some((r) => r.semantic >= 0);
  const blocks = results.map(({ entry, semantic: s }, i) => {
    const content = entry.content ?? '';
    const preview = content.length > CONTENT_PREVIEW ? `${content.slice(0, CONTENT_PREVIEW)}...` : content;
    const tags = Array.isArray(entry.tags) ? entry.tags.join(', ') : '';
    let meta = `   Tags: ${tags} | Relevanz: ${entry.relevanceScore}`;
    if (s >= 0) meta += ` | Aehnlichkeit: ${Math.round(s * 100)}%`;
    meta += ` | ${germanDateTime(entry.createdAt)}`;
    return `${i + 1}. [${entry.type}] ${entry.title}\n   ${preview}\n${meta}`;
  });
  const text = `${results.length} Eintraege gefunden${semantic ? ' (semantisch)' : ''}:\n\n${blocks.join('\n\n')}`;
  const store = useMemoryStore.getState();
  for (const r of results) store.accessEntry(r.entry.id);
  return text;
};
