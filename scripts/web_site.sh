# Sourced: a private nginx serving the built app and sending /api/ to a server, with its
# config, pid and logs under one directory of the caller's. No system service is touched.
#   web_site_start DIR LISTEN API_HOST:PORT DIST   starts it on LISTEN (host:port) and waits
#                                                 until it answers; API_HOST:PORT may be a
#                                                 comma-separated list, balanced in turn
#   web_site_stop                                 stops the one this shell started
# For load runs: WEB_SITE_WORKERS (1) and WEB_SITE_CONNECTIONS (256 per worker; a proxied
# socket takes two), WEB_SITE_CORES pins nginx with taskset.
WEB_SITE_DIR=""

web_site_start() {
  local dir=$1 listen=$2 api=$3 dist=$4
  local port=${listen##*:}
  # As root the workers would run as nobody, who may not read the caller's tree.
  local user_line=""
  [ "$(id -u)" -eq 0 ] && user_line="user root;"
  # A load run's connections need as many descriptors in each worker.
  local rlimit_line=""
  [ -n "${WEB_SITE_CONNECTIONS:-}" ] && rlimit_line="worker_rlimit_nofile $((WEB_SITE_CONNECTIONS + 64));"
  mkdir -p "$dir/logs" "$dir/tmp"
  WEB_SITE_DIR=$dir
  # Several servers: one upstream group, each request (a chat socket too) to the next.
  local upstream="" target=$api
  if [[ $api == *,* ]]; then
    upstream="upstream vesperine_api {"
    local a
    for a in ${api//,/ }; do upstream+=" server $a;"; done
    upstream+=" }"
    target=vesperine_api
  fi
  cat >"$dir/nginx.conf" <<CONF
$user_line
worker_processes ${WEB_SITE_WORKERS:-1};
pid $dir/nginx.pid;
error_log $dir/logs/error.log warn;
daemon on;
$rlimit_line
events { worker_connections ${WEB_SITE_CONNECTIONS:-256}; }
http {
  include /etc/nginx/mime.types;
  default_type application/octet-stream;
  access_log $dir/logs/access.log;
  # /api/ without its query string (drafts, chat ids, the chat socket's session id).
  log_format api '\$remote_addr - \$remote_user [\$time_local] "\$request_method \$uri \$server_protocol" '
                 '\$status \$body_bytes_sent "\$http_referer" "\$http_user_agent"';
  client_body_temp_path $dir/tmp/body;
  proxy_temp_path $dir/tmp/proxy;
  fastcgi_temp_path $dir/tmp/fastcgi;
  uwsgi_temp_path $dir/tmp/uwsgi;
  scgi_temp_path $dir/tmp/scgi;
  gzip on;
  gzip_types text/css application/javascript application/json image/svg+xml;
  map \$http_upgrade \$connection_upgrade { default upgrade; '' close; }
  $upstream
  server {
    listen $listen;
    root $dist;
    index index.html;
    location /api/ {
      access_log $dir/logs/access.log api;
      proxy_pass http://$target;
      proxy_http_version 1.1;
      proxy_set_header Host \$host;
      proxy_set_header Upgrade \$http_upgrade;
      proxy_set_header Connection \$connection_upgrade;
      proxy_set_header X-Real-IP \$remote_addr;
      proxy_set_header X-Forwarded-For \$remote_addr;
      proxy_read_timeout 3600s;
      proxy_send_timeout 3600s;
      proxy_buffering off;
    }
    location / { try_files \$uri /index.html; }
  }
}
CONF
  local pin=()
  [ -n "${WEB_SITE_CORES:-}" ] && pin=(taskset -c "$WEB_SITE_CORES")
  "${pin[@]}" nginx -c "$dir/nginx.conf" -p "$dir" -e "$dir/logs/error.log"
  local i
  for i in $(seq 1 100); do
    curl -fsS -o /dev/null "http://127.0.0.1:$port/" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "web: nginx did not answer on port $port" >&2
  cat "$dir/logs/error.log" >&2 || true
  return 1
}

web_site_stop() {
  [ -n "$WEB_SITE_DIR" ] && [ -f "$WEB_SITE_DIR/nginx.pid" ] || return 0
  local pid
  pid=$(cat "$WEB_SITE_DIR/nginx.pid")
  kill -TERM "$pid" 2>/dev/null || true
  local i
  for i in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  WEB_SITE_DIR=""
}
