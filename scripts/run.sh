#!/usr/bin/env bash
# Builds and starts Quellmar PC with the reference back-end on loopback.
#
# With QM_TELEGRAM_API_ID and QM_TELEGRAM_API_HASH set, the back-end hands out those
# Telegram API credentials and the application signs in to Telegram with your account.
# That build (build/) trusts only Telegram's own server keys.
#
# Without them it starts an offline trial: the Telegram stand-in serving the trial's
# world (tools/trial-world), the reference back-end with trial credentials and the
# application, all on loopback, from a build of their own (build-trial/, or
# QM_TRIAL_BUILD_DIR) that trusts the stand-in's key and whose built-in Telegram data
# centres are the stand-in's, so that a fresh session (also after a logout) stays on
# this machine. The trial's application keeps its session, data and web-view profile in
# a private home inside that build folder (made afresh at every start), never in your
# own folders. The script prints the phone number and code to sign in with. Closing the
# window ends everything the script started.
#   QM_TRIAL_BACKEND_PORT  loopback port of the trial's back-end (8788), built into the
#                          trial's program
#   QM_TRIAL_DC_PORT_BASE  the stand-in's data centre <id> listens on loopback port
#                          <base + id> (8790: the trial's DCs 1, 2 and 4 on 8791, 8792
#                          and 8794), built into the trial's program
#
# Extra arguments go to the CMake configure step of the build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [ -n "${QM_TELEGRAM_API_ID:-}" ] || [ -n "${QM_TELEGRAM_API_HASH:-}" ]; then
  "$root/scripts/setup-deps.sh"
  # The application a person runs trusts only Telegram's own server keys, never the
  # test key of the Telegram stand-in that the test builds add, and knows Telegram's own
  # data centres.
  QM_BUILD_DIR=$root/build "$root/scripts/build.sh" -DQM_TRUST_TEST_SERVER_KEY=OFF \
    -DQM_ALLOW_AUTOMATION=OFF -DQM_LOOPBACK_DC_PORT_BASE=0 "$@"

  backend=$root/build/tools/backend/quellmar-backend
  app=$root/build/src/app/quellmar-pc
  if [ -x "$backend" ]; then
    "$backend" &
    backend_pid=$!
    trap 'kill $backend_pid 2>/dev/null || true' EXIT
  fi
  "$app"
  exit
fi

echo "run: offline trial with a Telegram stand-in on this machine (no Telegram account is" \
  "used); to use your own account, set QM_TELEGRAM_API_ID and QM_TELEGRAM_API_HASH"
"$root/scripts/setup-deps.sh"
build=${QM_TRIAL_BUILD_DIR:-$root/build-trial}
port=${QM_TRIAL_BACKEND_PORT:-8788}
dc_base=${QM_TRIAL_DC_PORT_BASE:-8790}
# One trial at a time: a second start would rebuild under the running one and wipe its
# home below.
mkdir -p "$build"
exec 9>"$build/trial.lock"
if ! flock -n 9; then
  echo "run: an offline trial is already running from $build; close its window first" >&2
  exit 1
fi
QM_BUILD_DIR=$build "$root/scripts/build.sh" -DQM_TRUST_TEST_SERVER_KEY=ON \
  -DQM_ALLOW_AUTOMATION=ON -DQM_BUILD_TESTS=OFF -DQM_BUILD_BENCH=OFF \
  "-DQM_BACKEND_URL=http://127.0.0.1:$port" "-DQM_LOOPBACK_DC_PORT_BASE=$dc_base" "$@"

world=$build/tools/trial-world/world/world.json
home=$build/trial-home

# Every process started below ends with the script: when the window closes, on Ctrl-C,
# or when the script is told to stop.
pids=()
stop_all() {
  trap - EXIT
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# The trial's own home: the session file, its protection key, the data folder and the
# web view's profile go here. The display, the session bus and the sound server of
# the desktop stay reachable.
rm -rf "$home"
mkdir -p "$home/data" "$home/config" "$home/cache" "$home/state" "$home/runtime"
chmod 700 "$home" "$home/runtime"
if [ -n "${XDG_RUNTIME_DIR:-}" ]; then
  if [ -n "${WAYLAND_DISPLAY:-}" ] && [[ $WAYLAND_DISPLAY != /* ]]; then
    export WAYLAND_DISPLAY=$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY
  fi
  if [ -z "${PULSE_SERVER:-}" ] && [ -S "$XDG_RUNTIME_DIR/pulse/native" ]; then
    export PULSE_SERVER=unix:$XDG_RUNTIME_DIR/pulse/native
  fi
  export PIPEWIRE_RUNTIME_DIR=${PIPEWIRE_RUNTIME_DIR:-$XDG_RUNTIME_DIR}
fi
export HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config \
  XDG_CACHE_HOME=$home/cache XDG_STATE_HOME=$home/state XDG_RUNTIME_DIR=$home/runtime
unset LOCALAPPDATA APPDATA

# Waits (at most a minute) until the process pid has written a line matching pattern
# into log; fails with the log (and the hint, if any) when the process ends first.
wait_for_line() {
  local pid=$1 log=$2 pattern=$3 what=$4 hint=${5:-}
  for _ in $(seq 600); do
    grep -q "$pattern" "$log" && return 0
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "run: $what stopped:" >&2
      cat "$log" >&2
      [ -z "$hint" ] || echo "run: $hint" >&2
      exit 1
    fi
    sleep 0.1
  done
  echo "run: $what did not start" >&2
  exit 1
}

IFS=$'\t' read -r phone code dcs password < <(python3 -c '
import json, sys
scenario = json.load(open(sys.argv[1]))
account = scenario["world"]["accounts"][0]
dcs = " ".join(str(dc["id"]) for dc in scenario["dcs"])
print(account["phone"], account["code"], dcs, account.get("password", ""), sep="\t")' "$world") ||
  { echo "run: cannot read the trial account and data centres from $world" >&2; exit 1; }

# The stand-in's data centres where the program's built-in ones are.
dc_args=()
for id in $dcs; do dc_args+=(--dc "$id:$((dc_base + id))"); done
"$build/tools/tg-testserver/tg-testserver" --scenario "$world" "${dc_args[@]}" \
  >"$home/tg-testserver.log" 2>&1 9>&- &
pids+=($!)
wait_for_line "${pids[-1]}" "$home/tg-testserver.log" '^dc ' "the Telegram stand-in" \
  "QM_TRIAL_DC_PORT_BASE=<port> moves its ports (the trial is rebuilt for them)"

QM_TELEGRAM_API_ID=20250 QM_TELEGRAM_API_HASH=7472696a6c7175656c6c6d617274726c \
  "$build/tools/backend/quellmar-backend" --host 127.0.0.1 --port "$port" \
  >"$home/backend.log" 2>&1 9>&- &
pids+=($!)
wait_for_line "${pids[-1]}" "$home/backend.log" 'listening on' "the back-end"

echo "run: sign in with the phone number $phone and the code $code${password:+, cloud password $password}"

"$build/src/app/quellmar-pc" 9>&- &
pids+=($!)
status=0
wait "${pids[-1]}" || status=$?
exit "$status"
