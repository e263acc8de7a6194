/*
 * Compile-time views over string literals, so using one allocates nothing and its characters last
 * for the whole run. Being inline, each constant is a single object shared by the sources that
 * include it.
 */
#pragma once
// The fixed texts the chat socket shows the user.
#include <string_view>

namespace chat::notice {

inline constexpr std::string_view kIllegalUser = "非法用户，请联系管理员！";
inline constexpr std::string_view kDisabled = "您的账号已经被禁用，如果疑问，请联系管理员！";
inline constexpr std::string_view kNoCalls = "您的对话次数已经用尽，请联系管理员充值！";
inline constexpr std::string_view kExpired = "您的账号已经过期，请联系管理员！";
inline constexpr std::string_view kFailed = "抱歉，AI 助手开小差了，请马上联系管理员去盘它。";
// Markdown for an image, with a relative path that the page rendering it has to resolve.
inline constexpr std::string_view kContact = "![](images/wx.png)";
inline constexpr std::string_view kInterrupted = "回答被中断，请重试。";
inline constexpr std::string_view kKeyDeactivated =
    "请求 OpenAI API 失败：API KEY 所关联的账户被禁用。";
inline constexpr std::string_view kQuota =
    "请求 OpenAI API 失败：API KEY 触发并发限制，请稍后再试。";
inline constexpr std::string_view kContextCut =
    "当前会话上下文长度超出限制，已为您删减会话上下文！";
inline constexpr std::string_view kContextTooLong =
    "当前对话内容超出模型的上下文长度限制，请缩短输入或开启新的对话！";
// Ends in the colon so that a reason can follow. kKeyDeactivated and kQuota spell out the same
// opening, so a change of wording has to be made there too.
inline constexpr std::string_view kUpstreamPrefix = "请求 OpenAI API 失败：";
inline constexpr std::string_view kRoleUnavailable = "当前聊天角色不存在或者未启用！！！";
inline constexpr std::string_view kForeignChat = "您无权访问该会话！";
inline constexpr std::string_view kSessionsUnavailable = "会话服务暂时无法访问，请稍后再试";
inline constexpr std::string_view kTooManySockets = "您打开的对话窗口过多，请关闭一些后再试";

}  // namespace chat::notice
