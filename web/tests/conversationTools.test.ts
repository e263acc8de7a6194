import { describe, expect, it } from 'vitest';
import type { ChatMessage } from '../src/lib/conversation';
import type { HistoryMessage } from '../src/api/types';
import { isLastPrompt, lastAnswerPrompt, messagesOf, rowOf, storedReplies } from '../src/lib/revise';
import { snippetParts } from '../src/lib/searchText';
import { exportName } from '../src/lib/saveFile';
import { dispositionName } from '../src/api/http';
import { keepStopped, markStopped, stoppedOf } from '../src/lib/stoppedMarks';
import { promptOf, roleTestName } from '../src/lib/ownRoles';

const msg = (author: 'user' | 'assistant', content: string, extra: Partial<ChatMessage> = {}): ChatMessage => ({
  id: 0,
  author,
  content,
  state: 'done',
  notice: false,
  ...extra,
});
const row = (id: number, type: string, content: string, created_at = id, model = ''): HistoryMessage => ({
  id,
  created_at,
  chat_id: 'c',
  role_id: 1,
  type,
  icon: '',
  tokens: 1,
  content,
  model,
});

describe('the row an edit or a regeneration starts from', () => {
  // Stored: q1 a1 q2 a2 q1 a3 (the same question asked twice).
  const rows = [row(11, 'prompt', 'q1'), row(12, 'reply', 'a1'), row(13, 'prompt', 'q2'), row(14, 'reply', 'a2'), row(15, 'prompt', 'q1'), row(16, 'reply', 'a3')];
  const streamed = [msg('user', 'q1'), msg('assistant', 'a1'), msg('user', 'q2'), msg('assistant', 'a2'), msg('user', 'q1'), msg('assistant', 'a3')];

  it.each([
    ['the first of two namesakes', 0, 11],
    ['a prompt in the middle', 2, 13],
    ['the last of two namesakes', 4, 15],
    ['an answer is no prompt', 1, undefined],
  ])('sent on this page: %s', (_, index, id) => {
    expect(rowOf(streamed, index, rows)).toBe(id);
  });

  it('takes a loaded row id as it is, without the history', () => {
    expect(rowOf([msg('user', 'q', { rowId: 7 })], 0, [])).toBe(7);
  });

  it('finds nothing for a prompt that was never stored, and knows whether it is the last one', () => {
    // The last prompt was refused with a notice: not stored.
    const refused = [...streamed, msg('user', 'q3'), msg('assistant', 'Your account has been disabled', { notice: true })];
    expect(rowOf(refused, 6, rows)).toBeUndefined();
    expect(isLastPrompt(refused, 6)).toBe(true);
    expect(isLastPrompt(refused, 4)).toBe(false);
    // The history is off: nothing is stored at all.
    expect(rowOf(streamed, 4, [])).toBeUndefined();
  });

  it.each([
    ['ends with an answer', [msg('user', 'a'), msg('assistant', 'b'), msg('user', 'c'), msg('assistant', 'd')], 2],
    ['ends with a notice', [msg('user', 'a'), msg('assistant', 'refused', { notice: true })], 0],
    ['ends with a prompt', [msg('user', 'a'), msg('assistant', 'b'), msg('user', 'c')], -1],
    ['is empty', [], -1],
    ['has an answer alone', [msg('assistant', 'b')], -1],
  ])('the last answer\'s prompt when the chat %s', (_, messages, index) => {
    expect(lastAnswerPrompt(messages)).toBe(index);
  });
});

describe('a history read back as messages', () => {
  it('orders by time, keeps the server order within a second, carries the row id and the model of replies', () => {
    const m = messagesOf([row(3, 'reply', 'late', 20, 'gpt-4o'), row(1, 'prompt', 'first', 10), row(2, 'reply', 'second', 10, 'gpt-3.5-turbo')]);
    expect(m.map((x) => [x.author, x.content, x.rowId, x.model])).toEqual([
      ['user', 'first', 1, undefined],
      ['assistant', 'second', 2, 'gpt-3.5-turbo'],
      ['assistant', 'late', 3, 'gpt-4o'],
    ]);
  });

  it('counts the replies that stay stored and drops the stopped marks past them', () => {
    const left = messagesOf([row(1, 'prompt', 'q'), row(2, 'reply', 'a'), row(3, 'prompt', 'q2'), row(4, 'reply', 'b')]);
    expect(storedReplies(left)).toBe(2);
    localStorage.clear();
    for (const n of [0, 2, 3]) markStopped(localStorage, 'c', n);
    markStopped(localStorage, 'other', 5);
    keepStopped(localStorage, 'c', storedReplies(left));
    expect([...stoppedOf(localStorage, 'c')]).toEqual([0]);
    expect([...stoppedOf(localStorage, 'other')]).toEqual([5]);
    keepStopped(localStorage, 'c', 0);
    expect(localStorage.getItem('vesperine.stopped')).not.toContain('"c"');
  });
});

describe('search snippets', () => {
  it.each([
    ['case does not matter', 'The Quick fox', 'quick', [['The ', false], ['Quick', true], [' fox', false]]],
    ['every word and every occurrence', 'a cat and a dog, cat', 'cat dog', [['a ', false], ['cat', true], [' and a ', false], ['dog', true], [', ', false], ['cat', true]]],
    ['Chinese without spaces', '我们讨论了数据库的索引', '数据库', [['我们讨论了', false], ['数据库', true], ['的索引', false]]],
    ['characters that mean something to a pattern', 'cost (a+b)*2', '(a+b)*', [['cost ', false], ['(a+b)*', true], ['2', false]]],
    ['markup stays text', '<b>x</b>', 'x', [['<b>', false], ['x', true], ['</b>', false]]],
    ['no match', 'nothing here', 'zzz', [['nothing here', false]]],
    ['an empty query', 'text', '  ', [['text', false]]],
  ])('%s', (_, snippet, query, parts) => {
    expect(snippetParts(snippet, query).map((p) => [p.text, p.hit])).toEqual(parts);
  });
});

describe('export file names', () => {
  it.each([
    ['My chat', 'markdown', 'My chat.md'],
    ['a/b\\c:d*e?f"g<h>i|j', 'json', 'a_b_c_d_e_f_g_h_i_j.json'],
    ['...', 'json', 'chat.json'],
    ['', 'markdown', 'chat.md'],
    ['关于索引', 'markdown', '关于索引.md'],
    ['x'.repeat(200), 'json', `${'x'.repeat(80)}.json`],
  ] as const)('%j as %s', (title, format, name) => {
    expect(exportName(title, format)).toBe(name);
  });

  it.each([
    ['attachment; filename="chat.md"', 'chat.md'],
    ["attachment; filename=\"x.json\"; filename*=UTF-8''%E7%B4%A2%E5%BC%95.json", '索引.json'],
    ['attachment; filename=plain.json', 'plain.json'],
    ['attachment', ''],
    [null, ''],
  ])('the name %j gives', (header, name) => {
    expect(dispositionName(header)).toBe(name);
  });
});

describe('own roles', () => {
  const base = { id: 9, key: '', name: 'Mine', hello_msg: '', icon: '', enable: true, sort: 0 };
  it('reads the prompt from its member or from the system message', () => {
    expect(promptOf({ ...base, user_id: 3, prompt: 'be brief' })).toBe('be brief');
    expect(promptOf({ ...base, user_id: 3, context: [{ role: 'user', content: 'no' }, { role: 'system', content: 'be kind' }] })).toBe('be kind');
    expect(promptOf({ ...base, context: null })).toBe('');
  });
  it('names an own role by its id and a shared one by its key', () => {
    expect(roleTestName({ ...base, user_id: 3 })).toBe('role-own-9');
    expect(roleTestName({ ...base, key: 'gpt', user_id: 0 })).toBe('role-gpt');
  });
});
