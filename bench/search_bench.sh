#!/usr/bin/env bash
# Search latency on a history table of ROWS (1,000,000) rows, through the running server
# (release build): a throwaway MariaDB is seeded with LOAD DATA (the file is made once and
# kept in build/search_bench_data), the search user owning half of the rows; then, under
# /work/bench.lock when it exists, each query is asked ROUNDS times one after another and
# its p50/p99 printed, with EXPLAIN of the statements behind it. BASELINE (another build's
# vesperine, default that of the commit before search, built in build/base-src) serves the
# same database: a history page is timed on both in alternating rounds, to show the common
# path unchanged beside the new one.
#   bench/search_bench.sh
#   ROWS (1000000), USERS (100), ROUNDS (50), SERVER_CORE (10), BASE_CORE (11),
#   DB_CORES (12-13), DRIVER_CORE (14)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

rows=${ROWS:-1000000}
users=${USERS:-100}
rounds=${ROUNDS:-50}
server_core=${SERVER_CORE:-10}
base_core=${BASE_CORE:-11}
db_cores=${DB_CORES:-12-13}
driver_core=${DRIVER_CORE:-14}
baseline=${BASELINE:-$root/build/base-src/build/release/vesperine}

cmake --preset release >/dev/null
cmake --build --preset release -j "${CMAKE_BUILD_PARALLEL_LEVEL:-4}" \
  --target vesperine search_seed_driver search_driver >/dev/null

data="$root/build/search_bench_data/rows-$rows-$users.tsv"
if [ ! -s "$data" ]; then
  mkdir -p "$(dirname "$data")"
  build/release/bench/search_seed_driver "$rows" "$users" "$data.part"
  mv "$data.part" "$data"
fi

source bench/real_server.sh
bench_begin search_bench
database_start "$db_cores"
db() { sql vesperine "$@"; }

# A buffer pool that holds the table, as a production database would have (the throwaway
# database starts with 64 MiB).
sql -e "SET GLOBAL innodb_buffer_pool_size = ${BUFFER_POOL:-1073741824}"
# Loaded without the full-text index, which is then built in one pass. The table is made
# anew rather than its index dropped: MariaDB 10.11 keeps the hidden document ids of a dropped
# full-text index, and an index added again then matches no row.
start=$(date +%s)
db -e "DROP TABLE quillon_chat_history"
sed -n '/CREATE TABLE IF NOT EXISTS `quillon_chat_history`/,/;/p' sql/schema.sql | db
db -e "ALTER TABLE quillon_chat_history ADD COLUMN model VARCHAR(100) NOT NULL DEFAULT '',
  ADD COLUMN search_text MEDIUMTEXT NOT NULL DEFAULT ('')"
sql --local-infile=1 vesperine -e "LOAD DATA LOCAL INFILE '$data' INTO TABLE quillon_chat_history
  (chat_id, user_id, type, content, search_text) SET role_id = 1, tokens = 10"
db -e "ALTER TABLE quillon_chat_history ADD FULLTEXT INDEX ft_chat_history_search (search_text)"
db -e "INSERT INTO quillon_chat_items (chat_id, user_id, role_id, model, title)
  SELECT chat_id, user_id, 1, 'gpt-3.5-turbo', CONCAT('部署 chat ', chat_id) FROM quillon_chat_history
  WHERE user_id = 1 GROUP BY chat_id, user_id"
# Every row has its tokens: no start-up pass over the table.
db -e "INSERT INTO quillon_configs (marker, config_json) VALUES ('search_backfill', '{}')"
echo "seeded $(db -N -e 'SELECT COUNT(*) FROM quillon_chat_history') history rows," \
  "$(db -N -e 'SELECT COUNT(*) FROM quillon_chat_history WHERE user_id = 1') of the search user," \
  "$(db -N -e 'SELECT COUNT(*) FROM quillon_chat_items') chats, in $(($(date +%s) - start)) s" |
  tee "$work/seed.txt"

start_server current "$server_core"
current_port=$server_port current_pid=$server_pid
SERVER_BINARY=$baseline start_server baseline "$base_core"
baseline_port=$server_port baseline_pid=$server_pid

bench_sign_in "$current_port" search_bench
[ "$(db -N -e "SELECT id FROM quillon_users WHERE username = 'benchuser'")" = 1 ] ||
  { echo "search_bench: the search user is not user 1" >&2; exit 1; }

# The statements of two searches, as the server sends them.
expression() { build/release/bench/search_seed_driver --match 1 "$1"; }
{
  echo "EXPLAIN of the history page of a search with the count of its rows (MATCH on the token index):"
  db -e "EXPLAIN SELECT p.id, p.total, h.created_at, h.chat_id, h.type, h.content,
    IFNULL(c.title, '') FROM (SELECT id, COUNT(*) OVER () AS total FROM quillon_chat_history
    WHERE user_id = 1 AND MATCH(search_text) AGAINST('$(expression wbx)' IN BOOLEAN MODE)
    AND content LIKE '%wbx%' ORDER BY id DESC LIMIT 20 OFFSET 0) AS p
    JOIN quillon_chat_history AS h ON h.id = p.id
    LEFT JOIN quillon_chat_items AS c ON c.chat_id = h.chat_id AND c.user_id = h.user_id
    ORDER BY p.id DESC"
  echo "EXPLAIN of the history count alone (a page past the rows, or one the titles fill):"
  db -e "EXPLAIN SELECT COUNT(*) FROM quillon_chat_history WHERE user_id = 1 AND
    MATCH(search_text) AGAINST('$(expression 服务器部署)' IN BOOLEAN MODE)
    AND content LIKE '%服务器部署%'"
  echo "EXPLAIN of the title count:"
  db -e "EXPLAIN SELECT COUNT(*) FROM quillon_chat_items WHERE user_id = 1 AND title LIKE '%部署%'"
} | tee "$work/explain.txt"

# A rare and a common Chinese text, one character, a rare and a common English word, two
# common words as a phrase, and a miss.
queries=("服务器部署" "器部" "索" "wybx" "wbx" "wbx wcx" "不存在的词")
history_page="GET /api/chat/history?chat_id=bench-chat-1-100&limit=20"
measure() {
  taskset -c "$driver_core" build/release/bench/search_driver --server "127.0.0.1:$1" \
    --cookie "$cookie" --rounds "$rounds" "${@:2}"
}

# Measuring only: seeding and building stay outside the lock.
[ -e /work/bench.lock ] && { exec 9>/work/bench.lock; flock 9; }
echo "search through the server (p50/p99 of $rounds requests each, one connection):" |
  tee "$work/search.txt"
measure "$current_port" "${queries[@]}" | tee -a "$work/search.txt"
echo "a history page of 20 rows, current and baseline in alternating rounds:" | tee "$work/history.txt"
for round in 1 2 3; do
  for side in current baseline; do
    port=$current_port
    [ "$side" = baseline ] && port=$baseline_port
    printf 'round %d %-8s ' "$round" "$side" | tee -a "$work/history.txt"
    measure "$port" "$history_page" | tee -a "$work/history.txt"
  done
done
[ -e /work/bench.lock ] && flock -u 9
echo "logs in build/search_bench/"
