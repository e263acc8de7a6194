// Wire shapes of the server's JSON API and chat socket. Only src/api/ imports this file
// directly; the rest of the app uses the names re-exported by the clients.

export interface Envelope<T> {
  code: number;
  message?: string;
  data?: T;
}

export interface ChatConfig {
  model: string;
  temperature: number;
  max_tokens: number;
  enable_context: boolean;
  enable_history: boolean;
  api_key: string;
  api_url?: string;
}

export interface GrantedRole {
  Name: string;
  Key: string;
  Icon: string;
}

export interface LoginData {
  session_id: string;
  id: number;
  nickname: string;
  avatar: string;
  username: string;
  tokens: number;
  calls: number;
  expiredTime: number;
  chatRoles: GrantedRole[] | null;
  api_key: string;
  model: string;
  temperature: number;
  max_tokens: number;
  enable_context: boolean;
  enable_history: boolean;
}

export interface SessionData {
  session_id: string;
  client_ip: string;
  username: string;
  user_id: number;
  chat_id: string;
  model: string;
}

export interface UserProfile {
  id: number;
  created_at: number;
  updated_at: number;
  username: string;
  nickname: string;
  avatar: string;
  tokens: number;
  calls: number;
  chat_config: ChatConfig;
  chat_roles: Record<string, number> | null;
  expired_time: number;
  status: boolean;
  last_login_at: number;
  last_login_ip: string;
}

export interface ProfileChange {
  nickname: string;
  avatar: string;
  chat_config: ChatConfig;
}

export interface ChatItem {
  id: number;
  user_id: number;
  icon: string;
  role_id: number;
  chat_id: string;
  model: string;
  title: string;
  instructions?: string; // the chat's own system instructions; empty: the role's prompt
}

// What /api/chat/update changes: only the members present.
export interface ChatChange {
  title?: string;
  instructions?: string;
  model?: string;
}

export interface ChatRole {
  id: number;
  key: string;
  name: string;
  hello_msg: string;
  icon: string;
  enable: boolean;
  sort: number;
  user_id?: number; // above 0: the user's own role, offered to them alone
  prompt?: string;
  context?: { role: string; content: string }[] | null;
}

export interface OwnRoleChange {
  id: number; // 0: a new role
  name: string;
  prompt: string;
  icon: string;
}

export interface SearchHit {
  chat_id: string;
  title: string;
  id: number; // the history row; 0 when the title matched
  type: string;
  snippet: string;
  created_at: number;
}

export interface ImportResult {
  chat_ids: string[] | null;
}

export interface HistoryMessage {
  id?: number; // filled in by a page of the history, 0 or missing in the whole chat
  created_at: number;
  chat_id: string;
  role_id: number;
  type: string; // "prompt" or "reply"
  icon: string;
  tokens: number;
  content: string;
  model?: string; // the model that answered a reply
}

export type FrameType = 'start' | 'middle' | 'end';

export interface Frame {
  type: FrameType;
  content: string;
}

// The "system" settings group as the server stores it; every member may be missing.
export interface SystemSettings {
  title?: string;
  admin_title?: string;
  models?: string[] | null;
  user_init_calls?: number;
}

// A settings group as read from /api/config/get: a JSON object.
export type SettingsGroup = Record<string, unknown>;

export interface ApiKeyView {
  id: number;
  created_at: number;
  updated_at: number;
  user_id: number;
  value: string; // masked by the server
  last_used_at: number;
}

export interface Page<T> {
  items: T[] | null;
  page: number;
  page_size: number;
  total: number;
  total_page: number;
}

// A key as the administrator's key page lists it.
export interface AdminKeyView extends ApiKeyView {
  enabled: boolean;
  uses: number;
  provider: string; // empty: the default provider
}

export type ProviderKind = 'openai' | 'azure' | 'anthropic' | 'gemini';

// One entry of the "providers" settings group.
export interface Provider {
  name: string;
  kind: ProviderKind;
  base_url: string;
  proxy: string;
  models: string[]; // an entry ending in "-" claims every model it begins
}

export interface ChatLimits {
  max_prompt_bytes: number;
}
