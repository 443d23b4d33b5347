#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run.
# Idempotent: packages already present are not touched and `apt-get update`
# runs only when something is missing.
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

# The front-end build (Vite) runs on Node.js 20.19+ on the 20 line or 22.12+;
# Debian 12's own nodejs is older. Say so plainly instead of letting the build
# fail obscurely later.
node_version=$(node -p process.versions.node)
IFS=. read -r node_major node_minor _ <<<"$node_version"
node_ok() {
  case "$node_major" in
    20) [ "$node_minor" -ge 19 ] ;;
    22) [ "$node_minor" -ge 12 ] ;;
    *) [ "$node_major" -gt 22 ] ;;
  esac
}
if ! node_ok; then
  echo "setup-deps: node $node_version ($(command -v node)) cannot run the front-end build," >&2
  echo "setup-deps: which needs Node.js 20.19 or later on the 20 line, or 22.12 or later." >&2
  echo "setup-deps: install such a Node.js with npm, put it first on PATH and run again." >&2
  exit 1
fi
