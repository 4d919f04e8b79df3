#!/usr/bin/env bash
# Builds the Windows x64 application with mingw-w64 into build-windows/ (tarvix.exe, and the test
# programs unless -DTARVIX_BUILD_TESTS=OFF is passed). Installs what is missing and builds the
# third-party libraries once into the user's cache, shared by every clone (see
# scripts/windows-deps-dir.sh; it stops there when TARVIX_WINDOWS_DEPS_ONLY=1). Extra arguments go
# to the CMake configure step.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
missing=()
while read -r pkg; do
  [[ -z "$pkg" || "$pkg" == \#* ]] && continue
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done < scripts/debian-packages-windows.txt
if ((${#missing[@]})); then
  echo "==> Instalando pacotes do sistema: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  apt_wait=(-o DPkg::Lock::Timeout=900)
  "${sudo_cmd[@]}" apt-get "${apt_wait[@]}" update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get "${apt_wait[@]}" install -y -qq \
    --no-install-recommends "${missing[@]}" >/dev/null
fi

build_dir=${TARVIX_WINDOWS_BUILD_DIR:-build-windows}
deps=$(scripts/windows-deps-dir.sh)
scripts/build-windows-deps.sh "$deps"
[[ "${TARVIX_WINDOWS_DEPS_ONLY:-}" == 1 ]] && exit 0

export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
# On a machine whose cores several builds share, TARVIX_BUILD_LOCK names a lock file that the
# compile of Tarvix itself waits for (the dependencies build at the lowest priority instead).
lock=()
[[ -n "${TARVIX_BUILD_LOCK:-}" ]] && lock=(flock "$TARVIX_BUILD_LOCK")
# Configured again when the dependencies moved to a new folder (their key changed).
if [[ ! -f "$build_dir/build.ninja" ]] ||
   ! grep -q "^TARVIX_WINDOWS_DEPS:.*=$deps/prefix\$" "$build_dir/CMakeCache.txt"; then
  "${lock[@]}" cmake -S . -B "$build_dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DTARVIX_WINDOWS_DEPS="$deps/prefix" -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
    -DCMAKE_C_COMPILER_LAUNCHER=ccache "$@" >/dev/null
fi
"${lock[@]}" cmake --build "$build_dir" --parallel "$(nproc)"
