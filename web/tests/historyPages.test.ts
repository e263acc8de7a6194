import { describe, expect, it, vi } from 'vitest';
import { afterTruncation, HIT_PAGES, newPager, nextPage, pageBackUntil, PAGE_ROWS, type FetchPage } from '../src/lib/historyPages';
import { newConversation, prependMessages } from '../src/lib/conversation';
import type { HistoryMessage } from '../src/api/types';

function rows(n: number): HistoryMessage[] {
  return Array.from({ length: n }, (_, i) => ({
    id: i + 1,
    created_at: 1000 + i,
    chat_id: 'c',
    role_id: 1,
    type: i % 2 ? 'reply' : 'prompt',
    icon: '',
    tokens: 1,
    content: `row ${i + 1}`,
  }));
}

// What the server answers: the `limit` rows before `before`, oldest first.
function server(all: HistoryMessage[]): FetchPage {
  return async (limit, before) => {
    const older = all.filter((r) => before === undefined || r.id! < before);
    return older.slice(Math.max(0, older.length - limit));
  };
}

describe('history in pages', () => {
  it.each([0, 1, PAGE_ROWS - 1, PAGE_ROWS, PAGE_ROWS + 1, 2 * PAGE_ROWS, 123])('%i rows come back whole, in order, once each', async (n) => {
    const fetch = vi.fn(server(rows(n)));
    const pager = newPager();
    const c = newConversation(await nextPage(pager, fetch));
    expect(c.messages.length).toBe(Math.min(n, PAGE_ROWS));
    for (;;) {
      const earlier = await nextPage(pager, fetch);
      if (!earlier.length) break;
      prependMessages(c, earlier);
    }
    expect(c.messages.map((m) => m.content)).toEqual(rows(n).map((r) => r.content));
    expect(new Set(c.messages.map((m) => m.id)).size).toBe(n);
    expect(pager.more).toBe(false);
    expect(c.messages.map((m) => m.rowId)).toEqual(rows(n).map((r) => r.id));
    // No request once the first row is in, and none asked twice.
    const calls = fetch.mock.calls.length;
    await nextPage(pager, fetch);
    expect(fetch.mock.calls.length).toBe(calls);
    expect(new Set(fetch.mock.calls.map((c) => c[1])).size).toBe(calls);
  });

  it('asks once for a page however often the reader scrolls while it comes', async () => {
    const fetch = vi.fn(server(rows(200)));
    const pager = newPager();
    await nextPage(pager, fetch);
    const [a, b] = await Promise.all([nextPage(pager, fetch), nextPage(pager, fetch)]);
    expect(a).toBe(b);
    expect(fetch).toHaveBeenCalledTimes(2);
    expect(fetch.mock.calls[1]).toEqual([PAGE_ROWS, 151]);
  });

  it('takes an answer without row ids as the whole chat, ordered by time', async () => {
    const whole = rows(80).map((r) => ({ ...r, id: 0 })).reverse();
    const pager = newPager();
    const got = await nextPage(pager, async () => whole);
    expect(got.map((m) => m.content)).toEqual(rows(80).map((r) => r.content));
    expect(pager.more).toBe(false);
  });

  it('may try a failed page again', async () => {
    const pager = newPager();
    await expect(nextPage(pager, async () => Promise.reject(new Error('down')))).rejects.toThrow('down');
    expect(pager.more).toBe(true);
    expect((await nextPage(pager, server(rows(3)))).length).toBe(3);
  });
});

describe('a chat after a truncation', () => {
  // 300 rows stored; the reader loaded the newest three pages (rows 151..300).
  async function loaded(pages: number) {
    const pager = newPager();
    for (let i = 0; i < pages; i++) await nextPage(pager, server(rows(300)));
    return pager;
  }

  it.each([
    ['keeps the loaded rows still stored', 3, 250, 151, 249, true],
    ['keeps at least the newest page', 1, 220, 170, 219, true],
    ['shows all when fewer than a page are left', 3, 20, 1, 19, false],
    ['shows all when the reader had read back to the first row', 6, 250, 1, 249, false],
  ])('%s', async (_, pages, from, first, last, more) => {
    const pager = await loaded(pages);
    const left = rows(300).filter((r) => r.id! < from);
    // In any order: the shown rows come oldest first.
    const shown = afterTruncation(pager, [...left].reverse());
    expect([shown[0]?.rowId, shown[shown.length - 1]?.rowId]).toEqual([first, last]);
    expect(pager).toMatchObject({ more, earliest: first });
    // Paging goes on right before the rows shown, to the first row, none twice.
    const c = newConversation(shown);
    for (let p; (p = await nextPage(pager, server(left))).length; ) prependMessages(c, p);
    expect(c.messages.map((m) => m.rowId)).toEqual(left.map((r) => r.id));
  });

  it('takes a chat whose rows carry no ids whole', () => {
    const pager = newPager();
    const shown = afterTruncation(pager, rows(80).map((r) => ({ ...r, id: 0 })));
    expect(shown.length).toBe(80);
    expect(pager.more).toBe(false);
  });
});

describe('paging back to a search hit', () => {
  const long = rows(PAGE_ROWS * (HIT_PAGES + 5));
  const n = long.length;
  it.each([
    ['in the newest page', long, n - 10, 0, true],
    ['three pages back', long, n - 3 * PAGE_ROWS, 3, true],
    ['past the cap', long, 1, HIT_PAGES, false],
    ['removed since the search', rows(120).filter((r) => r.id !== 60), 60, 2, false],
  ])('a row %s', async (_, stored, row, pagesRead, found) => {
    const fetch = vi.fn(server(stored));
    const pager = newPager();
    const c = newConversation(await nextPage(pager, fetch));
    const has = () => c.messages.some((m) => m.rowId === row);
    const got = await pageBackUntil(has, () => pager.more, async () => {
      prependMessages(c, await nextPage(pager, fetch));
      return true;
    });
    expect(got).toBe(found);
    expect(fetch.mock.calls.length - 1).toBe(pagesRead);
  });

  it('stops at a page that failed', async () => {
    let calls = 0;
    expect(await pageBackUntil(() => false, () => true, async () => (calls++, false))).toBe(false);
    expect(calls).toBe(1);
  });
});
