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
  }));
}

// The next page back (the newest on the first call), oldest first; [] once there is none.
// Calls made while one is under way share it.
export function nextPage(pager: Pager, fetch: FetchPage): Promise<Omit<ChatMessage, 'id'>[]> {
  if (pager.loading) return pager.loading;
  if (!pager.more) return Promise.resolve([]);
  const loading = fetch(PAGE_ROWS, pager.earliest || undefined)
    .then((rows) => {
      // A server that answers without row ids sent the whole chat.
      const ids = rows.length > 0 && rows.every((r) => typeof r.id === 'number' && r.id > 0);
      pager.more = ids && rows.length >= PAGE_ROWS;
      if (ids) pager.earliest = rows[0]!.id!;
      const ordered = rows.map((r, i) => ({ r, i }));
      if (ids) ordered.sort((a, b) => a.r.id! - b.r.id!);
      else ordered.sort((a, b) => a.r.created_at - b.r.created_at || a.i - b.i);
      return messagesOf(ordered.map(({ r }) => r));
    })
    .finally(() => {
      pager.loading = null;
    });
  pager.loading = loading;
  return loading;
}
