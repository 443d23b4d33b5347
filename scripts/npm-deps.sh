#!/usr/bin/env bash
# Installs the pinned npm packages of every package.json of the project (lock files
# are committed; `npm ci` reproduces them). Skips folders whose install is current.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/node-env.sh"
for lock in "$root"/ui/package-lock.json "$root"/tools/*/package-lock.json \
  "$root"/tests/*/package-lock.json; do
  [ -f "$lock" ] || continue
  dir=$(dirname "$lock")
  stamp=$dir/node_modules/.qm-lock-stamp
  if [ -f "$stamp" ] && cmp -s "$lock" "$stamp"; then
    continue
  fi
  (cd "$dir" && npm ci --no-audit --no-fund --no-update-notifier --loglevel=error)
  cp "$lock" "$stamp"
done
