// Interface texts in two languages. The server's own messages are shown as they come.
import { ref } from 'vue';

const en = {
  appName: 'Vesperine',
  login: 'Log in',
  register: 'Register',
  username: 'User name',
  password: 'Password',
  noAccount: 'No account yet? Register',
  haveAccount: 'Have an account? Log in',
  logout: 'Log out',
  newChat: 'New chat',
  chats: 'Chats',
  noChats: 'No chats yet',
  clearAll: 'Clear all',
  confirmClear: 'Remove all chats and their history?',
  confirmRemove: 'Remove this chat?',
  rename: 'Rename',
  remove: 'Remove',
  save: 'Save',
  cancel: 'Cancel',
  start: 'Start',
  role: 'Role',
  model: 'Model',
  send: 'Send',
  stop: 'Stop',
  placeholder: 'Type a message (Enter sends, Shift+Enter adds a line)',
  tokens: 'tokens',
  profile: 'Profile',
  nickname: 'Nickname',
  avatar: 'Avatar (image address)',
  apiKey: 'Own API key',
  temperature: 'Temperature',
  maxTokens: 'Max tokens',
  enableContext: 'Keep the conversation context',
  enableHistory: 'Store the history',
  remainingCalls: 'Remaining calls',
  expires: 'Expires',
  never: 'never',
  saved: 'Saved',
  back: 'Back to chat',
  reconnecting: 'Connection lost, reconnecting…',
  connected: 'Connected',
  cutOff: 'cut off: the connection dropped',
  stopped: 'stopped',
  notice: 'Notice',
  copy: 'copy',
  copied: 'copied',
  sessionEnded: 'Your session has ended. Please log in again.',
  pickChat: 'Pick a chat on the left or start a new one.',
  theme: 'Theme',
  menu: 'Chats',
  disabledRole: 'disabled',
};
type Texts = typeof en;

const zh: Texts = {
  appName: 'Vesperine',
  login: '登录',
  register: '注册',
  username: '用户名',
  password: '密码',
  noAccount: '还没有账号？注册',
  haveAccount: '已有账号？登录',
  logout: '退出登录',
  newChat: '新建对话',
  chats: '对话',
  noChats: '还没有对话',
  clearAll: '清空全部',
  confirmClear: '删除全部对话及其历史记录？',
  confirmRemove: '删除这个对话？',
  rename: '重命名',
  remove: '删除',
  save: '保存',
  cancel: '取消',
  start: '开始',
  role: '角色',
  model: '模型',
  send: '发送',
  stop: '停止',
  placeholder: '输入消息（Enter 发送，Shift+Enter 换行）',
  tokens: '个 token',
  profile: '个人资料',
  nickname: '昵称',
  avatar: '头像（图片地址）',
  apiKey: '自己的 API Key',
  temperature: '温度',
  maxTokens: '最大 token 数',
  enableContext: '保留对话上下文',
  enableHistory: '保存聊天记录',
  remainingCalls: '剩余次数',
  expires: '到期时间',
  never: '永不过期',
  saved: '已保存',
  back: '返回对话',
  reconnecting: '连接已断开，正在重连…',
  connected: '已连接',
  cutOff: '已中断：连接断开',
  stopped: '已停止',
  notice: '提示',
  copy: '复制',
  copied: '已复制',
  sessionEnded: '登录已失效，请重新登录。',
  pickChat: '在左侧选择一个对话，或新建一个。',
  theme: '主题',
  menu: '对话',
  disabledRole: '未启用',
};

export type Locale = 'en' | 'zh';
const LOCALE_KEY = 'vesperine.locale';

function initialLocale(): Locale {
  const saved = localStorage.getItem(LOCALE_KEY);
  if (saved === 'en' || saved === 'zh') return saved;
  return navigator.language.toLowerCase().startsWith('zh') ? 'zh' : 'en';
}

export const locale = ref<Locale>(initialLocale());

export function setLocale(l: Locale): void {
  locale.value = l;
  localStorage.setItem(LOCALE_KEY, l);
  document.documentElement.lang = l === 'zh' ? 'zh-CN' : 'en';
}

export function t(key: keyof Texts): string {
  return (locale.value === 'zh' ? zh : en)[key];
}
