#!/usr/bin/env node
// Prints the expected counts and ids in tests/chat/tokenizer_test.cpp, as produced by
// the reference tokenizer (npm tiktoken, pinned), with marker texts encoded as plain
// text. Run when adding cases:
//   node scripts/tokenizer_expected.mjs [path/to/node_modules/tiktoken]
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createRequire } from "node:module";

const VERSION = "1.0.22";
let pkgDir = process.argv[2];
let scratch;
if (!pkgDir) {
  scratch = mkdtempSync(join(tmpdir(), "tokenizer-expected-"));
  execFileSync("npm", ["install", "--prefix", scratch, "--no-save", `tiktoken@${VERSION}`], {
    stdio: "inherit",
  });
  pkgDir = join(scratch, "node_modules", "tiktoken");
}
const { get_encoding } = createRequire(import.meta.url)(pkgDir);
const names = ["cl100k_base", "p50k_base", "p50k_edit", "r50k_base"];
const encodings = names.map((n) => get_encoding(n));

// The same deterministic letter run the test builds (LongLetterRun).
function longLetters(n) {
  let s = "";
  for (let i = 0; i < n; i++) s += String.fromCharCode(97 + ((i * i * 7 + i * 3) % 26));
  return s;
}

// Cases as C++ literal text, their byte sequences decoded the way JavaScript decodes
// UTF-8 (invalid sequences become U+FFFD).
const cases = [
  String.raw`Hello, world!`,
  String.raw`I'LL be there; you're sure? We'VE done it, they'd know. He's \"fine\".`,
  String.raw`I'LL`,
  String.raw`我们今天讨论分词器的实现，效果很好。`,
  String.raw`混合 text 与 English，数字 2024 年。`,
  String.raw`int main() {\n    return a + b; // sum\n}\n`,
  String.raw`def f(x):\n\treturn {\"k\": [1, 2, 3]}\n`,
  String.raw`I \u2764\ufe0f \U0001F355 and \U0001F468\u200d\U0001F469\u200d\U0001F467!`,
  String.raw`a          b`,
  String.raw`\n\n\n   \n`,
  String.raw`trailing   `,
  String.raw` \t \n \r\n  x`,
  String.raw`<|endoftext|>`,
  String.raw`prefix <|fim_prefix|> middle<|fim_middle|><|endofprompt|>`,
  String.raw`1234567`,
  String.raw`3.14159 and 1,000,000 or 0x1F`,
  String.raw`caf\u00e9 na\u00efve \u00c5ngstr\u00f6m stra\u00dfe`,
  String.raw`x\u180e'sy`,
  String.raw`\U0001D2C0\U0001D2C1\U0001D2C2\U0001D2C3 x\U0001D2C0's`,
  String.raw`x\U00010D50's x\U00010940's`,
  String.raw`a\xff-b`,
  String.raw`\xed\xa0\x80z\xf0\x9f\x98`,
];

function decodeCpp(lit) {
  const bytes = [];
  for (let i = 0; i < lit.length; i++) {
    const c = lit[i];
    if (c !== "\\") {
      bytes.push(...Buffer.from(c, "utf8"));
      continue;
    }
    const e = lit[++i];
    const simple = { n: 10, t: 9, r: 13, '"': 34, "\\": 92 };
    if (e in simple) bytes.push(simple[e]);
    else if (e === "x") {
      bytes.push(parseInt(lit.substr(i + 1, 2), 16));
      i += 2;
    } else if (e === "u" || e === "U") {
      const len = e === "u" ? 4 : 8;
      bytes.push(...Buffer.from(String.fromCodePoint(parseInt(lit.substr(i + 1, len), 16)), "utf8"));
      i += len;
    } else throw new Error(`escape \\${e}`);
  }
  return new TextDecoder().decode(Buffer.from(bytes));
}

console.log("// text, counts: cl100k_base, p50k_base, p50k_edit, r50k_base");
console.log(`{"", {0, 0, 0, 0}},`);
for (const lit of cases) {
  const text = decodeCpp(lit);
  // encode(text, [], []): nothing allowed, nothing refused, so markers are plain text.
  const counts = encodings.map((e) => e.encode(text, [], []).length);
  console.log(`{"${lit}", {${counts.join(", ")}}},`);
}
const long = longLetters(10000);
console.log(`long letter run: {${encodings.map((e) => e.encode(long, [], []).length).join(", ")}}`);
for (const lit of [String.raw`Hello, world!`, String.raw`I'LL`, String.raw`<|endoftext|>`, String.raw`我们今天讨论分词器的实现，效果很好。`]) {
  for (let k = 0; k < names.length; k++) {
    console.log(`ids ${names[k]} "${lit}": {${Array.from(encodings[k].encode(decodeCpp(lit), [], [])).join(", ")}}`);
  }
}
for (const e of encodings) e.free();
if (scratch) rmSync(scratch, { recursive: true, force: true });
