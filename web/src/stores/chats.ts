// The user's chats, the roles and models to start one with, and the one open chat with
// its socket.
import { reactive } from 'vue';
import { api, ApiError, NetworkError, type ChatItem, type ChatRole, type HistoryMessage, type SearchHit } from '../api/http';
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
import { afterTruncation, newPager, nextPage, pageBackUntil, type Pager } from '../lib/historyPages';
import { newChatId } from '../lib/chatId';
import { DEFAULT_MAX_PROMPT_BYTES } from '../lib/promptSize';
import {
  applyStopped,
  applyStoppedRows,
  forgetStopped,
  keepStopped,
  markStopped,
  markStoppedRow,
  replyOrdinal,
  stoppedOf,
  stoppedRowsOf,
} from '../lib/stoppedMarks';
import { isLastPrompt, lastAnswerPrompt, messagesOf, rowOf, storedReplies } from '../lib/revise';
import { exportName, saveFile, type ExportFormat } from '../lib/saveFile';
import { isOwnRole } from '../lib/ownRoles';
import { SERVER_TEXTS } from '../api/texts';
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
  // The history row to scroll to and mark (a search hit); a new object each time, so that
  // the same hit picked twice is shown twice.
  reveal: { row: number } | null;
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
  revising: false, // an edit, a regeneration or a model switch is under way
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
    // The user's own roles after the shared ones, so that the first offered stays a shared one.
    chats.roles = roles.slice().sort((a, b) => Number(isOwnRole(a)) - Number(isOwnRole(b)) || a.sort - b.sort);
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
        const last = chat.conversation.messages[chat.conversation.messages.length - 1];
        if (frame.type !== 'end' && last?.author === 'assistant' && !last.model) last.model = chat.model;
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
    reveal: null,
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
  if (!chat || !chat.pager.more) return;
  // One page at a time: a second caller waits for the one under way.
  if (chat.pager.loading) {
    await chat.pager.loading.catch(() => {});
    return;
  }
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

// The chat as the server lists it; undefined while it is a draft not stored yet.
export function listedChat(chatId: string): ChatItem | undefined {
  return chats.list.find((c) => c.chat_id === chatId);
}

// The server may still be storing the answer that just ended on this page, and refuses to
// truncate until it has: asked again for a short while.
const ANSWER_RUNNING = SERVER_TEXTS.find((x) => x.name === 'AnswerRunning')?.wire;
async function truncateWhenStored(chatId: string, fromId: number): Promise<HistoryMessage[]> {
  for (let attempt = 0; ; attempt++) {
    try {
      return await api.truncate(chatId, fromId);
    } catch (e) {
      if (!(e instanceof ApiError) || !ANSWER_RUNNING || e.message !== ANSWER_RUNNING || attempt >= 10) throw e;
      await new Promise((r) => setTimeout(r, 200));
    }
  }
}

// The newest rows searched for the id of a prompt sent on this page.
const SENT_HERE_ROWS = 500;

// Removes the rows from the prompt at `index` on and sends `text` in its place. A prompt
// that was never stored (refused, or the history is off) and is the last one is simply
// sent again.
// true: sent; false: not, and chats.error says why.
async function resend(chat: OpenChat, index: number, text: string): Promise<boolean> {
  if (chats.revising || !canSend(chat.conversation) || !text.trim()) return false;
  if (!socket?.isOpen) {
    chats.error = t('notSent');
    return false;
  }
  chats.revising = true;
  chats.error = '';
  try {
    // A page still arriving would land above the rows the truncation leaves; once it is in,
    // the prompt stands further down.
    const target = chat.conversation.messages[index];
    await chat.pager.loading?.catch(() => {});
    const messages = chat.conversation.messages;
    index = target ? messages.indexOf(target) : -1;
    if (index < 0) return false;
    let from = rowOf(messages, index, []);
    // A prompt sent on this page has no row id yet: it is among the newest rows.
    if (from === undefined) from = rowOf(messages, index, await api.historyPage(chat.chatId, SENT_HERE_ROWS));
    if (chats.current !== chat) return false;
    if (from === undefined) {
      if (!isLastPrompt(messages, index)) {
        chats.error = t('notStored');
        return false;
      }
      chat.conversation.messages.splice(index);
    } else {
      const left = await truncateWhenStored(chat.chatId, from);
      if (chats.current !== chat) return false;
      keepStopped(localStorage, chat.chatId, storedReplies(messagesOf(left)), from);
      chat.conversation = newConversation(afterTruncation(chat.pager, left));
      chat.earlierFailed = false;
      applyMarks(chat);
    }
    return sendPrompt(text);
  } catch (e) {
    report(e);
    return false;
  } finally {
    chats.revising = false;
  }
}

export async function editPrompt(index: number, text: string): Promise<void> {
  const chat = chats.current;
  if (!chat || chat.conversation.messages[index]?.author !== 'user') return;
  // An edit that did not go out waits in the prompt box rather than being lost.
  if (!(await resend(chat, index, text)) && chats.current === chat) chats.returned = text;
}

export async function regenerate(): Promise<void> {
  const chat = chats.current;
  if (!chat) return;
  const index = lastAnswerPrompt(chat.conversation.messages);
  if (index >= 0) await resend(chat, index, chat.conversation.messages[index]!.content);
}

// The chat's next prompt goes to `model`: a stored chat keeps it on the server, which reads
// it before every prompt; a draft names it when its socket opens, so that socket opens anew.
export async function switchModel(model: string): Promise<void> {
  const chat = chats.current;
  if (!chat || chat.model === model || chats.revising || !canSend(chat.conversation)) return;
  chats.revising = true;
  try {
    const item = listedChat(chat.chatId);
    if (item) await api.updateChat(item.id, { model });
    if (item) item.model = model;
    const draft = chats.drafts.find((d) => d.chat_id === chat.chatId);
    if (draft) draft.model = model;
    chat.model = model;
    if (!item && chats.current === chat) {
      closeSocket();
      connect(chat);
    }
  } catch (e) {
    report(e);
  } finally {
    chats.revising = false;
  }
}

// true when saved. Only a stored chat carries instructions.
export async function saveInstructions(instructions: string): Promise<boolean> {
  const chat = chats.current;
  const item = chat && listedChat(chat.chatId);
  if (!item) return false;
  try {
    await api.updateChat(item.id, { instructions });
    item.instructions = instructions;
    return true;
  } catch (e) {
    report(e);
    return false;
  }
}

export async function exportChat(format: ExportFormat): Promise<void> {
  const chat = chats.current;
  if (!chat) return;
  try {
    const file = await api.exportChat(chat.chatId, format);
    saveFile(file.name || exportName(listedChat(chat.chatId)?.title ?? '', format), file.type, file.text);
  } catch (e) {
    report(e);
  }
}

// Opens the chat of a search hit at its row (a title hit opens it at its end).
export async function openHit(hit: SearchHit): Promise<void> {
  let item = listedChat(hit.chat_id);
  if (!item) {
    await loadChats();
    item = listedChat(hit.chat_id);
  }
  if (!item) {
    chats.error = t('hitGone');
    return;
  }
  const here = chats.current;
  const has = (chat: OpenChat) => chat.conversation.messages.some((m) => m.rowId === hit.id);
  // A row older than the loaded pages is paged to; any other row not shown means the chat
  // changed since it was opened (another tab), and it is opened again.
  const pageable = here?.chatId === hit.chat_id && (!hit.id || has(here) || (here.pager.more && hit.id < here.pager.earliest));
  if (!pageable) await openChat(item);
  const chat = chats.current;
  if (!chat || chat.chatId !== hit.chat_id || !hit.id) return;
  const found = await pageBackUntil(
    () => has(chat),
    () => chat.pager.more,
    async () => {
      await loadEarlier();
      return chats.current === chat && !chat.earlierFailed;
    },
  );
  if (chats.current !== chat) return;
  if (found) chat.reveal = { row: hit.id };
  else if (!chats.error) chats.error = t('hitNotFound');
}
