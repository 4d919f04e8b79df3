#!/usr/bin/env bash
# Builds the installed Windows application (build-windows-installed/) and its per-user installer,
# build-windows-installed/Tarvix-Setup.exe. Needs what scripts/build-windows.sh installs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
TARVIX_WINDOWS_DEPS_ONLY=1 scripts/build-windows.sh
build_dir=build-windows-installed
deps=$(scripts/windows-deps-dir.sh)

# The build runs the release writer, a Windows program, under Wine.
export WINEPREFIX=${TARVIX_WINEPREFIX:-$root/build-windows/wineprefix}
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineserver -p >/dev/null 2>&1 </dev/null || true  # already running for this prefix
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
# Configured again when the dependencies moved to a new folder (their key changed).
if [[ ! -f "$build_dir/build.ninja" ]] ||
   ! grep -q "^TARVIX_WINDOWS_DEPS:.*=$deps/prefix\$" "$build_dir/CMakeCache.txt"; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DTARVIX_WINDOWS_DEPS="$deps/prefix" -DCMAKE_BUILD_TYPE=Release -DTARVIX_INSTALLED_BUILD=ON \
    -DTARVIX_BUILD_TESTS=OFF -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
    -DCMAKE_C_COMPILER_LAUNCHER=ccache >/dev/null
fi
cmake --build "$build_dir" --parallel "$(nproc)"

# What the installer carries: the executable and resources\ beside it (templates, static files,
# the CA bundle, release.json and TDLib).
stage=$build_dir/stage
rm -rf "$stage"
mkdir -p "$stage/resources"
x86_64-w64-mingw32-strip -o "$stage/tarvix.exe" "$build_dir/tarvix.exe"
cp -r resources/templates resources/static resources/ca-bundle.pem "$stage/resources/"
cp "$build_dir/resources/release.json" "$build_dir/resources/tdjson.dll" "$stage/resources/"
version=$(sed -n 's/.*"version": *"\([^"]*\)".*/\1/p' "$stage/resources/release.json")

makensis -V2 -DVERSION="$version" -DSTAGE="$root/$stage" -DOUTFILE="$root/$build_dir/Tarvix-Setup.exe" \
  packaging/windows/installer.nsi
echo "==> Instalador: $build_dir/Tarvix-Setup.exe"
