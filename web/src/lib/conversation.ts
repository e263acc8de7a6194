// The messages of one open chat and how the socket's frames change them. Pure: no DOM,
// no network, so that every frame order can be tested on its own.
import { isNotice, type Frame } from '../api/socket';

export type Author = 'user' | 'assistant';
export type MessageState = 'done' | 'streaming' | 'cut' | 'stopped';

export interface ChatMessage {
  id: number;
  author: Author;
  content: string;
  state: MessageState;
  notice: boolean; // a notice of the server (account refused, upstream failure), not an answer
  rowId?: number; // the stored history row it was loaded from; unknown for what arrived on this page
  model?: string; // the model that answered
}

// idle: a prompt may be sent. waiting: a prompt was sent, no answer began yet.
// streaming: an answer is arriving.
export type Phase = 'idle' | 'waiting' | 'streaming';

export interface Conversation {
  messages: ChatMessage[];
  phase: Phase;
  nextId: number;
  firstId: number; // ids of rows put before the first go down from here
  // A notice closed with its own "end"; the server may follow it with one more "end"
  // for the same prompt, which must not end the next prompt.
  spareEnd: boolean;
  stopRequested: boolean;
}

export function newConversation(messages: Omit<ChatMessage, 'id'>[] = []): Conversation {
  return {
    messages: messages.map((m, i) => ({ ...m, id: i })),
    phase: 'idle',
    nextId: messages.length,
    firstId: 0,
    spareEnd: false,
    stopRequested: false,
  };
}

// Rows of an earlier page go before the others.
export function prependMessages(c: Conversation, messages: Omit<ChatMessage, 'id'>[]): void {
  const before = messages.map((m, i) => ({ ...m, id: c.firstId - messages.length + i }));
  c.firstId -= messages.length;
  c.messages.unshift(...before);
}

function push(c: Conversation, m: Omit<ChatMessage, 'id'>): ChatMessage {
  const msg = { ...m, id: c.nextId++ };
  c.messages.push(msg);
  return msg;
}

function open(c: Conversation): ChatMessage | undefined {
  const last = c.messages[c.messages.length - 1];
  return last && last.author === 'assistant' && last.state === 'streaming' ? last : undefined;
}

export function canSend(c: Conversation): boolean {
  return c.phase === 'idle';
}

// The prompt as sent; the caller has already written it to the socket.
export function promptSent(c: Conversation, text: string): void {
  push(c, { author: 'user', content: text, state: 'done', notice: false });
  c.phase = 'waiting';
  c.stopRequested = false;
}

export function stopRequested(c: Conversation): void {
  if (c.phase !== 'idle') c.stopRequested = true;
}

export function applyFrame(c: Conversation, frame: Frame): void {
  switch (frame.type) {
    case 'start': {
      const prev = open(c);
      if (prev) prev.state = 'done';
      c.spareEnd = false;
      push(c, { author: 'assistant', content: '', state: 'streaming', notice: false });
      if (c.phase === 'waiting') c.phase = 'streaming';
      return;
    }
    case 'middle': {
      let msg = open(c);
      if (!msg) {
        // A piece without its "start": show it all the same.
        msg = push(c, { author: 'assistant', content: '', state: 'streaming', notice: false });
        if (c.phase === 'waiting') c.phase = 'streaming';
      }
      msg.content += frame.content;
      return;
    }
    case 'end': {
      const msg = open(c);
      if (msg) {
        msg.notice = isNotice(msg.content);
        msg.state = c.stopRequested && !msg.notice ? 'stopped' : 'done';
        // A notice may be the whole answer (no further "end" comes), so the prompt is over
        // either way; a second "end" that belongs to it is kept from ending the next one.
        c.spareEnd = msg.notice;
        c.phase = 'idle';
        c.stopRequested = false;
        return;
      }
      if (c.spareEnd && !c.stopRequested) {
        c.spareEnd = false;
        return;
      }
      // The prompt ended without an answer (stopped before it began).
      c.spareEnd = false;
      c.phase = 'idle';
      c.stopRequested = false;
      return;
    }
  }
}

// The socket closed: whatever was still arriving is cut off and is never asked again.
export function socketLost(c: Conversation): void {
  const msg = open(c);
  if (msg) msg.state = 'cut';
  else if (c.phase === 'waiting') {
    const last = c.messages[c.messages.length - 1];
    if (last && last.author === 'user') last.state = 'cut';
  }
  c.phase = 'idle';
  c.spareEnd = false;
  c.stopRequested = false;
}
