import { describe, expect, it } from 'vitest';
import { serverText } from '../src/lib/serverText';
import { promptBytes, promptTooLong, sizeText } from '../src/lib/promptSize';
import { atBottom } from '../src/lib/follow';
import { callsToAdd, dateToExpiry, expiryToDate } from '../src/lib/expiry';
import {
  applyStopped,
  applyStoppedRows,
  forgetStopped,
  keepStopped,
  markStopped,
  markStoppedRow,
  MAX_CHATS,
  replyOrdinal,
  stoppedOf,
  stoppedRowsOf,
} from '../src/lib/stoppedMarks';
import type { ChatMessage } from '../src/lib/conversation';

describe('server messages in the interface language', () => {
  it.each([
    ['用户名已存在', 'en', 'The user name is taken.'],
    ['用户名或密码错误', 'en', 'Wrong user name or password.'],
    ['您的对话次数已经用尽，请联系管理员充值！', 'en', 'You have used up your calls. Please ask the administrator for more!'],
    ['输入内容过长，请缩短后再发送！', 'en', 'The message is too long. Please shorten it and send it again!'],
    ['用户名已存在', 'zh', '用户名已存在'],
    ['No such key', 'zh', '没有这个 Key。'],
    ['No such key', 'en', 'No such key.'],
    ['record not found', 'zh', '还没有这组设置。'],
    ['Not Authorized', 'en', 'Not signed in.'],
    ['请求 OpenAI API 失败：model overloaded', 'en', 'The upstream API request failed: model overloaded'],
    ['请求 OpenAI API 失败：model overloaded', 'zh', '请求 OpenAI API 失败：model overloaded'],
    ['something the table does not know', 'en', 'something the table does not know'],
    ['', 'en', ''],
  ] as const)('%s in %s', (message, locale, shown) => {
    expect(serverText(message, locale)).toBe(shown);
  });
});

describe('prompt size', () => {
  it('counts UTF-8 bytes as the server does', () => {
    expect(promptBytes('abc')).toBe(3);
    expect(promptBytes('é')).toBe(2);
    expect(promptBytes('你好')).toBe(6);
    expect(promptBytes('😀')).toBe(4);
  });
  it.each([
    ['x'.repeat(16), 16, false],
    ['x'.repeat(17), 16, true],
    ['é'.repeat(8), 16, false],
    ['é'.repeat(9), 16, true],
    ['', 1, false],
  ])('%#: %j within %d is too long: %s', (text, max, long) => {
    expect(promptTooLong(text, max)).toBe(long);
  });
  it('names sizes for people', () => {
    expect(sizeText(512)).toBe('512 B');
    expect(sizeText(1536)).toBe('1.5 KiB');
    expect(sizeText(1024 * 1024)).toBe('1 MiB');
  });
});

describe('following the bottom of the list', () => {
  it.each([
    [900, 100, 1000, true],
    [880, 100, 1000, true],
    [870, 100, 1000, false],
    [0, 100, 1000, false],
    [0, 500, 400, true],
  ])('top %d, height %d, content %d: at the bottom %s', (top, height, content, bottom) => {
    expect(atBottom(top, height, content)).toBe(bottom);
  });
});

describe('the users page fields', () => {
  it('an expiry date is the end of that day, and shows as that day again', () => {
    const s = dateToExpiry('2031-05-17')!;
    expect(new Date(s * 1000).getHours()).toBe(23);
    expect(expiryToDate(s)).toBe('2031-05-17');
    expect(dateToExpiry('')).toBe(0);
    expect(expiryToDate(0)).toBe('');
    expect(dateToExpiry('2031-02-30')).toBeNull();
    expect(dateToExpiry('tomorrow')).toBeNull();
  });
  it.each([
    ['10', 10],
    [' -3 ', -3],
    ['+5', 5],
    ['0', null],
    ['1.5', null],
    ['', null],
    ['1000000001', null],
  ])('calls to add %j: %s', (text, n) => {
    expect(callsToAdd(text)).toBe(n);
  });
});

function msg(author: 'user' | 'assistant', content: string, notice = false): ChatMessage {
  return { id: 0, author, content, state: 'done', notice };
}

describe('stopped marks', () => {
  it('count stored replies only: no notices, no empty answers', () => {
    const list = [msg('user', 'a'), msg('assistant', 'x'), msg('user', 'b'), msg('assistant', 'n', true), msg('assistant', ''), msg('user', 'c'), msg('assistant', 'y')];
    expect(replyOrdinal(list, 1)).toBe(0);
    expect(replyOrdinal(list, 6)).toBe(1);
  });
  it('survive a reload of the history and go with their chat', () => {
    localStorage.clear();
    markStopped(localStorage, 'c1', 1);
    markStopped(localStorage, 'c1', 1);
    markStopped(localStorage, 'c2', 0);
    expect([...stoppedOf(localStorage, 'c1')]).toEqual([1]);
    const history = [msg('user', 'a'), msg('assistant', 'x'), msg('user', 'b'), msg('assistant', 'y')];
    applyStopped(history, stoppedOf(localStorage, 'c1'));
    expect(history.map((m) => m.state)).toEqual(['done', 'done', 'done', 'stopped']);
    forgetStopped(localStorage, 'c1');
    expect(stoppedOf(localStorage, 'c1').size).toBe(0);
    expect(stoppedOf(localStorage, 'c2').size).toBe(1);
    forgetStopped(localStorage);
    expect(stoppedOf(localStorage, 'c2').size).toBe(0);
  });
  it('keep at most a bounded number of chats, dropping the oldest', () => {
    localStorage.clear();
    for (let i = 0; i <= MAX_CHATS; i++) markStopped(localStorage, `c${i}`, 0);
    expect(stoppedOf(localStorage, 'c0').size).toBe(0);
    expect(stoppedOf(localStorage, `c${MAX_CHATS}`).size).toBe(1);
    localStorage.setItem('vesperine.stopped', 'not json');
    expect(stoppedOf(localStorage, 'c1').size).toBe(0);
  });
  it('in a chat read in pages, mark the stored row, beside positions of the same chat', () => {
    localStorage.clear();
    markStopped(localStorage, 'c1', 0);
    markStoppedRow(localStorage, 'c1', 42);
    expect([...stoppedOf(localStorage, 'c1')]).toEqual([0]);
    expect([...stoppedRowsOf(localStorage, 'c1')]).toEqual([42]);
    const page = [
      { ...msg('user', 'a'), rowId: 41 },
      { ...msg('assistant', 'x'), rowId: 42 },
      { ...msg('assistant', 'y'), rowId: 44 },
    ];
    applyStoppedRows(page, stoppedRowsOf(localStorage, 'c1'));
    expect(page.map((m) => m.state)).toEqual(['done', 'stopped', 'done']);
  });
  it('after a truncation, keep the row marks before the first row removed and the positions still stored', () => {
    localStorage.clear();
    for (const n of [0, 3]) markStopped(localStorage, 'c1', n);
    for (const r of [40, 42, 50]) markStoppedRow(localStorage, 'c1', r);
    keepStopped(localStorage, 'c1', 2, 42);
    expect([...stoppedOf(localStorage, 'c1')]).toEqual([0]);
    expect([...stoppedRowsOf(localStorage, 'c1')]).toEqual([40]);
  });
});
