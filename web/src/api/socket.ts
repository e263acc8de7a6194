// The chat socket: its address, its parameters and its frames. One ChatSocket is one
// WebSocket; reconnecting is the caller's decision (see lib/reconnect.ts).
import type { Frame } from './types';

export type { Frame, FrameType } from './types';

export interface SocketTarget {
  sessionId: string;
  chatId: string;
  roleId: number;
  model: string;
}

export interface SocketEvents {
  open(): void;
  frame(frame: Frame): void;
  // wasOpen: false when the socket never opened (server unreachable).
  closed(wasOpen: boolean): void;
}

export function socketUrl(target: SocketTarget, origin: Location | URL = window.location): string {
  const scheme = origin.protocol === 'https:' ? 'wss:' : 'ws:';
  const q = new URLSearchParams({
    sessionId: target.sessionId,
    chatId: target.chatId,
    roleId: String(target.roleId),
    model: target.model,
  });
  return `${scheme}//${origin.host}/api/chat/new?${q.toString()}`;
}

// A frame as the server sends it, or null for anything else.
export function parseFrame(data: string): Frame | null {
  let value: unknown;
  try {
    value = JSON.parse(data);
  } catch {
    return null;
  }
  if (typeof value !== 'object' || value === null) return null;
  const v = value as Record<string, unknown>;
  if (v.type !== 'start' && v.type !== 'middle' && v.type !== 'end') return null;
  return { type: v.type, content: typeof v.content === 'string' ? v.content : '' };
}

// The server's notices come as ordinary replies; these are their fixed texts.
const NOTICE_IMAGE = '![](images/wx.png)';
const NOTICES = [
  '当前聊天角色不存在或者未启用！！！',
  '非法用户，请联系管理员！',
  '您的账号已经被禁用，如果疑问，请联系管理员！',
  '您的对话次数已经用尽，请联系管理员充值！',
  '您的账号已经过期，请联系管理员！',
  '抱歉，AI 助手开小差了，请马上联系管理员去盘它。',
  '当前会话上下文长度超出限制，已为您删减会话上下文！',
  '当前对话内容超出模型的上下文长度限制，请缩短输入或开启新的对话！',
  '输入内容过长，请缩短后再发送！',
  '回答被中断，请重试。',
  '您无权访问该会话！',
  '会话服务暂时无法访问，请稍后再试',
];

export function isNotice(text: string): boolean {
  return text === NOTICE_IMAGE || NOTICES.includes(text) || text.startsWith('请求 OpenAI API 失败：');
}

const decoder = new TextDecoder();

export class ChatSocket {
  private ws: WebSocket;
  private opened = false;
  private done = false;

  constructor(target: SocketTarget, events: SocketEvents) {
    this.ws = new WebSocket(socketUrl(target));
    this.ws.binaryType = 'arraybuffer';
    this.ws.onopen = () => {
      this.opened = true;
      events.open();
    };
    this.ws.onmessage = (ev: MessageEvent) => {
      const text = typeof ev.data === 'string' ? ev.data : decoder.decode(ev.data as ArrayBuffer);
      const frame = parseFrame(text);
      if (frame) events.frame(frame);
    };
    this.ws.onclose = () => {
      if (this.done) return;
      this.done = true;
      events.closed(this.opened);
    };
  }

  get isOpen(): boolean {
    return this.ws.readyState === WebSocket.OPEN;
  }

  // Sends one prompt; false when the socket is not open (nothing was sent).
  send(prompt: string): boolean {
    if (!this.isOpen) return false;
    this.ws.send(prompt);
    return true;
  }

  // Closes without reporting: the caller chose to end this socket.
  close(): void {
    this.done = true;
    this.ws.close();
  }
}
