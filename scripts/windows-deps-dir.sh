#!/usr/bin/env bash
# Prints the folder that holds the built third-party libraries of the Windows build. It lives in
# the user's cache, outside any clone, so every clone of the same sources reuses it; its name
# carries a key of everything that shapes its contents (the scripts that build it, the compiler,
# the pinned SQLite and the Debian versions whose sources it builds), so a change to any of them
# builds a new one. TARVIX_WINDOWS_DEPS_DIR overrides the folder.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ -n "${TARVIX_WINDOWS_DEPS_DIR:-}" ]]; then
  echo "$TARVIX_WINDOWS_DEPS_DIR"
  exit 0
fi
key=$(
  {
    cat scripts/build-windows-deps.sh cmake/windows-deps/CMakeLists.txt cmake/mingw-w64-x86_64.cmake
    node -p "require('./package-lock.json').packages['node_modules/better-sqlite3'].version"
    x86_64-w64-mingw32-g++-posix -dumpfullversion
    dpkg-query -W googletest libboost-dev libcpp-httplib-dev libcurl4-openssl-dev libicu-dev \
      libmstch-dev libplist-dev nlohmann-json3-dev libasio-dev libssl-dev
  } | sha256sum | cut -c1-16
)
echo "${XDG_CACHE_HOME:-$HOME/.cache}/tarvix/windows-deps-$key"
