// A long chat's history, read in pages from its newest rows backwards.
import type { HistoryMessage } from '../api/types';
import type { ChatMessage } from './conversation';

export const PAGE_ROWS = 50;

export type FetchPage = (limit: number, before?: number) => Promise<HistoryMessage[]>;

export interface Pager {
  earliest: number; // row id of the earliest row loaded; 0 before the first page
  more: boolean; // rows before `earliest` may exist
  loading: Promise<Omit<ChatMessage, 'id'>[]> | null;
}

export function newPager(): Pager {
  return { earliest: 0, more: true, loading: null };
}

export function messagesOf(rows: HistoryMessage[]): Omit<ChatMessage, 'id'>[] {
  return rows.map((r) => ({
    author: r.type === 'prompt' ? ('user' as const) : ('assistant' as const),
    content: r.content,
    state: 'done' as const,
    notice: false,
    rowId: r.id || undefined,
    model: r.type === 'prompt' ? undefined : r.model || undefined,
  }));
}

// Rows as stored, oldest first: by id when every row has one, else by time (rows of the
// same second keep the server's order).
function ordered(rows: HistoryMessage[]): { rows: HistoryMessage[]; ids: boolean } {
  const ids = rows.length > 0 && rows.every((r) => typeof r.id === 'number' && r.id > 0);
  const indexed = rows.map((r, i) => ({ r, i }));
  if (ids) indexed.sort((a, b) => a.r.id! - b.r.id!);
  else indexed.sort((a, b) => a.r.created_at - b.r.created_at || a.i - b.i);
  return { rows: indexed.map(({ r }) => r), ids };
}

// The next page back (the newest on the first call), oldest first; [] once there is none.
// Calls made while one is under way share it.
export function nextPage(pager: Pager, fetch: FetchPage): Promise<Omit<ChatMessage, 'id'>[]> {
  if (pager.loading) return pager.loading;
  if (!pager.more) return Promise.resolve([]);
  const loading = fetch(PAGE_ROWS, pager.earliest || undefined)
    .then((page) => {
      // A server that answers without row ids sent the whole chat.
      const { rows, ids } = ordered(page);
      pager.more = ids && rows.length >= PAGE_ROWS;
      if (ids) pager.earliest = rows[0]!.id!;
      return messagesOf(rows);
    })
    .finally(() => {
      pager.loading = null;
    });
  pager.loading = loading;
  return loading;
}

// What a chat shows after a truncation, given every row the server kept: the rows the reader
// had loaded that are still there (at least the newest page); the pager goes on before them.
export function afterTruncation(pager: Pager, left: HistoryMessage[]): Omit<ChatMessage, 'id'>[] {
  const { rows, ids } = ordered(left);
  let start = 0;
  if (ids && pager.earliest) {
    const loaded = rows.findIndex((r) => r.id! >= pager.earliest);
    start = Math.min(loaded < 0 ? rows.length : loaded, Math.max(0, rows.length - PAGE_ROWS));
  }
  pager.more = start > 0;
  pager.earliest = ids && rows.length ? rows[start]!.id! : 0;
  return messagesOf(rows.slice(start));
}

// Pages asked for at most to bring a search hit's row in.
export const HIT_PAGES = 40;

// Loads one earlier page at a time (`loadOne`: false when it failed) until `found` holds,
// there is nothing before, or `cap` pages were read. true when found.
export async function pageBackUntil(found: () => boolean, more: () => boolean, loadOne: () => Promise<boolean>, cap = HIT_PAGES): Promise<boolean> {
  for (let n = 0; n < cap && !found() && more(); n++) if (!(await loadOne())) break;
  return found();
}
