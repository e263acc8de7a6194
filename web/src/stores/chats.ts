// The user's chats, the roles and models to start one with, and the one open chat with
// its socket.
import { reactive } from 'vue';
import { api, ApiError, NetworkError, type ChatItem, type ChatRole } from '../api/http';
import { ChatSocket } from '../api/socket';
import {
  applyFrame,
  canSend,
  newConversation,
  prependMessages,
  promptSent,
  socketLost,
  stopRequested,
  type Conversation,
} from '../lib/conversation';
import { Backoff } from '../lib/reconnect';
import { newPager, nextPage, type Pager } from '../lib/historyPages';
import { newChatId } from '../lib/chatId';
import { DEFAULT_MAX_PROMPT_BYTES } from '../lib/promptSize';
import {
  applyStopped,
  applyStoppedRows,
  forgetStopped,
  markStopped,
  markStoppedRow,
  replyOrdinal,
  stoppedOf,
  stoppedRowsOf,
} from '../lib/stoppedMarks';
import { session, sessionEnded, sessionStillValid } from './session';
import { t } from '../i18n';

export type Connection = 'closed' | 'connecting' | 'open' | 'reconnecting';

export interface OpenChat {
  chatId: string;
  roleId: number;
  model: string;
  conversation: Conversation;
  connection: Connection;
  greeting: string;
  icon: string;
  pager: Pager;
  earlierFailed: boolean;
}

export const chats = reactive({
  list: [] as ChatItem[],
  drafts: [] as ChatItem[], // chats started here that the server has not listed yet
  roles: [] as ChatRole[],
  models: [] as string[],
  current: null as OpenChat | null,
  error: '',
  notice: '', // a word about the open chat that is no failure
  returned: '', // a waiting prompt that will not be sent, for the prompt box to take back
  maxPromptBytes: DEFAULT_MAX_PROMPT_BYTES,
});

let socket: ChatSocket | null = null;
let retryTimer: ReturnType<typeof setTimeout> | undefined;
const backoff = new Backoff();

function report(e: unknown): void {
  if (e instanceof ApiError && e.notAuthorized) {
    closeSocket();
    chats.current = null;
    sessionEnded(t('sessionEnded'));
    return;
  }
  chats.error = e instanceof Error ? e.message : String(e);
}

export function clearError(): void {
  chats.error = '';
}

function offered(all: string[], system: unknown): string[] {
  const chosen = (system as { models?: unknown } | null)?.models;
  if (!Array.isArray(chosen)) return all;
  const names = chosen.filter((m): m is string => typeof m === 'string' && m.trim() !== '');
  return names.length ? names : all;
}

export async function loadCatalogue(): Promise<void> {
  const user = session.user;
  if (!user) return;
  try {
    // The models the administrator chose to offer, else every one the server names; the
    // limits default when this server has none to tell.
    const [roles, models, system, limits] = await Promise.all([
      api.roles(user.userId),
      api.models(),
      api.settings('system').catch(() => null),
      api.limits().catch(() => null),
    ]);
    chats.roles = roles.slice().sort((a, b) => a.sort - b.sort);
    chats.models = offered(models, system);
    const max = limits?.max_prompt_bytes;
    chats.maxPromptBytes = typeof max === 'number' && max > 0 ? max : DEFAULT_MAX_PROMPT_BYTES;
  } catch (e) {
    report(e);
  }
}

export async function loadChats(): Promise<void> {
  const user = session.user;
  if (!user) return;
  try {
    chats.list = await api.chats(user.userId);
    const known = new Set(chats.list.map((c) => c.chat_id));
    chats.drafts = chats.drafts.filter((d) => !known.has(d.chat_id));
  } catch (e) {
    report(e);
  }
}

export function roleOf(roleId: number): ChatRole | undefined {
  return chats.roles.find((r) => r.id === roleId);
}

// A prompt that waited for an answer and will not go out goes back to the prompt box.
function dropQueued(): void {
  if (!queued) return;
  chats.returned = queued.text;
  queued = null;
  chats.notice = '';
}

function closeSocket(): void {
  dropQueued();
  clearTimeout(retryTimer);
  retryTimer = undefined;
  socket?.close();
  socket = null;
}

function connect(chat: OpenChat): void {
  const user = session.user;
  if (!user) return;
  chat.connection = chat.connection === 'reconnecting' ? 'reconnecting' : 'connecting';
  const s = new ChatSocket(
    { sessionId: user.sessionId, chatId: chat.chatId, roleId: chat.roleId, model: chat.model },
    {
      open: () => {
        if (chats.current !== chat) return;
        chat.connection = 'open';
        backoff.reset();
      },
      frame: (frame) => {
        if (chats.current !== chat) return;
        const before = chat.conversation.phase;
        applyFrame(chat.conversation, frame);
        if (before !== 'idle' && chat.conversation.phase === 'idle') {
          rememberStop(chat);
          sendQueued(chat);
          void answered(chat);
        }
      },
      closed: () => {
        if (chats.current !== chat || socket !== s) return;
        socket = null;
        socketLost(chat.conversation);
        // What waited behind the lost answer is not sent on the next socket unasked.
        if (queued) {
          dropQueued();
          chats.error = t('notSent');
        }
        chat.connection = 'reconnecting';
        scheduleReconnect(chat);
      },
    },
  );
  socket = s;
}

function scheduleReconnect(chat: OpenChat): void {
  clearTimeout(retryTimer);
  retryTimer = setTimeout(async () => {
    if (chats.current !== chat) return;
    try {
      // The server forgets sessions when it restarts: a socket opened with a forgotten
      // session id would never answer, so ask first.
      if (!(await sessionStillValid())) {
        closeSocket();
        chats.current = null;
        sessionEnded(t('sessionEnded'));
        return;
      }
    } catch (e) {
      if (!(e instanceof NetworkError) && !(e instanceof ApiError)) throw e;
      scheduleReconnect(chat);
      return;
    }
    if (chats.current === chat) connect(chat);
  }, backoff.next());
}

// A stopped answer that carries text is stored as an ordinary reply; its mark is kept here.
function rememberStop(chat: OpenChat): void {
  const messages = chat.conversation.messages;
  const i = messages.length - 1;
  const m = messages[i];
  if (!m || m.author !== 'assistant' || m.state !== 'stopped' || m.content === '') return;
  if (!chat.pager.more) {
    markStopped(localStorage, chat.chatId, replyOrdinal(messages, i));
    return;
  }
  // Replies before the first page are not counted here: mark the stored row instead, which
  // the "end" frame says is written.
  const content = m.content;
  void api
    .historyPage(chat.chatId, 1)
    .then(([row]) => {
      if (row?.id && row.type === 'reply' && row.content === content) markStoppedRow(localStorage, chat.chatId, row.id);
    })
    .catch(() => {});
}

function applyMarks(chat: OpenChat): void {
  const messages = chat.conversation.messages;
  // Positions count from the chat's first reply: only once that is loaded.
  if (!chat.pager.more) applyStopped(messages, stoppedOf(localStorage, chat.chatId));
  applyStoppedRows(messages, stoppedRowsOf(localStorage, chat.chatId));
}

async function answered(chat: OpenChat): Promise<void> {
  if (!chats.list.some((c) => c.chat_id === chat.chatId)) await loadChats();
}

async function open(chatId: string, roleId: number, model: string, isNew: boolean): Promise<void> {
  closeSocket();
  backoff.reset();
  chats.error = '';
  const role = roleOf(roleId);
  const chat = reactive<OpenChat>({
    chatId,
    roleId,
    model,
    conversation: newConversation(),
    connection: 'connecting',
    greeting: role?.hello_msg ?? '',
    icon: role?.icon ?? '',
    pager: newPager(),
    earlierFailed: false,
  }) as OpenChat;
  chat.pager.more = !isNew;
  chats.current = chat;
  if (!isNew) {
    try {
      chat.conversation = newConversation(await nextPage(chat.pager, pageOf(chatId)));
      applyMarks(chat);
    } catch (e) {
      chat.pager.more = false;
      report(e);
    }
  }
  if (chats.current === chat) connect(chat);
}

function pageOf(chatId: string) {
  return (limit: number, before?: number) => api.historyPage(chatId, limit, before);
}

// The page before the earliest row shown, put above it.
export async function loadEarlier(): Promise<void> {
  const chat = chats.current;
  if (!chat || !chat.pager.more || chat.pager.loading) return;
  try {
    const earlier = await nextPage(chat.pager, pageOf(chat.chatId));
    if (chats.current !== chat) return;
    if (earlier.length) prependMessages(chat.conversation, earlier);
    chat.earlierFailed = false;
    applyMarks(chat);
  } catch (e) {
    chat.earlierFailed = true;
    report(e);
  }
}

export async function openChat(item: ChatItem): Promise<void> {
  await open(item.chat_id, item.role_id, item.model, chats.drafts.some((d) => d.chat_id === item.chat_id));
}

export async function startChat(roleId: number, model: string): Promise<void> {
  const chatId = newChatId();
  const role = roleOf(roleId);
  chats.drafts.unshift({ id: 0, user_id: session.user?.userId ?? 0, icon: role?.icon ?? '', role_id: roleId, chat_id: chatId, model, title: '' });
  await open(chatId, roleId, model, true);
}

// A prompt typed while this tab's answer still runs waits for it and goes out next.
let queued: { chat: OpenChat; text: string } | null = null;

function sendQueued(chat: OpenChat): void {
  if (!queued || queued.chat !== chat) return;
  const { text } = queued;
  queued = null;
  chats.notice = '';
  if (!socket || !socket.send(text)) {
    chats.returned = text;
    chats.error = t('notSent');
    return;
  }
  promptSent(chat.conversation, text);
}

// true: sent, or queued behind the running answer (the caller may clear its draft).
// false: not sent, and chats.error says why.
export function sendPrompt(text: string): boolean {
  const chat = chats.current;
  if (!chat || !text.trim()) return false;
  if (!canSend(chat.conversation)) {
    if (queued) {
      chats.error = t('oneQueued');
      return false;
    }
    queued = { chat, text };
    chats.notice = t('queued');
    return true;
  }
  if (!socket || !socket.send(text)) {
    chats.error = t('notSent');
    return false;
  }
  chats.error = '';
  promptSent(chat.conversation, text);
  return true;
}

export async function stopAnswer(): Promise<void> {
  const chat = chats.current;
  if (!chat || chat.conversation.phase === 'idle') return;
  stopRequested(chat.conversation);
  try {
    await api.stop(chat.chatId);
  } catch (e) {
    report(e);
  }
}

export async function renameChat(item: ChatItem, title: string): Promise<void> {
  try {
    await api.rename(item.id, title);
    item.title = title;
  } catch (e) {
    report(e);
  }
}

export async function removeChat(item: ChatItem): Promise<void> {
  try {
    if (item.id) await api.remove(item.chat_id);
    forgetStopped(localStorage, item.chat_id);
    chats.drafts = chats.drafts.filter((d) => d.chat_id !== item.chat_id);
    if (chats.current?.chatId === item.chat_id) {
      closeSocket();
      chats.current = null;
    }
    await loadChats();
  } catch (e) {
    report(e);
  }
}

export async function clearChats(): Promise<void> {
  try {
    await api.clear();
    forgetStopped(localStorage);
    closeSocket();
    chats.current = null;
    chats.drafts = [];
    await loadChats();
  } catch (e) {
    report(e);
  }
}

export function leaveChats(): void {
  closeSocket();
  chats.returned = '';
  chats.current = null;
  chats.list = [];
  chats.drafts = [];
}
