// The conversation view of the active workspace: header with the connection
// badge and the two menus, the message list, the thinking and pipeline
// indicators, and the input area with its file intake and shortcuts.
import {
  AlertCircle,
  History,
  Layers,
  Paperclip,
  Plus,
  Send,
  Square,
  Trash2,
  X,
} from 'lucide-react';
import {
  lazy,
  Suspense,
  useCallback,
  useEffect,
  useRef,
  useState,
  type ClipboardEvent,
  type KeyboardEvent as ReactKeyboardEvent,
} from 'react';
import { getProviderDisplayName, getProviderGreeting } from '../../ai/providers';
import { useProviderStore } from '../../ai/providerStore';
import { getClock } from '../../base/clock';
import { countOf } from '../../base/germanFormat';
import { orchestratorPipeline } from '../../agents/orchestrator/orchestratorPipeline';
import { useOrchestratorStore } from '../../services/orchestrator/orchestratorStore';
import { ThinkingBlock } from '../orchestrator/ThinkingBlock';
import { fs, invoke } from '../../platform';
import { onDragDrop } from '../../platform/events';
import type { WorkspaceConfig } from '../../base/workspaceTypes';
import { useWorkspaceStore } from '../../services/workspaces/workspaceStore';
import {
  ATTACHMENTS_AVAILABLE,
  formatAttachmentForPrompt,
  MAX_ATTACHMENT_BYTES,
  processAttachment,
  processAttachments,
  type AttachmentFile,
} from './attachments';
import { archiveCurrentChat, clearChat, deleteArchivedChat, loadArchivedChat, refreshChatList, type ChatHistoryEntry } from '../../agents/chat/chatArchive';
import { attachChatEvents, requestCreateWorkspace } from '../../agents/chat/chatEvents';
import { useChatPanelStore } from '../../services/chat/chatPanelStore';
import { abortReply, CHAT_AUTOSAVE_INTERVAL_MS, connectionOf, handleSend, prepareWorkspace, resumeRunner } from '../../agents/chat/chatSend';
import { chatServices } from '../../agents/chat/chatServices';
import { useChatStore } from '../../services/chat/chatStore';
import type { ChatMessageData } from '../../base/chatTypes';
import type { MessageListControl } from './MessageList';
import { useDrawnMessages } from './drawnMessages';
import { chatMayTakeKey } from './windowKeys';

// The message list and the answer renderer (Markdown, code highlighting) are
// pieces of their own: the first screen shows no message, so the page fetches
// them once the panel is up.
const loadMessageList = () => import('./MessageList');
const MessageList = lazy(() => loadMessageList().then((m) => ({ default: m.MessageList })));
// The build view and the pipeline's timeline likewise, when first shown.
const OrchestratorView = lazy(() => import('../orchestrator/OrchestratorView').then((m) => ({ default: m.OrchestratorView })));
const PipelineTimeline = lazy(() => import('../orchestrator/PipelineTimeline').then((m) => ({ default: m.PipelineTimeline })));

export const DROP_IMAGE_EXTENSIONS = ['png', 'jpg', 'jpeg', 'gif', 'webp', 'svg', 'bmp'];
export const DROP_TEXT_EXTENSIONS = [
  'txt', 'md', 'csv', 'json', 'xml', 'yaml', 'yml', 'log', 'ini', 'cfg', 'conf', 'py', 'js', 'ts', 'tsx', 'jsx', 'rs', 'go',
  'java', 'c', 'cpp', 'h', 'html', 'css', 'sql', 'sh', 'bat', 'ps1', 'php', 'rb', 'toml', 'env', 'makefile', 'dockerfile',
];
export const ATTACHMENT_ACCEPT =
  '.txt,.md,.csv,.json,.xml,.yaml,.yml,.log,.py,.js,.ts,.rs,.go,.java,.html,.css,.sql,.sh,.pdf,.docx,.xlsx,.xls,.zip,.png,.jpg,.jpeg,.gif,.webp,.svg';

export const NEAR_END_PX = 150;
export const STREAM_SCROLL_MS = 500;

const BINARY_TYPES: Record<string, string> = {
  pdf: 'application/pdf',
  docx: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
  xlsx: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
  zip: 'application/zip',
};

/** The name and extension of a dropped path ("makefile" for a file named Makefile). */
export function dropName(path: string): { name: string; ext: string } {
  const parts = path.split(/[\\/]/);
  const name = parts[parts.length - 1] || 'datei';
  const dot = name.lastIndexOf('.');
  return { name, ext: (dot < 0 ? name : name.slice(dot + 1)).toLowerCase() };
}

function imageMime(ext: string): string {
  return ext === 'svg' ? 'image/svg+xml' : ext === 'jpg' ? 'image/jpeg' : `image/${ext}`;
}

function base64Bytes(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/**
 * The size of a dropped file, asked before it is read: the page's own stat
 * where it reaches (links followed), else the entry of its folder's listing;
 * null when neither tells (the back end still refuses a file above 50 MiB).
 */
export async function droppedFileSize(path: string): Promise<number | null> {
  try {
    const info = await fs.stat(path);
    return info.isFile ? info.size : null;
  } catch {
    // outside the page's folders: the listing tells
  }
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  if (cut < 0) return null;
  try {
    const name = path.slice(cut + 1);
    const entry = (await invoke('read_directory', { path: path.slice(0, cut) || '/' })).find((e) => e.name === name);
    return entry && !entry.is_dir ? entry.size : null;
  } catch {
    return null;
  }
}

/** A file known by its name and size only; reading it fails. */
function unreadFile(name: string, size: number): AttachmentFile {
  const unread = () => Promise.reject(new Error('nicht gelesen'));
  return { name, size, text: unread, arrayBuffer: unread };
}

/**
 * Takes dropped files in order: images become pending images, other files
 * chips. A file above the attachment limit is refused by its size, before
 * anything of it is read.
 */
export async function takeDroppedPaths(paths: string[]): Promise<void> {
  const panel = useChatPanelStore.getState();
  for (const path of paths) {
    const { name, ext } = dropName(path);
    if (DROP_IMAGE_EXTENSIONS.includes(ext)) {
      try {
        const b64 = await invoke('read_file_binary', { path });
        panel.addImages([`data:${imageMime(ext)};base64,${b64}`]);
      } catch (err) {
        console.error('Bild konnte nicht geladen werden:', err);
      }
      continue;
    }
    if (!ATTACHMENTS_AVAILABLE) continue;
    try {
      const size = await droppedFileSize(path);
      if (size !== null && size > MAX_ATTACHMENT_BYTES) {
        const result = await processAttachment(unreadFile(name, size));
        panel.addAttachments([{ name: result.filename, text: formatAttachmentForPrompt(result), warnings: result.warnings }]);
        continue;
      }
      let file: File;
      if (DROP_TEXT_EXTENSIONS.includes(ext)) {
        file = new File([await invoke('read_file_content', { path })], name, { type: 'text/plain' });
      } else {
        const bytes = base64Bytes(await invoke('read_file_binary', { path }));
        file = new File([bytes as BlobPart], name, { type: BINARY_TYPES[ext] ?? 'application/octet-stream' });
      }
      const result = await processAttachment(file);
      panel.addAttachments([{ name: result.filename, text: formatAttachmentForPrompt(result), warnings: result.warnings }]);
    } catch (err) {
      panel.addAttachments([{ name, text: `[Fehler beim Lesen: ${err instanceof Error ? err.message : String(err)}]`, warnings: [] }]);
    }
  }
}

function readAsDataUrl(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });
}

/** Picked and pasted files: images become pending images, the others chips. */
export async function takeFiles(files: File[]): Promise<void> {
  const panel = useChatPanelStore.getState();
  const images = files.filter((f) => f.type.startsWith('image/'));
  const others = files.filter((f) => !f.type.startsWith('image/'));
  const urls = await Promise.all(images.map((f) => readAsDataUrl(f).catch(() => null)));
  panel.addImages(urls.filter((u): u is string => u !== null));
  if (others.length === 0 || !ATTACHMENTS_AVAILABLE) return;
  const results = await processAttachments(others);
  panel.addAttachments(
    results.map((r) => ({
      name: r.filename,
      text: r.blocked ? `[BLOCKIERT] ${r.filename}` : formatAttachmentForPrompt(r),
      warnings: r.warnings,
    })),
  );
}

function modeLabel(workspace: WorkspaceConfig, authMethod: string): string {
  if (authMethod === 'vscode_bridge') return 'VS Code Bridge';
  return workspace.ki?.provider_config?.[workspace.ki.primary]?.mode === 'agent' ? 'Agent' : 'API';
}

function HistoryMenu({ workspace, empty, onClose }: { workspace: string; empty: boolean; onClose: () => void }) {
  const [list, setList] = useState<ChatHistoryEntry[]>([]);
  useEffect(() => {
    let live = true;
    refreshChatList(workspace).then((l) => live && setList(l)).catch(() => {});
    return () => {
      live = false;
    };
  }, [workspace]);
  return (
    <div className="chat-history-dropdown">
      <div className="chat-history-header">
        <span>Chat-Verlauf</span>
        <button type="button" className="icon-btn-sm" title="Schliessen" onClick={onClose}>
          <X size={14} />
        </button>
      </div>
      <button
        type="button"
        className="chat-history-new"
        disabled={empty}
        onClick={() => void archiveCurrentChat(workspace).then(onClose)}
      >
        <Plus size={13} /> Neuer Chat
      </button>
      {list.length === 0 ? (
        <div className="chat-history-empty">Keine archivierten Chats</div>
      ) : (
        <div className="chat-history-list">
          {list.map((entry) => (
            <div key={entry.id} className="chat-history-item" onClick={() => void loadArchivedChat(workspace, entry.id).then(onClose)}>
              <div className="chat-history-item-title" title={entry.title}>
                {entry.title}
              </div>
              <div className="chat-history-item-meta">{`${entry.date} · ${countOf(entry.message_count, 'Nachricht', 'Nachrichten')}`}</div>
              <button
                type="button"
                className="chat-history-item-delete"
                title="Loeschen"
                onClick={(e) => {
                  e.stopPropagation();
                  void deleteArchivedChat(workspace, entry.id).then(setList);
                }}
              >
                <Trash2 size={12} />
              </button>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

function useOutsideClose(open: boolean, close: () => void) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) close();
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [open, close]);
  return ref;
}

export function ChatPanel() {
  const workspace = useWorkspaceStore((s) => s.activeWorkspace);
  const connections = useProviderStore((s) => s.connections);
  const messages = useDrawnMessages(workspace?.name) ?? EMPTY;
  const isStreaming = useChatStore((s) => s.isStreaming);
  const currentActivity = useChatStore((s) => s.currentActivity);
  const pipelineRunning = useOrchestratorStore((s) => s.isRunning);
  const pipelinePhase = useOrchestratorStore((s) => s.pipelinePhase);
  const { input, pendingImages, pendingAttachments, pendingQuestion, buildTask } = useChatPanelStore();
  const [dragOver, setDragOver] = useState(false);
  const [historyOpen, setHistoryOpen] = useState(false);
  const [newChatOpen, setNewChatOpen] = useState(false);
  const textareaRef = useRef<HTMLTextAreaElement>(null);
  const fileRef = useRef<HTMLInputElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const endRef = useRef<HTMLDivElement>(null);
  const scrolledAway = useRef(false);

  useEffect(() => {
    // A failed early fetch is no failure: the first message fetches it again.
    loadMessageList()
      .then((m) => m.loadMessageContent())
      .catch(() => {});
  }, []);

  const closeHistory = useCallback(() => setHistoryOpen(false), []);
  const closeNewChat = useCallback(() => setNewChatOpen(false), []);
  const historyRef = useOutsideClose(historyOpen, closeHistory);
  const newChatRef = useOutsideClose(newChatOpen, closeNewChat);

  // Provider connections go to the provider service on every change.
  useEffect(() => {
    chatServices().providers.loadConnections(connections);
  }, [connections]);

  // Workspace preparation on every change of the active workspace record.
  useEffect(() => {
    void prepareWorkspace(workspace).catch(() => {});
  }, [workspace]);

  // The panel's own save every 30 s while the chat holds messages.
  const workspaceName = workspace?.name;
  useEffect(() => {
    if (!workspaceName) return;
    const clock = getClock();
    const timer = clock.setInterval(() => {
      const list = useChatStore.getState().messages[workspaceName] ?? [];
      if (list.length > 0) void useChatStore.getState().saveChat(workspaceName);
    }, CHAT_AUTOSAVE_INTERVAL_MS);
    return () => clock.clearInterval(timer);
  }, [workspaceName]);

  // Resume queue, window events, keyboard and dropped files.
  useEffect(() => {
    const svc = chatServices();
    svc.resumeQueue.setRunner(resumeRunner);
    svc.resumeQueue.start();
    const detachEvents = attachChatEvents({ setPendingQuestion: (q) => useChatPanelStore.getState().setPendingQuestion(q) });

    const onKey = (e: KeyboardEvent) => {
      const chatKey = (e.ctrlKey && e.shiftKey && e.key.toLowerCase() === 'n') || e.key === 'Escape';
      if (chatKey && !chatMayTakeKey(e)) return;
      if (e.ctrlKey && !e.shiftKey && e.key.toLowerCase() === 'l') {
        e.preventDefault();
        textareaRef.current?.focus();
      } else if (e.ctrlKey && e.shiftKey && e.key.toLowerCase() === 'n') {
        e.preventDefault();
        const ws = useWorkspaceStore.getState().activeWorkspace;
        if (ws) void clearChat(ws.name);
      } else if (e.key === 'Escape') {
        if (useChatStore.getState().isStreaming) void abortReply();
        else if (useOrchestratorStore.getState().isRunning) orchestratorPipeline.abort();
        else if (document.activeElement === textareaRef.current && useChatPanelStore.getState().input) {
          useChatPanelStore.getState().setInput('');
        }
      }
    };
    window.addEventListener('keydown', onKey);

    // The drag-over flag follows the page's own drag events; the dropped paths come from the shell.
    const enter = (e: DragEvent) => {
      if (e.dataTransfer?.types?.includes('Files')) e.preventDefault();
      setDragOver(true);
    };
    const leave = (e: DragEvent) => {
      if (!e.relatedTarget) setDragOver(false);
    };
    const dropped = (e: DragEvent) => {
      // The shell reports the dropped paths; the page itself never opens the file.
      if (e.dataTransfer?.types?.includes('Files')) e.preventDefault();
      setDragOver(false);
    };
    window.addEventListener('dragenter', enter);
    window.addEventListener('dragover', enter);
    window.addEventListener('dragleave', leave);
    window.addEventListener('drop', dropped);
    let closed = false;
    let unlisten: (() => void) | null = null;
    onDragDrop((e) => {
      setDragOver(false);
      void takeDroppedPaths(e.payload.paths).then(() => textareaRef.current?.focus());
    })
      .then((stop) => {
        if (closed) stop();
        else unlisten = stop;
      })
      .catch(() => {});

    return () => {
      closed = true;
      unlisten?.();
      detachEvents();
      svc.resumeQueue.setRunner(null);
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('dragenter', enter);
      window.removeEventListener('dragover', enter);
      window.removeEventListener('dragleave', leave);
      window.removeEventListener('drop', dropped);
    };
  }, []);

  // The message list, once drawn, scrolls to its end itself (see scrollToEnd).
  const listControl = useRef<MessageListControl | null>(null);

  // Scrolling: follow the end unless the user scrolled more than 150 px away.
  const nearEnd = () => {
    const el = listRef.current;
    if (!el) return true;
    return el.scrollHeight - el.scrollTop - el.clientHeight < NEAR_END_PX;
  };
  const scrollToEnd = () => {
    if (scrolledAway.current) return;
    const el = listRef.current;
    // Far from the end (a conversation just loaded), the list jumps there and
    // settles as the messages it reaches are measured; near it, it glides.
    if (el && listControl.current && el.scrollHeight - el.scrollTop - el.clientHeight > 2 * el.clientHeight) listControl.current.scrollToEnd();
    else endRef.current?.scrollIntoView?.({ behavior: 'smooth' });
  };
  useEffect(() => {
    if (nearEnd()) scrolledAway.current = false;
    scrollToEnd();
  }, [messages.length]);
  useEffect(() => {
    if (!isStreaming) {
      scrollToEnd();
      return;
    }
    scrolledAway.current = false;
    const clock = getClock();
    const timer = clock.setInterval(scrollToEnd, STREAM_SCROLL_MS);
    return () => clock.clearInterval(timer);
  }, [isStreaming]);

  if (!workspace) {
    return (
      <div className="chat-panel chat-empty" data-testid="chat-panel">
        <img className="chat-empty-logo" src="./morvik.svg" alt="Morvik" />
        <h2>Morvik Desktop</h2>
        <p>Waehle einen Workspace aus der Sidebar um zu starten.</p>
      </div>
    );
  }

  const connection = connectionOf(workspace);
  const primary = workspace.ki?.primary ?? '';
  const displayName = getProviderDisplayName(primary);
  const hasContent = input.trim() !== '' || pendingImages.length > 0 || pendingAttachments.length > 0;
  const pipelineActive = pipelineRunning || pipelinePhase !== 'idle';
  const showWelcome = messages.length === 0 && buildTask === null && !pipelineActive;

  const send = async () => {
    if (!useChatStore.getState().isStreaming) return handleSend();
    if (useChatPanelStore.getState().pendingQuestion) return handleSend();
    await abortReply();
    return handleSend();
  };

  const onInputKey = (e: ReactKeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === 'Enter' && !e.shiftKey) {
      e.preventDefault();
      void handleSend();
    }
  };

  const onPaste = (e: ClipboardEvent<HTMLTextAreaElement>) => {
    const files = [...(e.clipboardData?.items ?? [])].filter((i) => i.kind === 'file').map((i) => i.getAsFile()).filter((f): f is File => f !== null);
    if (files.length === 0) return;
    e.preventDefault();
    void takeFiles(files);
  };

  const placeholder = pendingQuestion
    ? pendingQuestion.placeholder || 'Deine Antwort eingeben...'
    : pipelineRunning
      ? 'Multi-Agent Pipeline laeuft...'
      : `Frag ${displayName} etwas... (Strg+L zum Fokussieren)`;

  let button;
  if (pipelineRunning) {
    button = (
      <button type="button" className="send-btn abort-btn" title="Stoppen" onClick={() => orchestratorPipeline.abort()}>
        <Square size={16} />
      </button>
    );
  } else if (isStreaming && !hasContent) {
    button = (
      <button type="button" className="send-btn abort-btn" title="Stoppen" onClick={() => void abortReply()}>
        <Square size={16} />
      </button>
    );
  } else {
    button = (
      <button type="button" className="send-btn" title="Senden" disabled={!hasContent} onClick={() => void send()}>
        <Send size={16} />
      </button>
    );
  }

  return (
    <div className={`chat-panel${dragOver ? ' drag-over' : ''}`} data-testid="chat-panel">
      <div className="chat-header">
        <img className="chat-header-logo" src="./morvik.svg" alt="Morvik" />
        <span className="chat-header-title" title={workspace.name}>
          {workspace.name}
        </span>
        {connection ? (
          <span className="connection-badge connected">{`${displayName} · ${modeLabel(workspace, connection.authMethod)}`}</span>
        ) : (
          <span className="connection-badge disconnected">
            <AlertCircle size={12} /> KI nicht konfiguriert
          </span>
        )}
        <div className="chat-header-actions">
          <div ref={historyRef} style={{ position: 'relative' }}>
            <button type="button" className="icon-btn" title="Chat-Verlauf" onClick={() => setHistoryOpen((o) => !o)}>
              <History size={16} />
            </button>
            {historyOpen && <HistoryMenu workspace={workspace.name} empty={messages.length === 0} onClose={closeHistory} />}
          </div>
          <div ref={newChatRef} style={{ position: 'relative' }}>
            <button
              type="button"
              className="icon-btn"
              title="Neuer Chat"
              disabled={isStreaming || pipelineRunning}
              onClick={() => setNewChatOpen((o) => !o)}
            >
              <Plus size={16} />
            </button>
            {newChatOpen && (
              <div className="new-chat-menu">
                <button type="button" onClick={() => (void clearChat(workspace.name), closeNewChat())}>
                  <Trash2 size={13} /> Chat leeren
                </button>
                <button type="button" onClick={() => void archiveCurrentChat(workspace.name).then(closeNewChat)}>
                  Neuer Chat (aktuellen archivieren)
                </button>
                <button
                  type="button"
                  onClick={() => {
                    closeNewChat();
                    requestCreateWorkspace();
                  }}
                >
                  Neuer Workspace + Chat
                </button>
              </div>
            )}
          </div>
        </div>
      </div>

      <div
        className="chat-messages"
        data-testid="chat-messages"
        ref={listRef}
        onScroll={() => {
          scrolledAway.current = !nearEnd();
        }}
      >
        {showWelcome ? (
          <div className="chat-welcome">
            <img className="chat-welcome-logo" src="./morvik.svg" alt="Morvik" />
            {connection ? (
              <>
                <p>{getProviderGreeting(primary)}</p>
                <p className="chat-welcome-hint">
                  Schreib einfach eine Nachricht oder nutze <code>/build [Aufgabe]</code> fuer die Multi-Agent Pipeline
                </p>
              </>
            ) : (
              <p>
                Kein KI-Provider konfiguriert.
                <br />
                Klicke auf das Zahnrad-Icon um einen Provider einzurichten.
              </p>
            )}
          </div>
        ) : (
          messages.length > 0 && (
            <Suspense fallback={null}>
              <MessageList
                messages={messages}
                workspace={workspace.name}
                scrollElement={listRef}
                control={listControl}
                onShown={scrollToEnd}
              />
            </Suspense>
          )
        )}
        {pipelineActive && (
          <div className="chat-message assistant">
            <div className="chat-message-icon">
              <Layers size={16} />
            </div>
            <div className="chat-message-content">
              <Suspense fallback={null}>
                <PipelineTimeline />
              </Suspense>
            </div>
          </div>
        )}
        {isStreaming && <ThinkingBlock detail={currentActivity} />}
        <div ref={endRef} />
      </div>

      {buildTask !== null && !pipelineRunning && (pipelinePhase === 'idle' || buildTask === '') && (
        <Suspense fallback={null}>
          <OrchestratorView task={buildTask} onClose={() => useChatPanelStore.getState().setBuildTask(null)} />
        </Suspense>
      )}

      {pendingImages.length > 0 && (
        <div className="chat-image-preview">
          {pendingImages.map((src, i) => (
            <div key={i} style={{ position: 'relative' }}>
              <img className="chat-image-thumb" src={src} alt={`Bild ${i + 1}`} />
              <button type="button" className="chat-image-remove" onClick={() => useChatPanelStore.getState().removeImage(i)}>
                ×
              </button>
            </div>
          ))}
          <span className="chat-image-hint">{`${pendingImages.length} Bild(er) angehaengt`}</span>
        </div>
      )}

      <div className="chat-input">
        {pendingQuestion && (
          <div className="ask-user-banner">
            <span className="ask-user-label">KI wartet auf Antwort:</span>
            <span className="ask-user-question">{pendingQuestion.question}</span>
          </div>
        )}
        {pendingAttachments.length > 0 && (
          <div className="chat-pending-files">
            {pendingAttachments.map((a, i) => (
              <div key={i} className="chat-pending-file">
                <Paperclip size={12} /> <span>{a.name}</span>
                {a.warnings.length > 0 && (
                  <span className="file-warning" title={a.warnings.join('\n')}>
                    ⚠
                  </span>
                )}
                <button type="button" className="file-remove" onClick={() => useChatPanelStore.getState().removeAttachment(i)}>
                  <X size={11} />
                </button>
              </div>
            ))}
          </div>
        )}
        <div className="chat-input-row">
          <input
            ref={fileRef}
            type="file"
            multiple
            accept={ATTACHMENT_ACCEPT}
            style={{ display: 'none' }}
            data-testid="file-picker"
            onChange={(e) => {
              const files = [...(e.target.files ?? [])];
              e.target.value = '';
              void takeFiles(files);
            }}
          />
          <button
            type="button"
            className="upload-btn"
            title="Datei anhaengen (PDF, DOCX, XLSX, ZIP, Code, Text...)"
            onClick={() => fileRef.current?.click()}
          >
            <Paperclip size={16} />
          </button>
          <textarea
            ref={textareaRef}
            rows={1}
            value={input}
            disabled={pipelineRunning}
            placeholder={placeholder}
            onChange={(e) => useChatPanelStore.getState().setInput(e.target.value)}
            onKeyDown={onInputKey}
            onPaste={onPaste}
          />
          {button}
        </div>
      </div>
    </div>
  );
}

const EMPTY: ChatMessageData[] = [];
