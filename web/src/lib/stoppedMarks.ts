// Which stored answers were stopped by the user. The server keeps a stopped answer as an
// ordinary reply, so the mark is kept in this browser: per chat, the positions of the
// stopped answers among its stored replies, or ("#" and the row id) the rows themselves in a
// chat read in pages, where the replies before the first page are not counted.
import type { ChatMessage } from './conversation';

export const STOPPED_KEY = 'vesperine.stopped';
// Chats remembered at most; the oldest marks go first.
export const MAX_CHATS = 200;

type Marks = Record<string, (number | string)[]>;

function read(storage: Storage): Marks {
  try {
    const v = JSON.parse(storage.getItem(STOPPED_KEY) ?? '{}') as unknown;
    return v && typeof v === 'object' && !Array.isArray(v) ? (v as Marks) : {};
  } catch {
    return {};
  }
}

function write(storage: Storage, marks: Marks): void {
  try {
    storage.setItem(STOPPED_KEY, JSON.stringify(marks));
  } catch {
    // Storage full or refused: the mark is lost, nothing else.
  }
}

// The position among stored replies of the answer at `index`: answers that carry text
// and are no notice are stored, nothing else is.
export function replyOrdinal(messages: ChatMessage[], index: number): number {
  let n = 0;
  for (let i = 0; i < index; i++) {
    const m = messages[i]!;
    if (m.author === 'assistant' && !m.notice && m.content !== '') n++;
  }
  return n;
}

export function markStopped(storage: Storage, chatId: string, ordinal: number | string): void {
  const marks = read(storage);
  const list = (marks[chatId] ?? []).filter((n) => n !== ordinal);
  list.push(ordinal);
  delete marks[chatId];
  marks[chatId] = list; // last written goes last, so the oldest chat is the first key
  const chatsKept = Object.keys(marks);
  for (const id of chatsKept.slice(0, Math.max(0, chatsKept.length - MAX_CHATS))) delete marks[id];
  write(storage, marks);
}

export function stoppedOf(storage: Storage, chatId: string): Set<number> {
  const list = read(storage)[chatId];
  return new Set(Array.isArray(list) ? list.filter((n): n is number => Number.isInteger(n)) : []);
}

export function markStoppedRow(storage: Storage, chatId: string, rowId: number): void {
  markStopped(storage, chatId, `#${rowId}`);
}

export function stoppedRowsOf(storage: Storage, chatId: string): Set<number> {
  const list = read(storage)[chatId];
  if (!Array.isArray(list)) return new Set();
  return new Set(list.filter((n): n is string => typeof n === 'string' && /^#\d+$/.test(n)).map((n) => Number(n.slice(1))));
}

export function applyStoppedRows(messages: ChatMessage[], rows: Set<number>): void {
  if (!rows.size) return;
  for (const m of messages) if (m.rowId !== undefined && rows.has(m.rowId) && m.author === 'assistant') m.state = 'stopped';
}

// chatId undefined: every chat (all were cleared).
export function forgetStopped(storage: Storage, chatId?: string): void {
  if (chatId === undefined) {
    storage.removeItem(STOPPED_KEY);
    return;
  }
  const marks = read(storage);
  if (!(chatId in marks)) return;
  delete marks[chatId];
  write(storage, marks);
}

// Marks the stored answers of a freshly loaded history.
export function applyStopped(messages: ChatMessage[], ordinals: Set<number>): void {
  if (!ordinals.size) return;
  let n = 0;
  for (const m of messages) {
    if (m.author !== 'assistant' || m.notice || m.content === '') continue;
    if (ordinals.has(n)) m.state = 'stopped';
    n++;
  }
}

// A truncated chat keeps the marks of the replies it still stores: positions below `kept`,
// and rows before `fromRow`, the first row removed.
export function keepStopped(storage: Storage, chatId: string, kept: number, fromRow = Infinity): void {
  const marks = read(storage);
  const list = marks[chatId];
  if (!Array.isArray(list)) return;
  const left = list.filter((n) => (Number.isInteger(n) && (n as number) < kept) || (typeof n === 'string' && /^#\d+$/.test(n) && Number(n.slice(1)) < fromRow));
  if (left.length === list.length) return;
  if (left.length) marks[chatId] = left;
  else delete marks[chatId];
  write(storage, marks);
}
