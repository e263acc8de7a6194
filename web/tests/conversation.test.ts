import { describe, expect, it } from 'vitest';
import type { Frame } from '../src/api/socket';
import { parseFrame } from '../src/api/socket';
import { applyFrame, canSend, newConversation, promptSent, socketLost, stopRequested } from '../src/lib/conversation';

const start: Frame = { type: 'start', content: '' };
const end: Frame = { type: 'end', content: '' };
const mid = (content: string): Frame => ({ type: 'middle', content });

function run(frames: Frame[], prompt = 'hi') {
  const c = newConversation();
  promptSent(c, prompt);
  for (const f of frames) applyFrame(c, f);
  return c;
}

describe('frame sequence', () => {
  it('joins the pieces of one answer and frees the input on "end"', () => {
    const c = newConversation();
    promptSent(c, 'hi');
    expect(canSend(c)).toBe(false);
    applyFrame(c, start);
    expect(c.phase).toBe('streaming');
    applyFrame(c, mid('Hel'));
    applyFrame(c, mid('lo'));
    expect(c.messages[1]).toMatchObject({ author: 'assistant', content: 'Hello', state: 'streaming' });
    applyFrame(c, end);
    expect(c.messages[1]).toMatchObject({ content: 'Hello', state: 'done', notice: false });
    expect(canSend(c)).toBe(true);
  });

  it('marks notices, and the extra "end" after one does not end the next prompt', () => {
    const c = run([start, mid('您的对话次数已经用尽，请联系管理员充值！'), end, start, mid('![](images/wx.png)'), end]);
    expect(c.messages.slice(1).map((m) => m.notice)).toEqual([true, true]);
    expect(canSend(c)).toBe(true);
    promptSent(c, 'again');
    applyFrame(c, end); // the reading task's "end" of the refused prompt
    expect(c.phase).toBe('waiting');
    applyFrame(c, start);
    applyFrame(c, mid('ok'));
    applyFrame(c, end);
    expect(c.messages[c.messages.length - 1]).toMatchObject({ content: 'ok', notice: false, state: 'done' });
  });

  it('treats an upstream error text as a notice', () => {
    const c = run([start, mid('请求 OpenAI API 失败：bad key'), end, end]);
    expect(c.messages[1]!.notice).toBe(true);
    expect(c.phase).toBe('idle');
  });

  it('ends a prompt stopped before its answer began on the bare "end"', () => {
    const c = newConversation();
    promptSent(c, 'hi');
    stopRequested(c);
    applyFrame(c, end);
    expect(c.phase).toBe('idle');
    expect(c.messages).toHaveLength(1);
  });

  it('keeps the pieces of a stopped answer and marks it stopped', () => {
    const c = newConversation();
    promptSent(c, 'hi');
    applyFrame(c, start);
    applyFrame(c, mid('par'));
    stopRequested(c);
    applyFrame(c, end);
    expect(c.messages[1]).toMatchObject({ content: 'par', state: 'stopped' });
  });

  it('cuts off an answer when the socket closes mid-answer, and the prompt is not sent again', () => {
    const c = run([start, mid('half')]);
    socketLost(c);
    expect(c.messages[1]).toMatchObject({ content: 'half', state: 'cut' });
    expect(c.messages.filter((m) => m.author === 'user')).toHaveLength(1);
    expect(canSend(c)).toBe(true);
  });

  it('marks the prompt itself when the socket closes before any answer', () => {
    const c = run([]);
    socketLost(c);
    expect(c.messages[0]).toMatchObject({ author: 'user', state: 'cut' });
  });

  it('shows a piece that came without "start", and a notice sent on opening', () => {
    const c = run([mid('x'), end]);
    expect(c.messages[1]!.content).toBe('x');
    const idle = newConversation();
    for (const f of [start, mid('当前聊天角色不存在或者未启用！！！'), end]) applyFrame(idle, f);
    expect(idle.messages[0]!.notice).toBe(true);
    expect(idle.phase).toBe('idle');
  });

  it('reads only well-formed frames', () => {
    expect(parseFrame('{"type":"middle","content":"a"}')).toEqual({ type: 'middle', content: 'a' });
    expect(parseFrame('{"type":"end"}')).toEqual({ type: 'end', content: '' });
    for (const bad of ['', 'nope', '[]', 'null', '{"type":"other","content":""}', '{"content":"x"}'])
      expect(parseFrame(bad)).toBeNull();
  });
});
