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
# Whatever an earlier run left in the private prefix is ended, and the prefix is made (or brought
# up to date) with everything that starts in it waited for. Then a persistent Wine server starts
# and Wine's own services start under it, all with their output away from ctest's pipes: a server
# or service that Wine starts on demand would inherit them and hold every test open.
wineserver -k >/dev/null 2>&1 </dev/null || true
wineboot -i >/dev/null 2>&1 </dev/null
wineserver -w
wineserver -p >/dev/null 2>&1 </dev/null
wineboot -i >/dev/null 2>&1 </dev/null
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

cd "$build_dir"
ctest --output-on-failure --timeout 300 "$@"
