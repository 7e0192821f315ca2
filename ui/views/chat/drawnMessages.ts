// The conversation as the message list draws it. While an answer streams in,
// the store changes with every piece; the list takes those changes once per
// animation frame (all pieces of the frame together), so it renders at most
// once per frame. Every other change, and the end of the stream, is taken at
// once.
import { useEffect, useState } from 'react';
import type { ChatMessageData } from '../../base/chatTypes';
import { useChatStore } from '../../services/chat/chatStore';

const held = (workspace: string | undefined) => (workspace ? useChatStore.getState().messages[workspace] : undefined);

export function useDrawnMessages(workspace: string | undefined): ChatMessageData[] | undefined {
  const [drawn, setDrawn] = useState(() => ({ workspace, list: held(workspace) }));
  useEffect(() => {
    let frame: number | null = null;
    const take = () => {
      frame = null;
      setDrawn({ workspace, list: held(workspace) });
    };
    take();
    const unsubscribe = useChatStore.subscribe((s, prev) => {
      if (!workspace) return;
      if (s.messages[workspace] === prev.messages[workspace] && s.isStreaming === prev.isStreaming) return;
      if (s.isStreaming) {
        frame ??= requestAnimationFrame(take);
        return;
      }
      if (frame !== null) cancelAnimationFrame(frame);
      take();
    });
    return () => {
      unsubscribe();
      if (frame !== null) cancelAnimationFrame(frame);
    };
  }, [workspace]);
  // A new workspace is drawn from its first render on.
  return drawn.workspace === workspace ? drawn.list : held(workspace);
}
