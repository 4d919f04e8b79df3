#!/usr/bin/env bash
# Builds the Windows application and its tests (scripts/build-windows.sh) and runs the tests under
# Wine in a private Wine prefix. Extra arguments go to ctest (for example -R test_store).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build-windows.sh
build_dir=${TARVIX_WINDOWS_BUILD_DIR:-build-windows}

export WINEPREFIX=${TARVIX_WINEPREFIX:-$PWD/$build_dir/wineprefix}
export WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and Wine would offer to download them.
export WINEDLLOVERRIDES="mscoree,mshtml="
# A persistent Wine server started first, with its output away from ctest's pipes: helpers that
# Wine starts on demand would otherwise inherit them and hold every test open.
wineserver -p >/dev/null 2>&1 </dev/null || true  # already running for this prefix
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wineboot -i >/dev/null 2>&1 </dev/null

cd "$build_dir"
ctest --output-on-failure --timeout 300 "$@"
