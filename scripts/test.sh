#!/usr/bin/env bash
# The project's whole check, from a fresh Debian 12 machine: installs what is
# needed, builds with warnings as errors, runs every C++ and front-end test, the
# Telegram stand-in against another client library, the test suite again under
# ASan+UBSan, the concurrent tests under TSan, and each fuzz target briefly.
#   QM_SKIP_SANITIZE=1  skip the sanitizer passes    QM_FUZZ_SECONDS=N  time per fuzz target
#
# What it costs, measured on 2026-12-14 in two runs in a row, each from a fresh clone with an
# empty compiler cache on 2 cores (`taskset -c 0,1 .ci/run`); both passed:
#   run 1: 43 min 32 s, 81 CPU-minutes (user 69 + system 12)
#   run 2: 41 min 07 s, 77 CPU-minutes (user 65 + system 12)
# By stage (run 1 / run 2): build 10:15 / 8:44, C++ tests 2:08 / 1:54, front-end tests
# 0:20 / 0:16, conformance 0:05 / 0:04, ASan+UBSan build and tests 16:20 / 16:42,
# TSan build and tests 5:48 / 5:20, fuzz build and runs 8:34 / 8:04.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=${QM_JOBS:-$(nproc)}
start=$(date +%s)
stage() { printf '\n== %s (%ss)\n' "$*" "$(( $(date +%s) - start ))"; }

stage "dependencies"
scripts/setup-deps.sh
# node and npm below, in the build and in the tests: the Node.js set-up chose.
. scripts/node-env.sh

# Every build here carries line tables only (file and line in failures and sanitizer
# reports) and compiles in unity batches, the project's default.
common=(-DQM_WERROR=ON -DQM_DEBUG_INFO=lines)

stage "build"
QM_BUILD_DIR=$root/build scripts/build.sh "${common[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQM_TRUST_TEST_SERVER_KEY=ON

# Window tests need a display; give them a virtual one when there is none.
run_display() {
  if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
    xvfb-run -a -s "-screen 0 1600x1200x24" "$@"
  else
    "$@"
  fi
}

stage "C++ tests"
run_display ctest --test-dir build --output-on-failure -j "$jobs"

if [ -f ui/package.json ]; then
  stage "front-end tests"
  (cd ui && npm test --silent --no-update-notifier)
fi

# The stand-in program against an independent MTProto client library (Node), on loopback.
stage "conformance of the Telegram stand-in"
(cd tests/conformance &&
  QM_TG_TESTSERVER=$root/build/tools/tg-testserver/tg-testserver npm test --silent --no-update-notifier)

if [ -z "${QM_SKIP_SANITIZE:-}" ]; then
  stage "ASan+UBSan build and tests"
  QM_BUILD_DIR=$root/build-asan scripts/build.sh "${common[@]}" -DQM_SANITIZE=address \
    -DQM_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug -DQM_TRUST_TEST_SERVER_KEY=ON
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_display ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE no-sanitize

  # The tests of the concurrent parts (runtime, client and network, the back-end's HTTP
  # client and its transfer thread, the dispatcher, the stand-in, the commands) under
  # ThreadSanitizer; only their targets are built.
  stage "TSan build and the concurrent tests"
  tsan_tests=(runtime_test mtproto_client_test mtproto_client_data_test http_transport_test
    backend_client_test app_test speech_commands_test tg_testserver_test telegram_commands_test
    telegram_send_test telegram_dialogs_test telegram_chat_commands_test)
  QM_BUILD_DIR=$root/build-tsan QM_BUILD_TARGETS="${tsan_tests[*]}" scripts/build.sh \
    "${common[@]}" -DQM_SANITIZE=thread -DQM_BUILD_BENCH=OFF -DQM_BUILD_SHELL=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_TRUST_TEST_SERVER_KEY=ON
  tsan_pattern=$(IFS='|'; echo "${tsan_tests[*]}")
  TSAN_OPTIONS="suppressions=$root/tests/tsan.supp halt_on_error=1 second_deadlock_stack=1" \
    ctest --test-dir build-tsan --output-on-failure -j "$jobs" -R "^(${tsan_pattern})\$"

  stage "fuzz targets"
  CC=clang CXX=clang++ QM_BUILD_DIR=$root/build-fuzz scripts/build.sh -DQM_BUILD_FUZZ=ON \
    -DQM_DEBUG_INFO=lines \
    -DQM_BUILD_TESTS=OFF -DQM_BUILD_BENCH=OFF -DQM_BUILD_SHELL=OFF -DQM_SANITIZE=address \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo
  scripts/fuzz.sh "${QM_FUZZ_SECONDS:-15}"
fi

stage "all checks passed"
