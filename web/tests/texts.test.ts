import { describe, expect, it } from 'vitest';
import { isNotice, serverText, SERVER_TEXTS } from '../src/api/texts';

describe('server texts', () => {
  it('tells notices from answers and from the model text', () => {
    for (const [text, notice] of [
      ['当前聊天角色不存在或者未启用！！！', true],
      ['![](images/wx.png)', true],
      ['请求 OpenAI API 失败：rate limited', true],
      ['用户名已存在', false],
      ['当前聊天角色不存在或者未启用', false],
      ['hello', false],
    ] as const) {
      expect(isNotice(text), text).toBe(notice);
    }
  });

  it('gives the English text of a known message, the server text of others', () => {
    expect(serverText('用户名已存在', 'en')).toBe('The user name is taken.');
    expect(serverText('用户名已存在', 'zh')).toBe('用户名已存在');
    expect(serverText('请求 OpenAI API 失败：boom', 'en')).toBe('The upstream API request failed: boom');
    expect(serverText('No chats found', 'zh')).toBe('没有找到对话。');
    expect(serverText('Save failed: duplicate', 'en')).toBe('Save failed: duplicate');
    expect(serverText('something new', 'en')).toBe('something new');
  });

  it('has an English text for every server text', () => {
    for (const t of SERVER_TEXTS) expect(t.english.length, t.name).toBeGreaterThan(0);
  });
});
