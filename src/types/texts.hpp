#pragma once
// Every fixed text the server shows a user, in one table: the text as answers and chat
// notices carry it (the wire text, which clients recognise and must not change) and its
// English form for the web app's English interface. The web app's copy,
// web/src/api/texts.json, is written from this table by scripts/texts_json.sh; a test
// fails when the two differ.
#include <string_view>

namespace types::text {

// Where a text is shown: as a chat socket notice or in an HTTP answer's "message"; a
// prefix starts a longer text whose rest comes from elsewhere.
enum class Use { Notice, NoticePrefix, Answer, AnswerPrefix };

// X(name, use, wire text, English text)
#define VESPERINE_TEXTS(X)                                                                      \
  /* the chat socket's notices */                                                               \
  X(IllegalUser, Notice, "非法用户，请联系管理员！",                                            \
    "Unknown user. Please contact the administrator.")                                          \
  X(Disabled, Notice, "您的账号已经被禁用，如果疑问，请联系管理员！",                           \
    "Your account has been disabled. Please contact the administrator with any questions.")     \
  X(NoCalls, Notice, "您的对话次数已经用尽，请联系管理员充值！",                                \
    "You have used up your conversations. Please ask the administrator for more.")              \
  X(Expired, Notice, "您的账号已经过期，请联系管理员！",                                        \
    "Your account has expired. Please contact the administrator.")                              \
  X(Failed, Notice, "抱歉，AI 助手开小差了，请马上联系管理员去盘它。",                          \
    "Sorry, the AI assistant ran into a problem. Please tell the administrator.")               \
  X(Contact, Notice, "![](images/wx.png)", "![](images/wx.png)")                                \
  X(Interrupted, Notice, "回答被中断，请重试。", "The answer was cut off. Please try again.")   \
  X(KeyDeactivated, Notice, "请求 OpenAI API 失败：API KEY 所关联的账户被禁用。",               \
    "The upstream request failed: the account of the API key has been disabled.")               \
  X(Quota, Notice, "请求 OpenAI API 失败：API KEY 触发并发限制，请稍后再试。",                  \
    "The upstream request failed: the API key hit its rate limit. Please try again later.")     \
  X(ContextCut, Notice, "当前会话上下文长度超出限制，已为您删减会话上下文！",                   \
    "The conversation grew past the model's limit; its earlier context has been shortened.")    \
  X(ContextTooLong, Notice, "当前对话内容超出模型的上下文长度限制，请缩短输入或开启新的对话！", \
    "This conversation is longer than the model can take. Shorten the prompt or start a new "   \
    "chat.")                                                                                    \
  X(UpstreamPrefix, NoticePrefix, "请求 OpenAI API 失败：", "The upstream request failed: ")    \
  X(RoleUnavailable, Notice, "当前聊天角色不存在或者未启用！！！",                              \
    "This chat role does not exist or is not enabled.")                                         \
  X(ForeignChat, Notice, "您无权访问该会话！", "You have no access to this chat.")              \
  X(SessionsUnavailable, Notice, "会话服务暂时无法访问，请稍后再试",                            \
    "The session service cannot be reached right now. Please try again later.")                 \
  /* answers of the HTTP endpoints */                                                           \
  X(BadParams, Answer, "非法参数或参数解析失败", "The request's parameters are not valid.")     \
  X(NameTooShort, Answer, "用户名长度不能少于5个字符",                                          \
    "The user name must be at least 5 characters long.")                                        \
  X(PasswordTooShort, Answer, "密码长度不能少于8个字符",                                        \
    "The password must be at least 8 characters long.")                                         \
  X(NameTaken, Answer, "用户名已存在", "This user name is already taken.")                      \
  X(SaveFailed, Answer, "保存数据失败", "The data could not be saved.")                         \
  X(NoSuchUser, Answer, "用户名不存在", "There is no user of that name.")                       \
  X(WrongPassword, Answer, "用户名或密码错误", "The user name or the password is wrong.")       \
  X(SessionNotSaved, Answer, "保存会话失败", "The login could not be saved.")                   \
  X(TooManyLoginAttempts, Answer, "登录尝试过多，请稍后再试",                                   \
    "Too many login attempts. Please try again later.")                                         \
  X(DatabaseUnavailable, Answer, "数据库暂时无法访问，请稍后再试",                              \
    "The database cannot be reached right now. Please try again later.")                        \
  X(OperationFailed, Answer, "操作失败", "The operation failed.")                               \
  X(UserSettingsUnreadable, Answer, "用户配置解析失败", "Your settings could not be read.")     \
  X(ProfileNotSaved, Answer, "更新用户信息失败", "Your profile could not be saved.")            \
  X(CrossSiteRefused, Answer, "跨站请求已被拒绝", "A request from another site was refused.")   \
  X(Internal, Answer, "系统开小差了", "The server ran into a problem.")                         \
  X(NotAuthorized, Answer, "Not Authorized", "Not Authorized")                                  \
  X(NoHistory, Answer, "No history message", "No history message")                              \
  X(NoChats, Answer, "No chats found", "No chats found")                                        \
  X(ChatsNotRemoved, Answer, "Failed to remove chat from database.",                            \
    "Failed to remove chat from database.")                                                     \
  X(UserIdNeeded, Answer, "The parameter 'user_id' is needed.",                                 \
    "The parameter 'user_id' is needed.")                                                       \
  X(NoRolesPrefix, AnswerPrefix, "No roles found,", "No roles found,")                          \
  X(NoUser, Answer, "No user found", "No user found")                                           \
  X(SaveFailedPrefix, AnswerPrefix, "Save failed: ", "Save failed: ")

#define VESPERINE_TEXT_CONSTANT(name, use, wire, english) \
  inline constexpr std::string_view k##name = wire;
VESPERINE_TEXTS(VESPERINE_TEXT_CONSTANT)
#undef VESPERINE_TEXT_CONSTANT

struct Entry {
  std::string_view name;
  Use use;
  std::string_view wire;
  std::string_view english;
};

inline constexpr Entry kAll[] = {
#define VESPERINE_TEXT_ENTRY(name, use, wire, english) {#name, Use::use, wire, english},
    VESPERINE_TEXTS(VESPERINE_TEXT_ENTRY)
#undef VESPERINE_TEXT_ENTRY
};

}  // namespace types::text
