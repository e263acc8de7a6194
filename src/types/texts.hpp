/*
 * Keeps the rows once, in the macro VESPERINE_TEXTS, and expands them twice with a different X:
 * first into one string constant per row, so that code can name a single text, then into the array
 * kAll, so that code can go through all of them. A row added, removed or reworded changes both,
 * and the two cannot drift apart. X is the name of any macro with five parameters; VESPERINE_TEXTS
 * stays defined after the header, so an including file can expand the rows in a way of its own.
 * Everything is constant data fixed at compile time.
 */
#pragma once
// Every fixed text the server shows a user, in one table: the text as answers and chat
// notices carry it (the wire text, which clients recognise and must not change), its
// English form for the web app's English interface and, for the few wire texts that are
// English, a Chinese form for its Chinese one. The web app's copy,
// web/src/api/texts.json, is written from this table by scripts/texts_json.sh; a test
// fails when the two differ.
#include <string_view>

namespace types::text {

// Where a text is shown: as a chat socket notice or in an HTTP answer's "message"; a
// prefix starts a longer text whose rest comes from elsewhere.
enum class Use { Notice, NoticePrefix, Answer, AnswerPrefix };

// X(name, use, wire text, English text, Chinese text where the wire text is not Chinese)
#define VESPERINE_TEXTS(X)                                                                         \
  /* the chat socket's notices */                                                                  \
  X(IllegalUser, Notice, "非法用户，请联系管理员！",                                               \
    "Unknown user, please contact the administrator!", "")                                         \
  X(Disabled, Notice, "您的账号已经被禁用，如果疑问，请联系管理员！",                              \
    "Your account has been disabled. If in doubt, please contact the administrator!", "")          \
  X(NoCalls, Notice, "您的对话次数已经用尽，请联系管理员充值！",                                   \
    "You have used up your calls. Please ask the administrator for more!", "")                     \
  X(Expired, Notice, "您的账号已经过期，请联系管理员！",                                           \
    "Your account has expired. Please contact the administrator!", "")                             \
  X(Failed, Notice, "抱歉，AI 助手开小差了，请马上联系管理员去盘它。",                             \
    "Sorry, the AI assistant ran into trouble. Please tell the administrator at once.", "")        \
  X(Contact, Notice, "![](images/wx.png)", "![](images/wx.png)", "")                               \
  X(Interrupted, Notice, "回答被中断，请重试。", "The answer was interrupted. Please try again.",  \
    "")                                                                                            \
  X(KeyDeactivated, Notice, "请求 OpenAI API 失败：API KEY 所关联的账户被禁用。",                  \
    "The upstream API request failed: the account of the API key is disabled.", "")                \
  X(Quota, Notice, "请求 OpenAI API 失败：API KEY 触发并发限制，请稍后再试。",                     \
    "The upstream API request failed: the API key hit its rate limit, please try again later.",    \
    "")                                                                                            \
  X(ContextCut, Notice, "当前会话上下文长度超出限制，已为您删减会话上下文！",                      \
    "The conversation context was too long and has been shortened for you!", "")                   \
  X(ContextTooLong, Notice, "当前对话内容超出模型的上下文长度限制，请缩短输入或开启新的对话！",    \
    "This conversation is longer than the model can take. Please shorten the input or start a "    \
    "new chat!",                                                                                   \
    "")                                                                                            \
  X(UpstreamPrefix, NoticePrefix, "请求 OpenAI API 失败：",                                        \
    "The upstream API request failed: ", "")                                                       \
  X(RoleUnavailable, Notice, "当前聊天角色不存在或者未启用！！！",                                 \
    "The chat role does not exist or is not enabled!", "")                                         \
  X(ForeignChat, Notice, "您无权访问该会话！", "You may not open this chat!", "")                  \
  X(PromptTooLong, Notice, "输入内容过长，请缩短后再发送！",                                       \
    "The message is too long. Please shorten it and send it again!", "")                           \
  X(TooManySockets, Notice, "您打开的对话窗口过多，请关闭一些后再试",                              \
    "You have too many chats open. Please close some and try again.", "")                          \
  X(SessionsUnavailable, Notice, "会话服务暂时无法访问，请稍后再试",                               \
    "The session service cannot be reached. Please try again later.", "")                          \
  /* answers of the HTTP endpoints */                                                              \
  X(BadParams, Answer, "非法参数或参数解析失败",                                                   \
    "Invalid parameters, or the request could not be read.", "")                                   \
  X(NameTooShort, Answer, "用户名长度不能少于5个字符",                                             \
    "The user name needs at least 5 characters.", "")                                              \
  X(PasswordTooShort, Answer, "密码长度不能少于8个字符",                                           \
    "The password needs at least 8 characters.", "")                                               \
  X(NameTaken, Answer, "用户名已存在", "The user name is taken.", "")                              \
  X(SaveFailed, Answer, "保存数据失败", "The data could not be saved.", "")                        \
  X(NameUnknown, Answer, "用户名不存在", "No such user name.", "")                                 \
  X(WrongPassword, Answer, "用户名或密码错误", "Wrong user name or password.", "")                 \
  X(SessionNotSaved, Answer, "保存会话失败", "The chat could not be saved.", "")                   \
  X(TooManyLoginAttempts, Answer, "登录尝试过多，请稍后再试",                                      \
    "Too many login attempts. Please try again later.", "")                                        \
  X(DatabaseUnavailable, Answer, "数据库暂时无法访问，请稍后再试",                                 \
    "The database cannot be reached. Please try again later.", "")                                 \
  X(OperationFailed, Answer, "操作失败", "The operation failed.", "")                              \
  X(UserSettingsUnreadable, Answer, "用户配置解析失败", "Your stored settings could not be read.", \
    "")                                                                                            \
  X(ProfileNotSaved, Answer, "更新用户信息失败", "The profile could not be updated.", "")          \
  X(CrossSiteRefused, Answer, "跨站请求已被拒绝",                                                  \
    "The request came from another site and was refused.", "")                                     \
  X(Internal, Answer, "系统开小差了", "Something went wrong on the server.", "")                   \
  X(NotAuthorized, Answer, "Not Authorized", "Not signed in.", "未登录。")                         \
  X(NoHistory, Answer, "No history message", "No stored messages.", "没有聊天记录。")              \
  X(NoChats, Answer, "No chats found", "No chats found.", "没有找到对话。")                        \
  X(ChatsNotRemoved, Answer, "Failed to remove chat from database.",                               \
    "The chat could not be removed.", "删除对话失败。")                                            \
  X(UserIdNeeded, Answer, "The parameter 'user_id' is needed.",                                    \
    "The parameter 'user_id' is needed.", "缺少参数 user_id")                                      \
  X(NoRolesPrefix, AnswerPrefix, "No roles found,", "No roles found,", "没有找到聊天角色：")       \
  X(NoUser, Answer, "No user found", "No users found.", "没有找到用户。")                          \
  X(SaveFailedPrefix, AnswerPrefix, "Save failed: ", "Save failed: ", "保存失败：")                \
  X(ServerBusy, Answer, "服务器繁忙，请稍后再试", "The server is busy. Please try again later.",   \
    "")                                                                                            \
  X(UpdateFailed, Answer, "Failed to update database", "The database could not be updated.",       \
    "更新数据库失败。")                                                                            \
  X(NoSuchKey, Answer, "No such key", "No such key.", "没有这个 Key。")                            \
  X(NoSuchUser, Answer, "No such user", "No such user.", "没有这个用户。")                         \
  X(NoAvailableKey, Answer, "no available key, please import key",                                 \
    "No API key is available; please add one.", "没有可用的 API Key，请先添加。")                  \
  X(RecordNotFound, Answer, "record not found", "No such settings group yet.", "还没有这组设置。") \
  X(AnswerRunning, Answer, "该会话正在回答中，请先停止生成再编辑",                                 \
    "This chat is being answered. Please stop the answer first, then edit.", "")                   \
  X(NoSuchChat, Answer, "会话不存在", "No such chat.", "")                                         \
  X(RoleNotFound, Answer, "角色不存在", "No such role.", "")

// Has to accept all five arguments of a row, though it uses just name and wire. The ## joins k to
// the name, so the row NoCalls becomes kNoCalls and UpstreamPrefix becomes kUpstreamPrefix. Names
// must be distinct: a second row of the same name would define its constant twice and not compile.
// The views point at string literals, which live as long as the program, so they can be stored
// without copying the text; their size() counts bytes, not characters.
#define VESPERINE_TEXT_CONSTANT(name, use, wire, english, chinese) \
  inline constexpr std::string_view k##name = wire;
// Each definition brings its own semicolon, so none follows here. As inline variables the
// constants may be defined in every source file that includes the header and are still one object
// each. The helper macro is undefined right after its use and does not reach the including file.
VESPERINE_TEXTS(VESPERINE_TEXT_CONSTANT)
#undef VESPERINE_TEXT_CONSTANT

struct Entry {
  // The row's name turned into a string by #, without the k of the constant: "NoCalls" belongs to
  // kNoCalls. Renaming a row changes this value too.
  std::string_view name;
  // Tells whether the three texts are whole or only beginnings. In a prefix row they keep the
  // punctuation or space that stands before the rest, as in "Save failed: " with its last space.
  Use use;
  // KeyDeactivated and Quota both begin with the wire text of UpstreamPrefix. A search that tried
  // the prefix first would take them for it and miss their own translations; they stand before it
  // in the table, so a search from front to back meets them first. Keep that order when moving
  // rows.
  std::string_view wire;
  // Filled in for every row, also where the wire text is English already, and then sometimes in
  // other words: NoHistory has "No history message" on the wire and "No stored messages." here.
  std::string_view english;
  // Contact leaves it empty as well: its wire text is an image reference without words, the same
  // in both languages.
  std::string_view chinese;  // empty: the wire text is Chinese
};

// The elements stand in the order of the rows, and their fields are filled by position, so the
// initializer in the macro must follow the member order of Entry. Swapping wire and english in one
// of the two places would still compile, since both are string views, and would exchange the texts
// in every element. Use::use becomes Use::Notice, for example, so a kind the enum lacks stops the
// build. The array takes its length from the number of rows, and a comma after the last element is
// allowed, so a new row needs no change here.
inline constexpr Entry kAll[] = {
#define VESPERINE_TEXT_ENTRY(name, use, wire, english, chinese) \
  {#name, Use::use, wire, english, chinese},
    VESPERINE_TEXTS(VESPERINE_TEXT_ENTRY)
#undef VESPERINE_TEXT_ENTRY
};

}  // namespace types::text
