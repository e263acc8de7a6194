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

export { isNotice } from './texts';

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
