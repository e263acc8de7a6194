#!/usr/bin/env bash
# Throughput of our cl100k_base counting against the reference tokenizer (npm tiktoken,
# WASM, pinned) on the same 1 MiB mixed corpus, one thread each, in one run.
#   bench/tokenizer_compare.sh            (builds the release preset first)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
TIKTOKEN_VERSION=1.0.22

work=$(mktemp -d /tmp/tokenizer-compare.XXXXXX)
trap 'rm -rf "$work"' EXIT
if ! { cmake --preset release && cmake --build build/release --target tokenizer_bench; } \
  >"$work/build.log" 2>&1; then
  cat "$work/build.log" >&2
  exit 1
fi
npm install --silent --prefix "$work" --no-save "tiktoken@$TIKTOKEN_VERSION" >/dev/null

build/release/bench/tokenizer_bench --benchmark_filter='BM_MixedCorpus/cl100k_base$' \
  --benchmark_min_time=2 --benchmark_format=json >"$work/ours.json" 2>/dev/null

# Same corpus rule as MixedCorpus() in bench/tokenizer_bench.cpp.
DATA="$root/bench/data" TIKTOKEN="$work/node_modules/tiktoken" OURS="$work/ours.json" node - <<'JS'
const fs = require("fs");
const { get_encoding } = require(process.env.TIKTOKEN);
const read = (n) => fs.readFileSync(`${process.env.DATA}/${n}.txt`, "utf8");
const [english, chinese, code] = ["english", "chinese", "code"].map(read);
let corpus = "";
for (let i = 0; Buffer.byteLength(corpus) < 1 << 20; i++) {
  corpus += `## ${i}\n${english}\n${chinese}\n${code}\n`;
}
const bytes = Buffer.byteLength(corpus);
const enc = get_encoding("cl100k_base");
let tokens = enc.encode(corpus, [], []).length; // warm-up
let runs = 0;
const start = process.hrtime.bigint();
let elapsed = 0;
while (elapsed < 2 || runs < 3) {
  tokens = enc.encode(corpus, [], []).length;
  runs++;
  elapsed = Number(process.hrtime.bigint() - start) / 1e9;
}
enc.free();
const ref = (bytes * runs) / elapsed / 1e6;

const run = JSON.parse(fs.readFileSync(process.env.OURS, "utf8")).benchmarks[0];
const ours = run.bytes_per_second / 1e6;
if (run.tokens !== tokens || run.bytes !== bytes) {
  console.error(`corpus mismatch: ours ${run.bytes} bytes ${run.tokens} tokens, ` +
                `reference ${bytes} bytes ${tokens} tokens`);
  process.exit(1);
}
console.log(`corpus:    ${bytes} bytes, ${tokens} cl100k_base tokens (both agree)`);
console.log(`ours:      ${ours.toFixed(1)} MB/s`);
console.log(`reference: ${ref.toFixed(1)} MB/s (tiktoken ${require(process.env.TIKTOKEN + "/package.json").version}, WASM)`);
console.log(`ratio:     ${(ours / ref).toFixed(2)}x`);
JS
