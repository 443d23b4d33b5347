#!/usr/bin/env bash
# Builds the Debian package of Quellmar PC with CPack into build-package/ (or the folder
# given by QM_PACKAGE_DIR) and checks its desktop entry, metainfo and icons.
#
#   QM_BACKEND_URL=https://api.example.com QM_UPDATE_SERVER=https://indir.example.com \
#     QM_UPDATE_PUBKEY_FILE=quellmar-update.pub scripts/package.sh [--check] [CMake arguments]
#   scripts/package.sh --development [--check] [CMake arguments]
#
# QM_BACKEND_URL, the https:// address of the back-end service (speech and Telegram API
# credentials), is built into the program; a release package is refused without one.
# --development builds a package for trying things out instead: its back-end is
# QM_BACKEND_URL whatever its scheme, or the reference back-end on loopback
# (http://127.0.0.1:8787). QM_UPDATE_SERVER and QM_UPDATE_PUBKEY_FILE (the minisign
# public key of the release key pair, see scripts/sign-release.sh) are built into the
# program too; without them the package never installs an update. Every build setting
# is passed afresh, so nothing of an earlier package's configuration carries over. The
# package never trusts the Telegram stand-in's test key nor lets WebDriver drive its
# window, and its built-in data centres are Telegram's own. Further arguments go to the
# CMake configure step after these settings.
#
# --check also installs the package on this machine with dpkg -i (as root; otherwise it
# unpacks it with dpkg -x), starts the installed program under Xvfb, waits for its
# window, and removes the package again.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QM_PACKAGE_DIR:-$root/build-package}
check="" development=""
while [ $# -gt 0 ]; do
  case "$1" in
    --check) check=1 ;;
    --development) development=1 ;;
    -D* | -U*) break ;;
    *) sed -n '2,23p' "$0" >&2; exit 2 ;;
  esac
  shift
done

backend_url=${QM_BACKEND_URL:-}
if [ -z "$development" ]; then
  if [ -z "$backend_url" ]; then
    echo "package: QM_BACKEND_URL is not set: a release package needs the https:// address of" \
      "its back-end (QM_BACKEND_URL=https://…); --development builds a package for trying out" >&2
    exit 1
  fi
  if [[ ! $backend_url =~ ^https://[^/?#@[:space:]]+([/?#][^[:space:]]*)?$ ]]; then
    echo "package: QM_BACKEND_URL must be an https:// address for a release package, not" \
      "\"$backend_url\"; --development builds a package for trying out" >&2
    exit 1
  fi
fi

"$root/scripts/setup-deps.sh"

args=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DQM_TRUST_TEST_SERVER_KEY=OFF
      -DQM_ALLOW_AUTOMATION=OFF -DQM_LOOPBACK_DC_PORT_BASE=0 -DQM_BUILD_TESTS=OFF -DQM_BUILD_BENCH=OFF
      -DQM_BUILD_FUZZ=OFF -DQM_WERROR=OFF)
# An unset address drops the configure cache's entry, so the build's default applies
# rather than whatever an earlier package was built with.
if [ -n "$backend_url" ]; then
  args+=("-DQM_BACKEND_URL=$backend_url")
else
  args+=(-UQM_BACKEND_URL)
fi
if [ -n "$development" ]; then
  echo "package: a development package; its back-end is ${backend_url:-the reference back-end on loopback}" >&2
fi
if [ -n "${QM_UPDATE_SERVER:-}" ]; then
  args+=("-DQM_UPDATE_SERVER=$QM_UPDATE_SERVER")
else
  echo "package: QM_UPDATE_SERVER is not set; the package will find no updates" >&2
  args+=(-UQM_UPDATE_SERVER)
fi
if [ -n "${QM_UPDATE_PUBKEY_FILE:-}" ]; then
  args+=("-DQM_UPDATE_PUBKEY=$(base64 -w0 "$QM_UPDATE_PUBKEY_FILE")")
else
  echo "package: QM_UPDATE_PUBKEY_FILE is not set; the package will install no update" >&2
  args+=(-DQM_UPDATE_PUBKEY=)
fi
QM_BUILD_DIR=$build "$root/scripts/build.sh" "${args[@]}" "$@"
rm -f "$build"/quellmar-pc_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/quellmar-pc_*.deb)
echo "package: $deb"
dpkg-deb --field "$deb" Package Version Architecture Depends

# What the package holds, checked from an unpacked copy.
unpacked=$(mktemp -d)
cleanup() { rm -rf "$unpacked"; }
trap cleanup EXIT
dpkg-deb -x "$deb" "$unpacked"
for size in 16 24 32 48 64 256; do
  cp "$unpacked/usr/share/icons/hicolor/${size}x$size/apps/quellmar-pc.png" "$unpacked/$size.png"
done
"$root/packaging/check-metadata.sh" "$unpacked/usr/share/applications/quellmar-pc.desktop" \
  "$unpacked/usr/share/metainfo/app.quellmar.pc.metainfo.xml" "$unpacked" 16 24 32 48 64 256
if dpkg-deb -c "$deb" | grep -q quellmar-backend; then
  echo "package: the reference back-end must not be in the package" >&2
  exit 1
fi
[ -n "$check" ] || exit 0

# Starts the program under a virtual display with a throw-away home folder and waits
# (at most a minute) for its window "Quellmar PC".
start_check() {
  local program=$1 home status=0
  home=$(mktemp -d)
  HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share \
    GSETTINGS_BACKEND=memory xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
      "$1" & app=$!
      for _ in $(seq 120); do
        if xwininfo -root -tree | grep -q "\"Quellmar PC\""; then
          kill $app; wait $app 2>/dev/null; exit 0
        fi
        kill -0 $app 2>/dev/null || { wait $app; echo "package: the program ended with $?" >&2; exit 1; }
        sleep 0.5
      done
      kill $app; echo "package: no window appeared" >&2; exit 1' _ "$program" || status=$?
  rm -rf "$home"
  return $status
}

if [ "$(id -u)" -eq 0 ]; then
  if dpkg-query -W -f='${Status}' quellmar-pc 2>/dev/null | grep -q 'install ok installed'; then
    echo "package: quellmar-pc is already installed here; remove it first" >&2
    exit 1
  fi
  trap 'dpkg -r quellmar-pc >/dev/null 2>&1 || true; cleanup' EXIT
  dpkg -i "$deb"
  start_check /usr/bin/quellmar-pc
  dpkg -r quellmar-pc >/dev/null
  echo "package: installed with dpkg -i, started, removed"
else
  start_check "$unpacked/usr/bin/quellmar-pc"
  echo "package: unpacked with dpkg -x and started"
fi
