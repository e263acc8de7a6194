#!/usr/bin/env node
// Writes tests/chat/data/token_corpus.txt: a fixed corpus of mixed texts (prose in several
// scripts, code, numbers, emoji, combining marks, odd spacing and case) with the token
// counts the reference tokenizer (npm tiktoken, pinned) gives each under o200k_base and
// cl100k_base, markers encoded as plain text. Run once when the pin or the corpus changes:
//   node scripts/token_corpus.mjs [path/to/node_modules/tiktoken]
//
// One text per line: o200k_base count, tab, cl100k_base count, tab, the text with
// backslash, tab, line feed and carriage return written as \\ \t \n \r.
import { execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";

const VERSION = "1.0.22";
const TEXTS = 10500;
const root = join(dirname(fileURLToPath(import.meta.url)), "..");
let pkgDir = process.argv[2];
let scratch;
if (!pkgDir) {
  scratch = mkdtempSync(join(tmpdir(), "token-corpus-"));
  execFileSync("npm", ["install", "--prefix", scratch, "--no-save", `tiktoken@${VERSION}`], {
    stdio: "inherit",
  });
  pkgDir = join(scratch, "node_modules", "tiktoken");
}
const { get_encoding } = createRequire(import.meta.url)(pkgDir);
const o200k = get_encoding("o200k_base");
const cl100k = get_encoding("cl100k_base");

// A small fixed generator, so that the corpus is the same on every run.
let state = 0x9e3779b9;
function random() {
  state ^= state << 13;
  state >>>= 0;
  state ^= state >>> 17;
  state ^= state << 5;
  state >>>= 0;
  return state / 0x100000000;
}
const pick = (list) => list[Math.floor(random() * list.length)];
const between = (lo, hi) => lo + Math.floor(random() * (hi - lo + 1));

const words = (
  "the quick brown fox jumps over lazy dog server answer stream token model prompt chat " +
  "context history user role settings upstream relay piece finish reason database record " +
  "hello world naïve café résumé coöperate façade Straße Ångström élève"
).split(" ");
const upperish = ["HTTP", "JSON", "API", "GPT", "OpenAI", "McDonald", "iPhone", "camelCase",
  "PascalCase", "snake_case", "XMLHttpRequest", "HELLO", "Don't", "WE'LL", "They'RE", "I'M"];
const contractions = ["'s", "'t", "'re", "'ve", "'m", "'ll", "'d", "'S", "'T", "'RE", "'VE",
  "'M", "'LL", "'D", "’s", "'x"];
const chinese = "我们今天讨论分词器的实现效果很好模型上下文历史记录服务器回答用户设置数据库流式输出中文字符测试";
const japanese = "これは日本語の文章ですカタカナテキストひらがなとトークン";
const korean = "안녕하세요한국어문장입니다토큰모델서버";
const cyrillic = ["Привет", "мир", "сервер", "ответ", "Москва", "ПРИВЕТ", "ёлка"];
const greek = ["Καλημέρα", "κόσμε", "ΑΘΗΝΑ", "λόγος"];
const arabic = ["مرحبا", "بالعالم", "الخادم", "كِتَابٌ"];
const hebrew = ["שלום", "עולם", "שָׁלוֹם"];
const devanagari = ["नमस्ते", "दुनिया", "हिन्दी", "क्षत्रिय"];
const thai = ["สวัสดี", "ภาษาไทย", "ที่นี่"];
const emoji = ["😀", "🍕", "👍🏽", "👨‍👩‍👧", "❤️", "🇫🇷", "🚀", "✅", "🤖", "⭐"];
const symbols = ["->", "=>", "::", "&&", "||", "!=", "==", "<=", ">=", "...", "—", "–", "«", "»",
  "“", "”", "©", "€", "£", "%", "#", "@", "$", "^", "~", "`", "|", "/", "\\", "//", "/*", "*/",
  "<|endoftext|>", "<|endofprompt|>", "<|fim_prefix|>"];
const spaces = [" ", "  ", "   ", "\t", "\n", "\n\n", "\r\n", " \n", "\n ", "\u00a0", "\u3000",
  "\u2003", "      "];
const code = [
  "int main() {\n    return 0;\n}\n",
  "def f(x):\n\treturn {\"k\": [1, 2, 3]}\n",
  "for (let i = 0; i < n; ++i) sum += a[i];",
  "SELECT id, name FROM users WHERE calls > 0;",
  "if err != nil {\n\treturn fmt.Errorf(\"read: %w\", err)\n}",
  "<div class=\"row\"><span>{{ value }}</span></div>",
  "$ curl -s https://example.com/v1/models | jq '.data[].id'",
  "std::vector<std::string> v{\"a\", \"b\"};",
  "  - name: build\n    run: cmake --build build\n",
  "#include <stdio.h>\n",
];
// Characters the newest Unicode data files differently from older tables.
const rare = ["\u0295", "\u1c89", "\u1c8a", "\ua7cb", "\ua7dc", "\u{105c0}", "\u{10d50}",
  "\u{10d70}", "\u{1e030}", "\u0897", "\u0cf3", "\u{11f00}", "\u{1d2c0}", "\u180e", "\u0301",
  "\u0308", "\u20dd", "\u200d", "\ufe0f", "\u{1f3fd}", "\u00ad", "\u2028", "\u0085"];

function number() {
  switch (between(0, 5)) {
    case 0: return String(between(0, 9));
    case 1: return String(between(0, 99999999));
    case 2: return (random() * 1000).toFixed(between(1, 6));
    case 3: return between(1, 999).toLocaleString("en-US") + "," + String(between(100, 999));
    case 4: return "0x" + between(0, 0xffffff).toString(16).toUpperCase();
    default: return "٣٤٥" + between(0, 9) + "²½";
  }
}

function slice(text) {
  const chars = Array.from(text);
  const start = between(0, chars.length - 1);
  return chars.slice(start, start + between(1, 12)).join("");
}

function randomCodePoint() {
  for (;;) {
    const block = pick([[0x20, 0x7e], [0xa0, 0x24f], [0x300, 0x36f], [0x370, 0x52f],
      [0x590, 0x6ff], [0x900, 0xdff], [0xe00, 0xeff], [0x1100, 0x11ff], [0x1e00, 0x1fff],
      [0x2000, 0x2bff], [0x3000, 0x30ff], [0x4e00, 0x9fff], [0xac00, 0xd7a3], [0xf900, 0xffef],
      [0x10000, 0x1f9ff], [0x20000, 0x2a6df]]);
    const cp = between(block[0], block[1]);
    if (cp >= 0xd800 && cp < 0xe000) continue;
    return String.fromCodePoint(cp);
  }
}

function piece() {
  switch (between(0, 19)) {
    case 0: case 1: case 2: case 3: return pick(words);
    case 4: return pick(upperish);
    case 5: return pick(words) + pick(contractions);
    case 6: return slice(chinese);
    case 7: return slice(pick([japanese, korean]));
    case 8: return pick([...cyrillic, ...greek]);
    case 9: return pick([...arabic, ...hebrew, ...devanagari, ...thai]);
    case 10: return pick(emoji);
    case 11: return pick(symbols);
    case 12: return number();
    case 13: return pick(code);
    case 14: return pick(rare) + (random() < 0.5 ? pick(words) : "");
    case 15: return Array.from({ length: between(1, 6) }, randomCodePoint).join("");
    case 16: return pick(words).toUpperCase() + pick(words);
    case 17: return pick(words) + pick(rare) + pick(contractions);
    case 18: return pick(symbols) + pick(spaces) + pick(symbols);
    default: return pick(spaces);
  }
}

function text() {
  const parts = between(1, 16);
  let out = "";
  for (let i = 0; i < parts; i++) {
    out += piece();
    if (random() < 0.7) out += random() < 0.85 ? " " : pick(spaces);
  }
  return out;
}

function escape(t) {
  return t.replace(/[\\\t\n\r]/g, (c) => ({ "\\": "\\\\", "\t": "\\t", "\n": "\\n", "\r": "\\r" })[c]);
}

const lines = [];
for (let i = 0; i < TEXTS; i++) {
  const t = text();
  // encode(text, [], []): nothing allowed, nothing refused, so markers are plain text.
  lines.push(`${o200k.encode(t, [], []).length}\t${cl100k.encode(t, [], []).length}\t${escape(t)}`);
}
o200k.free();
cl100k.free();
const file = join(root, "tests", "chat", "data", "token_corpus.txt");
mkdirSync(dirname(file), { recursive: true });
writeFileSync(file, lines.join("\n") + "\n");
console.log(`${file}: ${lines.length} texts`);
if (scratch) rmSync(scratch, { recursive: true, force: true });
