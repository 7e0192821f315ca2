// The chat panel's own state: what the input area holds and the system
// prompt of the active workspace. One panel exists; the send routes, the
// chat commands and the window events share this state.
import { create } from 'zustand';

export interface PendingAttachment {
  name: string;
  /** The file's prompt text. */
  text: string;
  warnings: string[];
}

export interface PendingQuestion {
  id: string;
  question: string;
  context?: string;
  placeholder?: string;
}

export interface ChatPanelState {
  input: string;
  /** Data URLs "data:<mime>;base64,<data>". */
  pendingImages: string[];
  pendingAttachments: PendingAttachment[];
  pendingQuestion: PendingQuestion | null;
  systemPrompt: string | null;
  /** The build-view task (set by the build command and event). */
  buildTask: string | null;

  setInput: (text: string) => void;
  addImages: (urls: string[]) => void;
  removeImage: (index: number) => void;
  addAttachments: (list: PendingAttachment[]) => void;
  removeAttachment: (index: number) => void;
  setPendingQuestion: (question: PendingQuestion | null) => void;
  setSystemPrompt: (prompt: string | null) => void;
  setBuildTask: (task: string | null) => void;
}

export const initialChatPanelState = {
  input: '',
  pendingImages: [] as string[],
  pendingAttachments: [] as PendingAttachment[],
  pendingQuestion: null as PendingQuestion | null,
  systemPrompt: null as string | null,
  buildTask: null as string | null,
};

export const useChatPanelStore = create<ChatPanelState>()((set) => ({
  ...initialChatPanelState,
  setInput: (text) => set({ input: text }),
  addImages: (urls) => set((s) => ({ pendingImages: [...s.pendingImages, ...urls] })),
  removeImage: (index) => set((s) => ({ pendingImages: s.pendingImages.filter((_, i) => i !== index) })),
  addAttachments: (list) => set((s) => ({ pendingAttachments: [...s.pendingAttachments, ...list] })),
  removeAttachment: (index) => set((s) => ({ pendingAttachments: s.pendingAttachments.filter((_, i) => i !== index) })),
  setPendingQuestion: (question) => set({ pendingQuestion: question }),
  setSystemPrompt: (prompt) => set({ systemPrompt: prompt }),
  setBuildTask: (task) => set({ buildTask: task }),
}));

export function resetChatPanelStore(): void {
  useChatPanelStore.setState({ ...initialChatPanelState });
}
