#!/usr/bin/env bash
# Fails when a file under src/ includes a folder that its own folder may not depend on.
# The direction is the README's (Layout): a folder includes only the folders below it.
set -euo pipefail
cd "$(dirname "$0")/../src"

base="types text logger metrics"
declare -A allowed=(
  [text]="text"
  [types]="types text"
  [logger]="$base"
  [metrics]="$base"
  [utils]="$base utils"
  [http]="$base utils http"
  [store]="$base utils store"
  [redis]="$base utils redis"
  [service]="$base utils store service"
  [chat]="$base utils store chat"
  [shared_state]="$base utils store redis service chat shared_state"
  [handler]="$base utils store redis service chat shared_state http handler"
  [core]="$base utils store redis service chat shared_state http handler core"
)

bad=0
while IFS= read -r hit; do
  file=${hit%%:*}
  target=$(sed -E 's/.*#include "([a-z_]+)\/.*/\1/' <<<"${hit#*:}")
  folder=${file%%/*}
  if [ "$folder" = "$file" ]; then
    continue  # main.cpp builds everything and may include anything
  fi
  if [ -z "${allowed[$folder]+x}" ]; then
    echo "check_includes: $file: folder '$folder' has no place in the direction" >&2
    bad=1
    continue
  fi
  if [[ " ${allowed[$folder]} " != *" $target "* ]]; then
    echo "check_includes: $file includes $target/, against the direction ($folder may include: ${allowed[$folder]})" >&2
    bad=1
  fi
done < <(grep -rEo '^#include "[a-z_]+/[^"]*"' --include='*.cpp' --include='*.hpp' .  | sed 's|^\./||')

if ((bad)); then
  exit 1
fi
echo "check_includes: every include follows the direction"
