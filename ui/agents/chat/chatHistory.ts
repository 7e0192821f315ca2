// The conversation as the send routes pass it on: the history window of the
// API routes and the history block of the Claude Code route.
import type { ProviderMessage } from '../../ai/wire';
import type { ChatMessageData } from '../../base/chatTypes';

export const HISTORY_HEAD_COUNT = 6;
export const HISTORY_TAIL_COUNT = 20;
export const CLI_HISTORY_MIN_MESSAGES = 10;
export const CLI_HISTORY_CHAR_BUDGET = 4000;
export const CLI_HISTORY_MAX_MESSAGES = 30;
export const CLI_HISTORY_MESSAGE_CHARS = 800;

export type HistoryMarker = 'short' | 'long';

function markerText(left: number, marker: HistoryMarker): string {
  return marker === 'short'
    ? `[${left} aeltere Nachrichten ausgelassen.]`
    : `[${left} aeltere Nachrichten ausgelassen. Behalte den Kontext aus den ersten Nachrichten (Zugangsdaten, Projektinfos, Aufgabenstellung) im Gedaechtnis.]`;
}

const asProviderMessage = (m: ChatMessageData): ProviderMessage => ({ role: m.role as ProviderMessage['role'], content: m.content });

/** All messages up to 26, else the first 6, a note of how many were left out, and the last 20. */
export function historyWindow(list: ChatMessageData[], marker: HistoryMarker): ProviderMessage[] {
  if (list.length <= HISTORY_HEAD_COUNT + HISTORY_TAIL_COUNT) return list.map(asProviderMessage);
  const left = list.length - HISTORY_HEAD_COUNT - HISTORY_TAIL_COUNT;
  return [
    ...list.slice(0, HISTORY_HEAD_COUNT).map(asProviderMessage),
    { role: 'system', content: markerText(left, marker) },
    ...list.slice(-HISTORY_TAIL_COUNT).map(asProviderMessage),
  ];
}

/** The system prompt (when there is one) followed by the window of the earlier messages. */
export function withSystemPrompt(systemPrompt: string | null, messages: ProviderMessage[]): ProviderMessage[] {
  return systemPrompt ? [{ role: 'system', content: systemPrompt }, ...messages] : messages;
}

/** The Claude Code history block: newest first until the minimum and the budget are met, at most 30. */
export function cliHistoryBlock(earlier: ChatMessageData[]): string {
  const taken: string[] = [];
  let chars = 0;
  for (let i = earlier.length - 1; i >= 0; i--) {
    if (!((taken.length < CLI_HISTORY_MIN_MESSAGES || chars < CLI_HISTORY_CHAR_BUDGET) && taken.length < CLI_HISTORY_MAX_MESSAGES)) break;
    const m = earlier[i];
    const text = m.content.slice(0, CLI_HISTORY_MESSAGE_CHARS);
    taken.push(`${m.role === 'user' ? 'User' : 'Assistant'}: ${text}`);
    chars += text.length;
  }
  if (taken.length === 0) return '';
  return `[Chat-Verlauf (${taken.length} Nachrichten)]\n${taken.reverse().join('\n\n')}\n[/Chat-Verlauf]\n\n`;
}
