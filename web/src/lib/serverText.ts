// The server's fixed messages (envelope messages and chat notices) in the interface
// language. The server speaks Chinese for accounts and notices, English for chat records;
// a message not listed here is shown as the server sent it.
export type ServerLocale = 'en' | 'zh';

// Each known message: its English and its Chinese text, and the server's own text when it
// is neither (the chat-record answers are English of their own).
const MESSAGES: [en: string, zh: string, server?: string][] = [
  ['Invalid parameters, or the request could not be read.', '非法参数或参数解析失败'],
  ['Something went wrong on the server.', '系统开小差了'],
  ['The user name is taken.', '用户名已存在'],
  ['Wrong user name or password.', '用户名或密码错误'],
  ['No such user name.', '用户名不存在'],
  ['The user name needs at least 5 characters.', '用户名长度不能少于5个字符'],
  ['The password needs at least 8 characters.', '密码长度不能少于8个字符'],
  ['Too many login attempts. Please try again later.', '登录尝试过多，请稍后再试'],
  ['The database cannot be reached. Please try again later.', '数据库暂时无法访问，请稍后再试'],
  ['The session service cannot be reached. Please try again later.', '会话服务暂时无法访问，请稍后再试'],
  ['The request came from another site and was refused.', '跨站请求已被拒绝'],
  ['The operation failed.', '操作失败'],
  ['The profile could not be updated.', '更新用户信息失败'],
  ['The profile could not be read.', '获取用户信息失败'],
  ['Your stored settings could not be read.', '用户配置解析失败'],
  ['The chat could not be saved.', '保存会话失败'],
  ['The data could not be saved.', '保存数据失败'],
  ['Not signed in.', '未登录。', 'Not Authorized'],
  ['No users found.', '没有找到用户。', 'No user found'],
  ['No chats found.', '没有找到对话。', 'No chats found'],
  ['No stored messages.', '没有聊天记录。', 'No history message'],
  ['The chat could not be removed.', '删除对话失败。', 'Failed to remove chat from database.'],
  ['The database could not be updated.', '更新数据库失败。', 'Failed to update database'],
  ['No such key.', '没有这个 Key。', 'No such key'],
  ['No such user.', '没有这个用户。', 'No such user'],
  ['No such settings group yet.', '还没有这组设置。', 'record not found'],
  // Chat notices.
  ['The chat role does not exist or is not enabled!', '当前聊天角色不存在或者未启用！！！'],
  ['Unknown user, please contact the administrator!', '非法用户，请联系管理员！'],
  ['Your account has been disabled. If in doubt, please contact the administrator!', '您的账号已经被禁用，如果疑问，请联系管理员！'],
  ['You have used up your calls. Please ask the administrator for more!', '您的对话次数已经用尽，请联系管理员充值！'],
  ['Your account has expired. Please contact the administrator!', '您的账号已经过期，请联系管理员！'],
  ['Sorry, the AI assistant ran into trouble. Please tell the administrator at once.', '抱歉，AI 助手开小差了，请马上联系管理员去盘它。'],
  ['The answer was interrupted. Please try again.', '回答被中断，请重试。'],
  ['The conversation context was too long and has been shortened for you!', '当前会话上下文长度超出限制，已为您删减会话上下文！'],
  ['This conversation is longer than the model can take. Please shorten the input or start a new chat!', '当前对话内容超出模型的上下文长度限制，请缩短输入或开启新的对话！'],
  ['You may not open this chat!', '您无权访问该会话！'],
  ['The message is too long. Please shorten it and send it again!', '输入内容过长，请缩短后再发送！'],
  ['The upstream API request failed: the account of the API key is disabled.', '请求 OpenAI API 失败：API KEY 所关联的账户被禁用。'],
  ['The upstream API request failed: the API key hit its rate limit, please try again later.', '请求 OpenAI API 失败：API KEY 触发并发限制，请稍后再试。'],
  ['No API key is available; please add one.', '没有可用的 API Key，请先添加。', 'no available key, please import key'],
];

const UPSTREAM_PREFIX = { zh: '请求 OpenAI API 失败：', en: 'The upstream API request failed: ' };

const byText = new Map<string, [string, string]>();
for (const [en, zh, server] of MESSAGES) {
  for (const key of [en, zh, server]) if (key) byText.set(key, [en, zh]);
}

// The message in the given language; unknown messages come back unchanged. An upstream
// failure keeps the upstream's own words after the translated prefix.
export function serverText(message: string, locale: ServerLocale): string {
  const known = byText.get(message.trim());
  if (known) return locale === 'en' ? known[0] : known[1];
  if (locale === 'en' && message.startsWith(UPSTREAM_PREFIX.zh))
    return UPSTREAM_PREFIX.en + message.slice(UPSTREAM_PREFIX.zh.length);
  return message;
}

export function isKnownServerText(message: string): boolean {
  return byText.has(message.trim());
}
