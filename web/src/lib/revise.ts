// Which stored history row an edit or a regeneration starts from, and a history read back
// as messages. Pure, so that every shape of a chat can be tested on its own.
import type { HistoryMessage } from '../api/types';
import type { ChatMessage } from './conversation';
import { messagesOf as rowsAsMessages } from './historyPages';

export type StoredRow = Pick<HistoryMessage, 'id' | 'type' | 'content'>;

// The history as messages, oldest first (rows of the same second keep the server's order).
export function messagesOf(rows: HistoryMessage[]): Omit<ChatMessage, 'id'>[] {
  return rowsAsMessages(
    rows
      .map((r, i) => ({ r, i }))
      .sort((a, b) => a.r.created_at - b.r.created_at || a.i - b.i)
      .map(({ r }) => r),
  );
}

// The index of the prompt that the last answer answers; -1 when the chat ends otherwise.
export function lastAnswerPrompt(messages: ChatMessage[]): number {
  const last = messages.length - 1;
  if (last < 1 || messages[last]!.author !== 'assistant') return -1;
  for (let i = last - 1; i >= 0; i--) if (messages[i]!.author === 'user') return i;
  return -1;
}

export function isLastPrompt(messages: ChatMessage[], index: number): boolean {
  return !messages.slice(index + 1).some((m) => m.author === 'user');
}

// The row id of the prompt at `index`. A prompt sent on this page has no id yet: it is the
// stored prompt of the same text that stands as far from the end among its namesakes.
// Undefined when it was never stored (refused, or the history is off).
export function rowOf(messages: ChatMessage[], index: number, rows: StoredRow[]): number | undefined {
  const target = messages[index];
  if (!target || target.author !== 'user') return undefined;
  if (target.rowId) return target.rowId;
  const later = messages.slice(index + 1).filter((m) => m.author === 'user' && m.content === target.content).length;
  const same = rows.filter((r) => r.type === 'prompt' && r.content === target.content);
  return same[same.length - 1 - later]?.id || undefined;
}

// Replies that stay stored after a truncation: their stopped marks stay, later ones go.
export function storedReplies(messages: Omit<ChatMessage, 'id'>[]): number {
  return messages.filter((m) => m.author === 'assistant' && !m.notice && m.content !== '').length;
}
