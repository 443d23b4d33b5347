#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run, and a
# Node.js from the npm registry where the system's is too old for the front-end build
# (scripts/setup-node.sh). Idempotent: packages already present are not touched and
# `apt-get update` runs only when something is missing.
set -euo pipefail

packages=(
  # tool chain
  build-essential cmake ninja-build ccache lld pkg-config git python3
  clang libclang-rt-14-dev clang-format
  # libraries
  libboost1.81-dev libssl-dev zlib1g-dev libcurl4-openssl-dev ca-certificates
  nlohmann-json3-dev libicu-dev libbrotli-dev libcpp-httplib-dev
  libespeak-ng-dev espeak-ng-data libopusenc-dev libopus-dev libsodium-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  # the page's labels carry emoji (a voice note's 🎤)
  fonts-noto-color-emoji
  # the elements WebKit's media player builds its pipelines from (Ogg Opus decoding,
  # audio sinks, the fake video sink and the subtitle encoder it asks for even when only
  # audio plays); without them every playback prints install hints on the terminal
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  # tests, benchmarks and packaging
  libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth webkit2gtk-driver libxtst-dev
  minisign desktop-file-utils appstream dpkg-dev fakeroot x11-utils
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup-deps: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

"$(dirname "$0")/setup-node.sh"
