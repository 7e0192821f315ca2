// The chat's message list: only the messages in view are drawn, each with its
// icon, images, body (answers through MessageContent), cost line and the
// rating and copy buttons of an answer.
import { observeElementRect, useVirtualizer } from '@tanstack/react-virtual';
import { Bot, User } from 'lucide-react';
import { lazy, memo, Suspense, useCallback, useEffect, type RefObject } from 'react';
import type { ChatMessageData } from '../../base/chatTypes';
import { useChatStore } from '../../services/chat/chatStore';

/** Height a message is taken to have until it has been drawn and measured. */
export const ESTIMATED_MESSAGE_PX = 120;
/** Messages drawn beyond each edge of the view, so that scrolling shows no gap. */
export const MESSAGES_BEYOND_VIEW = 6;
/** Space between two messages (the list's own gap). */
const MESSAGE_GAP_PX = 16;

export const loadMessageContent = () => import('./render/MessageContent');
const MessageContent = lazy(() => loadMessageContent().then((m) => ({ default: m.MessageContent })));

const MessageRow = memo(function MessageRow({ message, workspace }: { message: ChatMessageData; workspace: string }) {
  const rate = (rating: 'up' | 'down') => {
    const list = useChatStore.getState().messages[workspace] ?? [];
    useChatStore.getState().setMessages(
      workspace,
      list.map((m) => {
        if (m.id !== message.id) return m;
        if (m.rating === rating) {
          const { rating: _old, ...rest } = m;
          return rest;
        }
        return { ...m, rating };
      }),
    );
  };
  const cost = message.cost ?? 0;
  return (
    <div className={`chat-message ${message.role}`} data-testid="chat-message">
      <div className="chat-message-icon">{message.role === 'user' ? <User size={16} /> : <Bot size={16} />}</div>
      <div className="chat-message-content">
        {message.images && message.images.length > 0 && (
          <div className="chat-message-images">
            {message.images.map((src, i) => (
              <img key={i} className="chat-message-img" src={src} alt={`Bild ${i + 1}`} />
            ))}
          </div>
        )}
        {message.role === 'user' ? (
          <pre style={{ whiteSpace: 'pre-wrap', fontFamily: 'inherit', margin: 0 }}>{message.content}</pre>
        ) : (
          <Suspense fallback={null}>
            <MessageContent content={message.content} toolCalls={message.toolCalls} />
          </Suspense>
        )}
        {cost > 0 && (
          <div className="message-meta">
            {`$${cost.toFixed(4)} · ${(message.usage?.inputTokens ?? 0).toLocaleString()} in / ${(message.usage?.outputTokens ?? 0).toLocaleString()} out`}
          </div>
        )}
        {message.role === 'assistant' && message.content !== '' && (
          <div className="message-actions">
            <button
              type="button"
              className={`msg-action-btn${message.rating === 'up' ? ' active-up' : ''}`}
              title="Gute Antwort"
              onClick={() => rate('up')}
            >
              👍
            </button>
            <button
              type="button"
              className={`msg-action-btn${message.rating === 'down' ? ' active-down' : ''}`}
              title="Schlechte Antwort"
              onClick={() => rate('down')}
            >
              👎
            </button>
            <button
              type="button"
              className="msg-action-btn copy-btn"
              title="Kopieren"
              onClick={() => void navigator.clipboard?.writeText(message.content).catch(() => {})}
            >
              📋
            </button>
          </div>
        )}
      </div>
    </div>
  );
});

/**
 * The list's size as laid out; a list not laid out yet (height 0) counts as
 * high as the window, so that its first drawing already holds what is in view.
 */
const observeListRect: typeof observeElementRect<HTMLDivElement> = (instance, cb) =>
  observeElementRect(instance, (rect) => cb(rect.height > 0 ? rect : { ...rect, height: window.innerHeight }));

/** What the panel asks of the drawn list. */
export interface MessageListControl {
  /** Jumps to the end of the list and stays there while the messages reached are measured. */
  scrollToEnd(): void;
}

/**
 * The drawn part of the conversation, each message at its place in the whole
 * list: only the messages in view (and a few beyond) are in the page; the list
 * holds the place of the others by their measured or estimated heights.
 */
export function MessageList({
  messages,
  workspace,
  scrollElement,
  control,
  onShown,
}: {
  messages: ChatMessageData[];
  workspace: string;
  /** The scroll container the list sits in. */
  scrollElement: RefObject<HTMLDivElement | null>;
  control: RefObject<MessageListControl | null>;
  /** Called once the list is first in the page (it may arrive after its messages). */
  onShown: () => void;
}) {
  const virtualizer = useVirtualizer({
    count: messages.length,
    getScrollElement: () => scrollElement.current,
    estimateSize: () => ESTIMATED_MESSAGE_PX,
    getItemKey: useCallback((i: number) => messages[i].id, [messages]),
    overscan: MESSAGES_BEYOND_VIEW,
    observeElementRect: observeListRect,
    gap: MESSAGE_GAP_PX,
  });
  useEffect(() => {
    control.current = { scrollToEnd: () => virtualizer.scrollToEnd() };
    onShown();
    return () => {
      control.current = null;
    };
    // Once per list: the panel's callback reads its state through refs.
  }, [virtualizer]);
  return (
    <div className="chat-message-list" style={{ height: virtualizer.getTotalSize() }}>
      {virtualizer.getVirtualItems().map((item) => (
        <div
          key={item.key}
          className="chat-message-slot"
          data-index={item.index}
          ref={virtualizer.measureElement}
          style={{ transform: `translateY(${item.start}px)` }}
        >
          <MessageRow message={messages[item.index]} workspace={workspace} />
        </div>
      ))}
    </div>
  );
}

