#!/usr/bin/env node
// Converts the published rank tables (npm tiktoken, pinned below) into the compact
// files under res/tiktoken/ that the build embeds. Run once when the pin changes:
//   node scripts/convert_tiktoken.mjs [path/to/node_modules/tiktoken]
// Without a path it installs the pinned package into a scratch folder.
//
// Output layout, little endian:
//   "VBPE"  u32 pattern length  pattern (UTF-8)
//   u32 rank count  then per rank: u8 byte length (0 = no token) and the bytes.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, writeFileSync, mkdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";

const VERSION = "1.0.22";
const ENCODINGS = ["cl100k_base", "o200k_base", "p50k_base", "r50k_base"];
// Shares p50k_base's ranks and pattern; differs only in special tokens, which we
// encode as plain text anyway. Checked below rather than assumed.
const ALIASES = { p50k_edit: "p50k_base" };

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const outDir = join(root, "res", "tiktoken");

let pkgDir = process.argv[2];
let scratch;
if (!pkgDir) {
  scratch = mkdtempSync(join(tmpdir(), "tiktoken-convert-"));
  execFileSync("npm", ["install", "--prefix", scratch, "--no-save", `tiktoken@${VERSION}`], {
    stdio: "inherit",
  });
  pkgDir = join(scratch, "node_modules", "tiktoken");
}

const version = JSON.parse(readFileSync(join(pkgDir, "package.json"), "utf8")).version;
if (version !== VERSION) throw new Error(`expected tiktoken ${VERSION}, found ${version}`);

function load(name) {
  return JSON.parse(readFileSync(join(pkgDir, "encoders", `${name}.json`), "utf8"));
}

// bpe_ranks: lines of "! <first rank> <base64 token> <base64 token> ...", ranks consecutive.
function parseRanks(text) {
  const tokens = [];
  for (const line of text.split("\n")) {
    if (line === "") continue;
    const [marker, first, ...rest] = line.split(" ");
    if (marker !== "!") throw new Error(`unexpected line start ${JSON.stringify(marker)}`);
    let rank = Number(first);
    if (!Number.isInteger(rank) || rank < tokens.length) throw new Error(`bad rank ${first}`);
    for (const b64 of rest) tokens[rank++] = Buffer.from(b64, "base64");
  }
  return tokens;
}

function check(name, tokens) {
  const seen = new Set();
  tokens.forEach((t, rank) => {
    if (t === undefined) return;
    if (t.length === 0 || t.length > 255) throw new Error(`${name}: rank ${rank} has length ${t.length}`);
    const key = t.toString("latin1");
    if (seen.has(key)) throw new Error(`${name}: duplicate token at rank ${rank}`);
    seen.add(key);
  });
  // Merging starts from single bytes, so each must have a rank.
  for (let b = 0; b < 256; b++) {
    if (!seen.has(String.fromCharCode(b))) throw new Error(`${name}: byte ${b} has no rank`);
  }
}

function serialize(pattern, tokens) {
  const pat = Buffer.from(pattern, "utf8");
  const parts = [Buffer.from("VBPE"), u32(pat.length), pat, u32(tokens.length)];
  for (let rank = 0; rank < tokens.length; rank++) {
    const t = tokens[rank];
    parts.push(Buffer.from([t ? t.length : 0]));
    if (t) parts.push(t);
  }
  return Buffer.concat(parts);
}

function u32(n) {
  const b = Buffer.alloc(4);
  b.writeUInt32LE(n);
  return b;
}

mkdirSync(outDir, { recursive: true });
for (const name of ENCODINGS) {
  const data = load(name);
  const tokens = parseRanks(data.bpe_ranks);
  check(name, tokens);
  const file = join(outDir, `${name}.bpe`);
  writeFileSync(file, serialize(data.pat_str, tokens));
  console.log(`${file}: ${tokens.length} ranks`);
}
for (const [alias, target] of Object.entries(ALIASES)) {
  const a = load(alias);
  const t = load(target);
  if (a.bpe_ranks !== t.bpe_ranks || a.pat_str !== t.pat_str) {
    throw new Error(`${alias} no longer matches ${target}: it needs its own file`);
  }
}
if (scratch) rmSync(scratch, { recursive: true, force: true });
