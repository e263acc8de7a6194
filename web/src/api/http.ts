// The one client of the server's HTTP API: paths, query names, the session header and the
// envelope live here and nowhere else.
import type {
  AdminKeyView,
  ApiKeyView,
  ChatLimits,
  ChatChange,
  ChatItem,
  ChatRole,
  Envelope,
  HistoryMessage,
  ImportResult,
  LoginData,
  OwnRoleChange,
  Page,
  ProfileChange,
  Provider,
  SearchHit,
  SessionData,
  SettingsGroup,
  UserProfile,
} from './types';

export type {
  ChatChange,
  OwnRoleChange,
  SearchHit,
  AdminKeyView,
  ApiKeyView,
  ChatLimits,
  ChatConfig,
  ChatItem,
  ChatRole,
  GrantedRole,
  HistoryMessage,
  LoginData,
  Page,
  ProfileChange,
  Provider,
  ProviderKind,
  SessionData,
  SettingsGroup,
  SystemSettings,
  UserProfile,
} from './types';

export const NOT_AUTHORIZED = 400;

// code: the envelope's code; 0 when the answer was no envelope at all.
export class ApiError extends Error {
  constructor(
    message: string,
    readonly code: number,
  ) {
    super(message);
  }
  get notAuthorized(): boolean {
    return this.code === NOT_AUTHORIZED;
  }
}

// Thrown when the server cannot be reached at all (as opposed to answering with a failure).
export class NetworkError extends Error {}

const SESSION_HEADER = 'Quillon-TOKEN';
let sessionId = '';

export function setSessionId(id: string): void {
  sessionId = id;
}

type Query = Record<string, string | number>;

export function isEnvelope(value: unknown): value is Envelope<unknown> {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return false;
  const v = value as Record<string, unknown>;
  return typeof v.code === 'number' && (v.message === undefined || typeof v.message === 'string');
}

async function request(method: 'GET' | 'POST', path: string, query?: Query, body?: unknown): Promise<Response> {
  const params = new URLSearchParams();
  for (const [k, v] of Object.entries(query ?? {})) params.set(k, String(v));
  const qs = params.toString();
  const headers: Record<string, string> = {};
  if (sessionId) headers[SESSION_HEADER] = sessionId;
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  try {
    return await fetch(`/api/${path}${qs ? `?${qs}` : ''}`, {
      method,
      headers,
      credentials: 'same-origin',
      body: body === undefined ? undefined : JSON.stringify(body),
    });
  } catch (e) {
    throw new NetworkError(e instanceof Error ? e.message : String(e));
  }
}

async function call<T>(method: 'GET' | 'POST', path: string, query?: Query, body?: unknown): Promise<T> {
  const response = await request(method, path, query, body);
  const text = await response.text();
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    parsed = undefined;
  }
  if (!isEnvelope(parsed)) {
    if (response.status >= 502 && response.status <= 504) throw new NetworkError(`HTTP ${response.status}`);
    throw new ApiError(`unexpected answer from the server (HTTP ${response.status})`, 0);
  }
  if (parsed.code !== 0) throw new ApiError(parsed.message ?? `error ${parsed.code}`, parsed.code);
  return parsed.data as T;
}

export interface Download {
  name: string;
  type: string;
  text: string;
}

// The file name a Content-Disposition header gives, or '' when it gives none.
export function dispositionName(header: string | null): string {
  if (!header) return '';
  const encoded = /filename\*\s*=\s*(?:UTF-8|utf-8)''([^;]+)/.exec(header);
  if (encoded) {
    try {
      return decodeURIComponent(encoded[1]!.trim());
    } catch {
      // fall through to the plain name
    }
  }
  const plain = /filename\s*=\s*("([^"]*)"|[^;]+)/.exec(header);
  return plain ? (plain[2] ?? plain[1]!).trim() : '';
}

// A file the server sends as it is; a failure still comes as an envelope.
async function download(path: string, query: Query): Promise<Download> {
  const response = await request('GET', path, query);
  const text = await response.text();
  const type = response.headers.get('Content-Type') ?? 'application/octet-stream';
  if (!response.ok || type.includes('json')) {
    let parsed: unknown;
    try {
      parsed = JSON.parse(text);
    } catch {
      parsed = undefined;
    }
    if (isEnvelope(parsed) && parsed.code !== 0) throw new ApiError(parsed.message ?? `error ${parsed.code}`, parsed.code);
    if (!response.ok) {
      if (response.status >= 502 && response.status <= 504) throw new NetworkError(`HTTP ${response.status}`);
      throw new ApiError(`unexpected answer from the server (HTTP ${response.status})`, 0);
    }
  }
  return { name: dispositionName(response.headers.get('Content-Disposition')), type, text };
}

function objectOf<T>(value: unknown): T {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) throw new ApiError('unexpected answer from the server', 0);
  return value as T;
}

function arrayOf<T>(value: unknown): T[] {
  if (value === null || value === undefined) return [];
  if (!Array.isArray(value)) throw new ApiError('unexpected answer from the server', 0);
  return value as T[];
}

export const api = {
  register: (username: string, password: string) =>
    call<unknown>('POST', 'user/register', undefined, { username, password }),
  login: async (username: string, password: string) => {
    const data = await call<LoginData>('POST', 'user/login', undefined, { username, password });
    if (!data || typeof data.session_id !== 'string') throw new ApiError('unexpected answer from the server', 0);
    return data;
  },
  logout: () => call<unknown>('GET', 'user/logout'),
  session: () => call<SessionData>('GET', 'user/session'),
  profile: () => call<UserProfile>('GET', 'user/profile'),
  updateProfile: (change: ProfileChange) => call<unknown>('POST', 'user/profile/update', undefined, change),
  roles: async (userId: number) => arrayOf<ChatRole>(await call('GET', 'chat/role/list', { user_id: userId })),
  models: async () => arrayOf<string>(await call('GET', 'config/models')),
  chats: async (userId: number) => arrayOf<ChatItem>(await call('GET', 'chat/list', { user_id: userId })),
  rename: (id: number, title: string) => call<string>('POST', 'chat/update', undefined, { id, title }),
  updateChat: (id: number, change: ChatChange) => call<unknown>('POST', 'chat/update', undefined, { id, ...change }),
  // The rows left, in the shape of the history.
  truncate: async (chatId: string, fromId: number) =>
    arrayOf<HistoryMessage>(await call('POST', 'chat/truncate', undefined, { chatId, fromId })),
  search: async (query: string, page: number, pageSize: number) => {
    const p = objectOf<Page<SearchHit>>(await call('POST', 'chat/search', undefined, { query, page, pageSize }));
    return { ...p, items: arrayOf<SearchHit>(p.items) };
  },
  exportChat: (chatId: string, format: 'markdown' | 'json') => download('chat/export', { chatId, format }),
  exportAll: () => download('chat/export', { format: 'json' }),
  importChats: async (document: unknown) => {
    const r = objectOf<ImportResult>(await call('POST', 'chat/import', undefined, document));
    return arrayOf<string>(r.chat_ids);
  },
  saveOwnRole: async (role: OwnRoleChange) => objectOf<ChatRole>(await call('POST', 'chat/role/own/save', undefined, role)),
  removeOwnRole: (id: number) => call<unknown>('POST', 'chat/role/own/remove', undefined, { id }),
  remove: (chatId: string) => call<string>('GET', 'chat/remove', { chat_id: chatId }),
  clear: () => call<string>('GET', 'chat/clear'),
  history: async (chatId: string) =>
    arrayOf<HistoryMessage>(await call('GET', 'chat/history', { chat_id: chatId })),
  // The `limit` rows before the row `before` (the newest without it), oldest first.
  historyPage: async (chatId: string, limit: number, before?: number) =>
    arrayOf<HistoryMessage>(
      await call('GET', 'chat/history', before ? { chat_id: chatId, limit, before } : { chat_id: chatId, limit }),
    ),
  // In the body: a draft never sent must not land in an address or its logs.
  tokens: (text: string, model: string) => call<number>('POST', 'chat/tokens', undefined, { text, model }),
  limits: async () => objectOf<ChatLimits>(await call('GET', 'chat/limits')),
  stop: (chatId: string) => call<string>('GET', 'chat/stop', { chat_id: chatId }),

  // Administration: the sign-in sets a mark in the cookie session, next to any user login.
  adminLogin: (username: string, password: string) =>
    call<unknown>('POST', 'admin/login', undefined, { username, password }),
  adminLogout: () => call<unknown>('GET', 'admin/logout'),
  settings: async (key: string) => objectOf<SettingsGroup>(await call('GET', 'config/get', { key })),
  saveSettings: (key: string, config: SettingsGroup) => call<unknown>('POST', 'config/update', undefined, { key, config }),
  // The names the upstream's own models list offers.
  upstreamModels: async () => arrayOf<string>(await call('GET', 'config/upstream-models')),
  apiKeys: async (page: number, pageSize: number) => {
    const p = objectOf<Page<ApiKeyView>>(await call('GET', 'apikey/list', { page, page_size: pageSize }));
    return { ...p, items: arrayOf<ApiKeyView>(p.items) };
  },
  addApiKey: (key: string, provider = '') => call<unknown>('POST', 'apikey/add', undefined, { key, provider }),
  // A provider's own model list, asked by the server with one of its keys.
  providerModels: async (p: Provider) =>
    arrayOf<string>(await call('POST', 'config/provider-models', undefined, { name: p.name, kind: p.kind, base_url: p.base_url, proxy: p.proxy })),
  // Pool keys per provider name; the default provider under "".
  providerKeys: async () => objectOf<Record<string, number>>(await call('GET', 'config/provider-keys')),
  users: async () => arrayOf<UserProfile>(await call('GET', 'user/list')),
  adminKeys: async (page: number, pageSize: number) => {
    const p = objectOf<Page<AdminKeyView>>(await call('GET', 'admin/apikey/list', { page, page_size: pageSize }));
    return { ...p, items: arrayOf<AdminKeyView>(p.items) };
  },
  removeKey: (id: number) => call<unknown>('POST', 'admin/apikey/remove', undefined, { id }),
  enableKey: async (id: number, enabled: boolean) =>
    objectOf<AdminKeyView>(await call('POST', 'admin/apikey/enable', undefined, { id, enabled })),
  setUserStatus: async (id: number, status: boolean) =>
    objectOf<UserProfile>(await call('POST', 'admin/user/status', undefined, { id, status })),
  addUserCalls: async (id: number, add: number) =>
    objectOf<UserProfile>(await call('POST', 'admin/user/calls', undefined, { id, add })),
  setUserExpiry: async (id: number, expiredTime: number) =>
    objectOf<UserProfile>(await call('POST', 'admin/user/expiry', undefined, { id, expired_time: expiredTime })),
};
