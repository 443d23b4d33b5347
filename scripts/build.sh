#!/usr/bin/env bash
# Builds the project into build/ (or the folder given by QM_BUILD_DIR).
# Extra arguments go to the CMake configure step, e.g. -DQM_WERROR=ON.
# QM_BUILD_TARGETS="a b" builds only those targets (and what they need).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QM_BUILD_DIR:-$root/build}
export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=true CCACHE_SLOPPINESS=include_file_mtime,include_file_ctime,time_macros

"$root/scripts/npm-deps.sh"

cmake -S "$root" -B "$build" -G Ninja "$@" >/dev/null
targets=()
[ -z "${QM_BUILD_TARGETS:-}" ] || read -r -a targets <<<"--target $QM_BUILD_TARGETS"
cmake --build "$build" --parallel "${QM_JOBS:-$(nproc)}" "${targets[@]}"
