#!/usr/bin/env bash
# Whether the endpoints' cost grows with the data: a throwaway MariaDB seeded with U users,
# 10 chats each and 10 history rows per chat (10,000 / 100,000 / 1,000,000 by default, then a
# tenth of that in the same run), build/release/vesperine pinned to two cores, and 50 kept-alive
# clients per endpoint (bench/http_driver, bench/account_driver) measuring p50/p99:
#   login        POST /api/user/login, each client its own account (the password hashing is in
#                it: it is reported on its own, not held to the goal)
#   chat_list    GET /api/chat/list of one user with 10 chats (bench_0, id 1)
#   history      GET /api/chat/history, a page of 20 rows of one of that user's chats
#   tokens       GET /api/chat/tokens of a short text
#   search_all   POST /api/chat/search of a word in all 100 of the user's rows, a page of 20
#   search_few   the same of a word in 5 of them (every twentieth row)
#   socket_open  GET /api/chat/new on one of the user's chats (bench/socket_open_driver), timed
#                from the TCP connect to the upgrade's answer: what a browser waits for before
#                the socket is open and takes a prompt (the server sends nothing on an opened
#                socket; its lookups of the session, chat and role follow the answer)
# The plan of every query these endpoints run (EXPLAIN, with the seeded values) goes to the
# log, build/data_scale/explain-<users>.txt; a plan that reads a whole table is flagged "SCAN".
# The rows are made by awk and loaded with LOAD DATA LOCAL INFILE, a few seconds for a million.
# BASELINE: another build of the server, measured on the same data and cores in the same run,
# in turn with this one ROUNDS times at each scale (the best round of each counts).
#   USERS (10000), DURATION (5 s), CONNECTIONS (50), SERVER_CORES (10-11), DRIVER_CORES (13-14),
#   DB_CORES (12), BASELINE (none), ROUNDS (1), ONLY (every endpoint: a list of their names)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

users=${USERS:-10000}
duration=${DURATION:-5}
connections=${CONNECTIONS:-50}
server_cores=${SERVER_CORES:-10-11}
driver_cores=${DRIVER_CORES:-13-14}
db_cores=${DB_CORES:-12}
baseline=${BASELINE:-}
rounds=${ROUNDS:-1}
[ -z "$baseline" ] || [ -x "$baseline" ] || { echo "data_scale: no server at $baseline" >&2; exit 1; }
chats_per_user=10
rows_per_chat=10
password=bench-password-1

cmake --preset release >/dev/null
cmake --build --preset release -j "${CMAKE_BUILD_PARALLEL_LEVEL:-2}" \
  --target vesperine http_driver account_driver socket_open_driver >/dev/null

source bench/real_server.sh
bench_begin data_scale

# seed N: N users bench_0.. with the password of the registered bench_0, 10 chats each, 10 rows
# per chat, alternately prompt and reply; every row holds "question", every twentieth also
# "invoice".
seed() {
  local n=$1 salt digest
  salt=$(sql -N vesperine -e "SELECT salt FROM quillon_users WHERE username = 'bench_0'")
  digest=$(sql -N vesperine -e "SELECT password FROM quillon_users WHERE username = 'bench_0'")
  awk -v n="$n" -v salt="$salt" -v digest="$digest" 'BEGIN { OFS = "\t"
    for (u = 1; u < n; u++) print "bench_" u, digest, "bench " u, salt, 1000000, 1 }' >"$work/users.tsv"
  sql --local-infile=1 vesperine -e "LOAD DATA LOCAL INFILE '$work/users.tsv' INTO TABLE quillon_users
    (username, password, nickname, salt, calls, status)
    SET chat_config_json = '', chat_roles_json = '{}', created_at = NOW(3), updated_at = NOW(3)"
  awk -v n="$n" -v c="$chats_per_user" 'BEGIN { OFS = "\t"
    for (u = 1; u <= n; u++) for (k = 0; k < c; k++) print "c" u "_" k, u, 1, "gpt-3.5-turbo", "chat " k " of " u }' \
    >"$work/chats.tsv"
  sql --local-infile=1 vesperine -e "LOAD DATA LOCAL INFILE '$work/chats.tsv' INTO TABLE quillon_chat_items
    (chat_id, user_id, role_id, model, title) SET created_at = NOW(3), updated_at = NOW(3)"
  # The search tokens as the server writes them (text/search_tokens.cpp) for a text of
  # lower-case ASCII words: each distinct word once, "u<user id>w<word>".
  awk -v n="$n" -v c="$chats_per_user" -v r="$rows_per_chat" 'BEGIN { OFS = "\t"
    text = "a question of some length about something the user wants to know more about"
    words = split(text, w, " ")
    for (u = 1; u <= n; u++) {
      tokens = ""; delete seen
      for (j = 1; j <= words; j++) if (!(w[j] in seen)) { seen[w[j]] = 1; tokens = tokens (tokens == "" ? "" : " ") "u" u "w" w[j] }
      for (k = 0; k < c; k++) for (i = 0; i < r; i++) {
        if ((k * r + i) % 20 == 3) print "c" u "_" k, u, 1, (i % 2 ? "reply" : "prompt"), 13, text " invoice", tokens " u" u "winvoice"
        else print "c" u "_" k, u, 1, (i % 2 ? "reply" : "prompt"), 12, text, tokens }
    }
  }' >"$work/history.tsv"
  sql --local-infile=1 vesperine -e "LOAD DATA LOCAL INFILE '$work/history.tsv' INTO TABLE quillon_chat_history
    (chat_id, user_id, role_id, type, tokens, content, search_text) SET icon = ''"
  sql vesperine -e "ANALYZE TABLE quillon_users, quillon_chat_items, quillon_chat_history" >/dev/null
}

# explain N: the plans of the measured endpoints' queries, for user 1 (bench_0's id) and its
# first chat.
explain() {
  local out="$work/explain-$1.txt"
  : >"$out"
  local q
  while IFS= read -r q; do
    [ -n "$q" ] || continue
    echo "== $q" >>"$out"
    sql -t vesperine -e "EXPLAIN $q" >>"$out"
  done <<'QUERIES'
SELECT * FROM quillon_users WHERE username = 'bench_0' LIMIT 1
SELECT * FROM quillon_users WHERE id = 1 LIMIT 1
SELECT * FROM quillon_user_login_logs WHERE user_id = 1 ORDER BY id DESC LIMIT 20
SELECT * FROM quillon_chat_roles WHERE marker IN ('gpt')
SELECT * FROM quillon_chat_items WHERE user_id = 1 ORDER BY id DESC
SELECT * FROM quillon_chat_roles WHERE id IN (1)
SELECT * FROM quillon_chat_history WHERE chat_id = 'c1_0' AND user_id = 1 ORDER BY id DESC LIMIT 20
SELECT * FROM quillon_chat_history WHERE chat_id = 'c1_0' AND user_id = 1 AND id < 5 ORDER BY id DESC LIMIT 20
SELECT * FROM quillon_chat_items WHERE chat_id = 'c1_0' ORDER BY id ASC LIMIT 1
SELECT * FROM quillon_chat_history WHERE chat_id = 'c1_0' AND user_id = 1 ORDER BY created_at DESC, id DESC LIMIT 4
SELECT * FROM quillon_chat_items WHERE chat_id = 'c1_0' LIMIT 1
SELECT * FROM quillon_chat_roles WHERE id = 1 LIMIT 1
SELECT COUNT(*) FROM quillon_chat_items WHERE user_id = 1 AND title LIKE '%question%'
SELECT * FROM quillon_chat_items WHERE user_id = 1 AND title LIKE '%question%' ORDER BY id DESC LIMIT 20
SELECT p.id, p.total, h.created_at, h.chat_id, h.type, h.content, IFNULL(c.title, '') FROM (SELECT id, COUNT(*) OVER () AS total FROM `quillon_chat_history` WHERE user_id = 1 AND MATCH(search_text) AGAINST('+u1wquestion*' IN BOOLEAN MODE) AND content LIKE '%question%' ORDER BY id DESC LIMIT 20 OFFSET 0) AS p JOIN `quillon_chat_history` AS h ON h.id = p.id LEFT JOIN `quillon_chat_items` AS c ON c.chat_id = h.chat_id AND c.user_id = h.user_id ORDER BY p.id DESC
SELECT COUNT(*) FROM quillon_chat_history WHERE user_id = 1 AND MATCH(search_text) AGAINST('+u1wquestion*' IN BOOLEAN MODE) AND content LIKE '%question%'
QUERIES
  # A plan of type ALL reads the whole table; "Using filesort" sorts what it found (the
  # full-text match finds a search's rows in no order: they are sorted by id; a derived
  # table's ALL reads only the page it holds).
  awk '/^== / { q = $0 } /\| ALL / && !/\| <(derived|subquery|union)/ { print "SCAN " q } /filesort/ { print "SORT " q }' "$out" |
    tee "$work/scans-$1.txt"
  echo "plans of $1 users: $(grep -c '^== ' "$out") queries, $(grep -c '^SCAN' "$work/scans-$1.txt" || true) scans; in $out"
}

# Each measurement's summary goes to $work/<endpoint>-<server>-<users>.txt, the server being
# "new" (build/release/vesperine) or "base" (BASELINE); with ROUNDS > 1 the best round's p99.
# measure_http NAME PATH [JSON]: GET PATH, or POST the JSON body to it.
measure_http() {
  local name=$1 path=$2 body=${3:-}
  local post=() driver_body=()
  [ -n "$body" ] && post=(-H 'Content-Type: application/json' -d "$body") driver_body=(--body "$body")
  # What the clients are answered, for the log: a failure envelope would be fast for nothing.
  echo "$name: $(curl -sS -b "$cookie" "${post[@]}" "http://127.0.0.1:$server_port$path" | head -c 200)" >>"$work/answers.txt"
  taskset -c "$driver_cores" build/release/bench/http_driver --server "127.0.0.1:$server_port" \
    --server-pid "$server_pid" --connections "$connections" --threads 2 --seconds "$duration" \
    --cookie "$cookie" --path "$path" "${driver_body[@]}" | sed -n 's/^summary: //p' >"$work/$name.txt"
}
value() { tr ' ' '\n' <"$work/$1.txt" 2>/dev/null | sed -n "s/^$2=//p"; }
endpoints=(login chat_list history tokens search_all search_few socket_open)
# ONLY="search_all search_few": those endpoints alone.
[ -z "${ONLY:-}" ] || read -r -a endpoints <<<"$ONLY"
wanted() { [[ " ${endpoints[*]} " == *" $1 "* ]]; }

# sign_in: bench_0's cookie ($cookie) and chat session id ($token) on the running server.
sign_in() {
  curl -sS -D "$work/login.headers" -o /dev/null -X POST "http://127.0.0.1:$server_port/api/user/login" \
    -d "{\"username\":\"bench_0\",\"password\":\"$password\"}"
  cookie=$(tr -d '\r' <"$work/login.headers" | sed -n 's/^set-cookie: *\([^;]*\).*/\1/Ip' | tail -n 1)
  token=$(tr -d '\r' <"$work/login.headers" | sed -n 's/^quillon-token: *//Ip' | tail -n 1)
  [ -n "$cookie" ] && [ -n "$token" ] || { echo "data_scale: no login cookie or session id" >&2; exit 1; }
}

# measure_all SERVER N ROUND
measure_all() {
  local who=$1 n=$2 round=$3 tag="$1-$2-r$3"
  if wanted login; then
    taskset -c "$driver_cores" build/release/bench/account_driver --server "127.0.0.1:$server_port" \
      --server-pid "$server_pid" --mode login --user bench --password "$password" \
      --connections "$connections" --threads 2 --seconds "$duration" |
      sed -n 's/^summary: //p' >"$work/login-$tag.txt"
  fi
  # bench_0's answers, with a login after the measured ones.
  sign_in
  wanted chat_list && measure_http "chat_list-$tag" "/api/chat/list?user_id=1"
  wanted history && measure_http "history-$tag" "/api/chat/history?chat_id=c1_0&limit=20"
  wanted tokens && measure_http "tokens-$tag" "/api/chat/tokens?text=hello%20world&model=gpt-3.5-turbo"
  wanted search_all && measure_http "search_all-$tag" /api/chat/search '{"query":"question","page":1,"pageSize":20}'
  wanted search_few && measure_http "search_few-$tag" /api/chat/search '{"query":"invoice","page":1,"pageSize":20}'
  if wanted socket_open; then
    taskset -c "$driver_cores" build/release/bench/socket_open_driver --server "127.0.0.1:$server_port" \
      --server-pid "$server_pid" --cookie "$cookie" --session "$token" --chat-prefix c1_ --chats 10 \
      --connections "$connections" --threads 2 --seconds "$duration" |
      sed -n 's/^summary: //p' >"$work/socket_open-$tag.txt"
  fi
  local e
  for e in "${endpoints[@]}"; do
    printf '%-4s r%s %-11s %7s users  p50 %8s ms  p99 %8s ms  %s/s  errors %s\n' "$who" "$round" "$e" "$n" \
      "$(value "$e-$tag" p50_ms)" "$(value "$e-$tag" p99_ms)" "$(value "$e-$tag" rps)$(value "$e-$tag" ops)" \
      "$(value "$e-$tag" errors)"
  done
}

# best E SERVER N: the lowest p99 of the rounds (blank when not measured).
best() {
  local r v out=""
  for r in $(seq "$rounds"); do
    v=$(value "$1-$2-$3-r$r" p99_ms)
    [ -n "$v" ] || continue
    if [ -z "$out" ] || awk -v a="$v" -v b="$out" 'BEGIN { exit !(a < b) }'; then out=$v; fi
  done
  echo "$out"
}

# run N: a fresh database with N users' data, the plans, then each server in turn on it.
run() {
  local n=$1 base answer
  if [ -z "${db_port:-}" ]; then
    database_start "$db_cores"
    # The test server's 64 MiB would send a million rows to the disk on every page.
    sql -e "SET GLOBAL innodb_buffer_pool_size = 1073741824"
  else
    sql <<SQL
DROP DATABASE vesperine;
CREATE DATABASE vesperine CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;
USE vesperine;
SOURCE $root/sql/schema.sql;
SQL
  fi
  start_server "scale-$n" "$server_cores" $'\n[Accounts]\n  RegistrationsPerHour = 0'
  base="http://127.0.0.1:$server_port"
  answer=$(curl -sS -X POST "$base/api/user/register" \
    -d "{\"username\":\"bench_0\",\"password\":\"$password\"}")
  [[ $answer == '{"code":0,'* ]] || { echo "data_scale: registration failed: $answer" >&2; exit 1; }
  local started=$SECONDS
  seed "$n"
  echo "seeded $n users, $((n * chats_per_user)) chats, $((n * chats_per_user * rows_per_chat)) history rows in $((SECONDS - started)) s"
  explain "$n"
  stop "$server_pid"
  local round who
  for round in $(seq "$rounds"); do
    for who in new ${baseline:+base}; do
      if [ "$who" = base ]; then SERVER_BINARY=$baseline; else SERVER_BINARY=; fi
      start_server "scale-$n-$who-r$round" "$server_cores" $'\n[Accounts]\n  RegistrationsPerHour = 0'
      measure_all "$who" "$n" "$round"
      stop "$server_pid"
    done
  done
  SERVER_BINARY=
}

echo "server on cores $server_cores, driver on $driver_cores, database on $db_cores; $connections clients, $duration s each${baseline:+; baseline $baseline}"
run "$users"
run $((users / 10))
small=$((users / 10))
echo "== p99 in ms at $users users / at $small, and the ratio${baseline:+; the same for the baseline}"
for e in "${endpoints[@]}"; do
  line=""
  for who in new ${baseline:+base}; do
    a=$(best "$e" "$who" "$users") b=$(best "$e" "$who" "$small")
    ratio=$(awk -v a="$a" -v b="$b" 'BEGIN { if (b > 0) printf "%.2fx", a / b }')
    line+=$(printf '  %-4s %8s / %8s  %6s' "$who" "$a" "$b" "$ratio")
  done
  printf '%-11s%s\n' "$e" "$line"
done
