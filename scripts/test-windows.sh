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

# Not run under Wine yet, each with its reason (the rest of the suite must stay green):
not_yet=(
  # The scripted fake TDLib is not built as a DLL yet.
  'TelegramClientTest\.' 'TelegramAuth\.' 'TdClientRuntime\.'
  # TDLib 1.8.29 (the only Windows build) rejects fields of the 1.8.67 schema the adapter sends.
  'RealTdjson\.EveryMethodAndFieldWeSendExists'
  # Windows has no empty environment variables: setting "" removes the variable.
  'EnvFile\.VariablesAlreadySetKeepTheirValues'
  # Replacing an existing release.json by renaming fails on Windows (the writer runs at build
  # time on the build machine only).
  'ReleaseConfig\.BuildTimeWriter'
  # The expected command names the executable without ".exe".
  'AppPaths\.RoleCommandIsTheExecutableAndTheSwitch'
  # Socket error numbers of the Windows C runtime differ from the ones the cases are built with.
  'FriendlyError\.EachRuleInItsOrder'
  # The Windows opener hands links to the shell itself, so the runner that the case records
  # sees nothing.
  'TelegramDesktopApp\.OpeningAnAlertGivesItsNotice'
  # Expects no system sound on the build machine; the Windows build plays the real one, whose
  # thread Wine does not end.
  'TestSound\.StartsTheSystemSoundPerSystem'
)
exclude=$(IFS='|'; echo "${not_yet[*]}")

cd "$build_dir"
ctest --output-on-failure --timeout 300 -E "$exclude" "$@"
