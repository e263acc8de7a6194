#!/usr/bin/env node
// Generates src/chat/tokenizer/unicode_classes.cpp: the code points whose letter,
// number, mark or white-space class (and, for letters and marks, the finer category
// o200k_base's pattern names) differs between the system PCRE2's Unicode tables and the
// Unicode data the published token counts were made with.
//   node scripts/unicode_classes.mjs [path/to/node_modules/tiktoken]
// Needs gcc and libpcre2-dev (to ask PCRE2 itself) and a Node whose Unicode data is at
// least as new as the reference's. The reference tokenizer serves as the oracle for
// which characters it knows: "x" + c + "'s" keeps "'s" a token of its own only when c
// is a letter, number or space to it; any other character swallows the quote. Marks are
// probed the same way with o200k_base, whose letter pieces take marks.
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";

const VERSION = "1.0.22";
const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const scratch = mkdtempSync(join(tmpdir(), "unicode-classes-"));
let pkgDir = process.argv[2];
if (!pkgDir) {
  execFileSync("npm", ["install", "--prefix", scratch, "--no-save", `tiktoken@${VERSION}`], {
    stdio: "inherit",
  });
  pkgDir = join(scratch, "node_modules", "tiktoken");
}
const tiktoken = createRequire(import.meta.url)(pkgDir);
const enc = tiktoken.get_encoding("cl100k_base");
const o200k = tiktoken.get_encoding("o200k_base");
// The finer categories o200k_base's pattern names, as bits of the second byte per code point.
const CATEGORIES = ["Lu", "Ll", "Lt", "Lm", "Lo", "M"];

// PCRE2's view: two bytes per code point, L N S or O, then the bits of the categories in
// CATEGORIES, under UTF + UCP as the splitter uses.
const helper = `
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <stdio.h>
int main(void) {
  const char* pats[9] = {"^\\\\p{L}$", "^\\\\p{N}$", "^\\\\s$", "^\\\\p{Lu}$", "^\\\\p{Ll}$",
                         "^\\\\p{Lt}$", "^\\\\p{Lm}$", "^\\\\p{Lo}$", "^\\\\p{M}$"};
  const char kinds[3] = {'L', 'N', 'S'};
  pcre2_code* code[9];
  int err; PCRE2_SIZE off;
  for (int i = 0; i < 9; i++)
    code[i] = pcre2_compile((PCRE2_SPTR)pats[i], PCRE2_ZERO_TERMINATED, PCRE2_UTF | PCRE2_UCP, &err, &off, 0);
  pcre2_match_data* md = pcre2_match_data_create(1, 0);
  char version[64];
  pcre2_config(PCRE2_CONFIG_UNICODE_VERSION, version);
  fprintf(stderr, "%s", version);
  for (unsigned cp = 0; cp < 0x110000; cp++) {
    unsigned char s[4]; int n;
    if (cp < 0x80) { s[0] = cp; n = 1; }
    else if (cp < 0x800) { s[0] = 0xC0 | cp >> 6; s[1] = 0x80 | (cp & 63); n = 2; }
    else if (cp < 0x10000) { s[0] = 0xE0 | cp >> 12; s[1] = 0x80 | (cp >> 6 & 63); s[2] = 0x80 | (cp & 63); n = 3; }
    else { s[0] = 0xF0 | cp >> 18; s[1] = 0x80 | (cp >> 12 & 63); s[2] = 0x80 | (cp >> 6 & 63); s[3] = 0x80 | (cp & 63); n = 4; }
    char k = 'O';
    int bits = 0;
    if (cp < 0xD800 || cp >= 0xE000) {
      for (int i = 0; i < 3 && k == 'O'; i++)
        if (pcre2_match(code[i], s, n, 0, PCRE2_NO_UTF_CHECK, md, 0) > 0) k = kinds[i];
      for (int i = 0; i < 6; i++)
        if (pcre2_match(code[3 + i], s, n, 0, PCRE2_NO_UTF_CHECK, md, 0) > 0) bits |= 1 << i;
    }
    putchar(k);
    putchar(bits);
  }
  return 0;
}`;
writeFileSync(join(scratch, "classes.c"), helper);
const flags = execFileSync("pkg-config", ["--cflags", "--libs", "libpcre2-8"], { encoding: "utf8" });
execFileSync("sh", ["-c", `gcc -O1 -o classes classes.c ${flags}`], { cwd: scratch, stdio: "inherit" });
const run = spawnSync(join(scratch, "classes"), { maxBuffer: 1 << 23 });
if (run.status !== 0) throw new Error("PCRE2 class dump failed");
const pcre = run.stdout;
const pcreVersion = run.stderr.toString();

const quoteS = Array.from(enc.encode_ordinary("'s"));
if (quoteS.length !== 1) throw new Error("expected \"'s\" to be one token");
const quoteS200 = Array.from(o200k.encode_ordinary("'s"));
if (quoteS200.length !== 1) throw new Error("expected \"'s\" to be one o200k_base token");
const categoryTests = CATEGORIES.map((c) => new RegExp(`\\p{${c === "M" ? "M" : "gc=" + c}}`, "u"));
const conflicts = [];
const extraCategory = Object.fromEntries(CATEGORIES.map((c) => [c, []]));

const extra = { L: [], N: [] };
const space = [];
const unknownToReference = [];
for (let cp = 0; cp < 0x110000; cp++) {
  if (cp >= 0xd800 && cp < 0xe000) continue;
  const c = String.fromCodePoint(cp);
  let kind = /\p{L}/u.test(c) ? "L" : /\p{N}/u.test(c) ? "N" : /\p{White_Space}/u.test(c) ? "S" : "O";
  // ASCII is settled, and the probe does not work for the space itself (" '" is a piece).
  if (cp >= 0x80) {
    const ids = enc.encode_ordinary("x" + c + "'s");
    const known = ids[ids.length - 1] === quoteS[0];
    if (known && kind === "O") throw new Error(`U+${hex(cp)}: reference class unknown to this Node`);
    if (!known && kind !== "O") {
      unknownToReference.push(cp);
      kind = "O";
    }
  }
  const p = String.fromCharCode(pcre[2 * cp]);
  const pBits = pcre[2 * cp + 1];
  // Categories: a letter takes Node's category for it, a mark counts when the reference
  // knows it as one.
  let isMark = categoryTests[5].test(c);
  if (isMark && cp >= 0x80 && !(pBits & 32)) {
    const ids = o200k.encode_ordinary("x" + c + "'s");
    isMark = ids[ids.length - 1] === quoteS200[0];
  }
  CATEGORIES.forEach((name, i) => {
    const inRef = name === "M" ? isMark : kind === "L" && categoryTests[i].test(c);
    const inPcre = (pBits & (1 << i)) !== 0;
    if (inRef && !inPcre) extraCategory[name].push(cp);
    if (inPcre && !inRef && (name === "M" || kind === "L")) {
      conflicts.push(`U+${hex(cp)} ${name}`);
    }
  });
  if (kind === "S") space.push(cp);
  if (kind === p) continue;
  if ((kind === "L" || kind === "N") && p === "O") extra[kind].push(cp);
  else if (p !== "S" && kind !== "S") {
    throw new Error(`U+${hex(cp)}: PCRE2 says ${p}, reference ${kind}: not expressible as an addition`);
  }
}
enc.free();
o200k.free();
// A letter PCRE2 files under another category stays in that one too. Harmless when the
// newer category is Lo, which both of the pattern's letter classes hold.
if (conflicts.length) console.log(`kept in their older category as well: ${conflicts.join(", ")}`);

function hex(n) {
  return n.toString(16).toUpperCase().padStart(4, "0");
}
function ranges(cps) {
  const out = [];
  for (const cp of cps) {
    const last = out[out.length - 1];
    if (last && last[1] === cp - 1) last[1] = cp;
    else out.push([cp, cp]);
  }
  return out;
}
// PCRE2 class-body text as a return statement of C++ string literals, laid out the way
// clang-format leaves it.
function classText(cps) {
  const items = ranges(cps).map(([a, b]) => (a === b ? `\\\\x{${hex(a)}}` : `\\\\x{${hex(a)}}-\\\\x{${hex(b)}}`));
  const lines = [];
  let line = "";
  for (const it of items) {
    if (line.length + it.length > 80) {
      lines.push(`"${line}"`);
      line = "";
    }
    line += it;
  }
  if (line) lines.push(`"${line}"`);
  if (!lines.length) lines.push('""');
  return "  return " + lines.join("\n         ") + ";";
}

const out = `// Generated by scripts/unicode_classes.mjs from PCRE2 tables (Unicode ${pcreVersion.trim()}) and the
// reference tokenizer's classes (tiktoken ${VERSION}); do not edit by hand.
#include "chat/tokenizer/unicode_classes.hpp"

namespace chat::tokenizer {

std::string_view ExtraLetters() {
${classText(extra.L)}
}

std::string_view ExtraNumbers() {
${classText(extra.N)}
}

std::string_view WhiteSpace() {
${classText(space)}
}

std::string_view ExtraInCategory(std::string_view category) {
${CATEGORIES.map((c) => `  if (category == "${c}") {\n  ${classText(extraCategory[c]).replace(/\n/g, "\n  ")}\n  }`).join("\n")}
  return {};
}

}  // namespace chat::tokenizer
`;
const file = join(root, "src", "chat", "tokenizer", "unicode_classes.cpp");
writeFileSync(file, out);
console.log(
  `${file}: ${extra.L.length} letters, ${extra.N.length} numbers added; ` +
    `${space.length} white space; ${unknownToReference.length} code points newer than the reference; ` +
    CATEGORIES.map((c) => `${extraCategory[c].length} ${c}`).join(", ") + " added",
);
rmSync(scratch, { recursive: true, force: true });
