// Writes history rows for the search benchmark as a tab-separated file for LOAD DATA: made-up
// chats of mixed Chinese and English text, with the search tokens the server writes.
//   search_seed_driver ROWS USERS OUT.tsv
//   search_seed_driver --match USER QUERY   prints the full-text expression of a search
// User 1 owns half of the rows (the user the benchmark searches as); the others share the
// rest. Word choice is skewed (a few words are common, most are rare), with a fixed seed.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "text/search_tokens.hpp"

namespace {

const std::vector<std::string> kChinese = {
    "服务器", "数据库", "聊天", "模型", "回答", "问题", "配置", "部署", "网络", "连接",
    "索引",   "搜索",   "性能", "内存", "线程", "文件", "用户", "权限", "测试", "日志",
    "缓存",   "请求",   "延迟", "吞吐", "协议", "加密", "证书", "容器", "集群", "备份",
    "恢复",   "迁移",   "版本", "接口", "文档", "示例", "错误", "异常", "调试", "优化",
    "算法",   "结构",   "函数", "变量", "类型", "编译", "链接", "运行", "进程", "信号"};

std::string EnglishWord(std::mt19937_64& rng) {
  // 5,000 made-up words; the Zipf-like choice makes "w0".."w9" common.
  std::uniform_real_distribution<double> u(0, 1);
  const int rank = static_cast<int>(std::pow(5000.0, u(rng)));
  std::string w = "w";
  for (int r = rank; r > 0; r /= 26) w += static_cast<char>('a' + r % 26);
  return w + "x";
}

// Tabs, newlines and backslashes would end or escape a field of the file.
std::string Escaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\t')
      out += "\\t";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\\')
      out += "\\\\";
    else
      out += c;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--match") {
    std::printf("%s\n",
                search_text::MatchExpression(std::strtoull(argv[2], nullptr, 10), argv[3]).c_str());
    return 0;
  }
  if (argc != 4) {
    std::fprintf(stderr, "usage: search_seed_driver ROWS USERS OUT.tsv\n");
    return 2;
  }
  const long rows = std::atol(argv[1]);
  const long users = std::max(2L, std::atol(argv[2]));
  FILE* out = std::fopen(argv[3], "w");
  if (!out) return 1;
  std::mt19937_64 rng(42);
  std::uniform_int_distribution<size_t> chinese(0, kChinese.size() - 1);
  std::uniform_int_distribution<long> other(2, users);
  for (long i = 0; i < rows; ++i) {
    const long user = i % 2 == 0 ? 1 : other(rng);
    const long chat = i / 20;  // twenty rows a chat
    std::string content;
    for (int k = 0; k < 6; ++k) content += kChinese[chinese(rng)];
    content += "，";
    for (int k = 0; k < 6; ++k) content += EnglishWord(rng) + " ";
    for (int k = 0; k < 4; ++k) content += kChinese[chinese(rng)];
    content += "。";
    const std::string tokens = search_text::IndexText(static_cast<uint64_t>(user), content);
    std::fprintf(out, "bench-chat-%ld-%ld\t%ld\t%s\t%s\t%s\n", user, chat, user,
                 i % 2 == 0 ? "prompt" : "reply", Escaped(content).c_str(), tokens.c_str());
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
