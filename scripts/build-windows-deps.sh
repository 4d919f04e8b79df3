#!/usr/bin/env bash
# Gathers and builds the third-party libraries of the Windows build once, into the folder given as
# the first argument (by default the one scripts/windows-deps-dir.sh names); their headers and
# static libraries land in its prefix/. Sources come from Debian's source packages (with Debian's
# security patches) and from the npm packages pinned in package-lock.json; Debian's header-only
# packages are used as installed. Only a folder whose build finished carries the stamp: one
# without it (an interrupted build) is built again from scratch. Runs that share the folder wait
# for each other. Compiles at the lowest priority: the machine is shared.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
deps=${1:-$(scripts/windows-deps-dir.sh)}
stamp=$deps/.tarvix-deps-complete
[[ -f "$stamp" ]] && exit 0
mkdir -p "$(dirname "$deps")"
exec 9>"$deps.lock"
flock 9
[[ -f "$stamp" ]] && exit 0
rm -rf "$deps"
prefix=$deps/prefix

triple=x86_64-w64-mingw32
jobs=${TARVIX_DEPS_JOBS:-2}
niced=(nice -n 19)
toolchain=$root/cmake/mingw-w64-x86_64.cmake
mkdir -p "$deps/src" "$prefix/include" "$prefix/lib"

# Debian source packages through a private apt configuration: the machine's own source list,
# turned into deb-src entries, and lists kept in the deps folder.
apt_dir=$deps/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/parts"
for f in /etc/apt/sources.list.d/*.sources; do
  [[ -f "$f" ]] && sed 's/^Types: deb$/Types: deb-src/' "$f" > "$apt_dir/parts/$(basename "$f")"
done
if [[ -f /etc/apt/sources.list ]]; then
  sed -n 's/^deb /deb-src /p' /etc/apt/sources.list > "$apt_dir/parts/main.list"
fi
apt_opts=(-o Dir::Etc::sourcelist=/dev/null -o "Dir::Etc::sourceparts=$apt_dir/parts"
          -o "Dir::State::Lists=$apt_dir/lists" -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=)
echo "==> Baixando fontes das dependências do Windows"
apt-get "${apt_opts[@]}" update -qq
src=$deps/src
# The newest version whose files the archive serves: a mirror may list a security update before
# it carries the update's files.
fetch() {  # fetch <source package> <folder name>
  local dir version
  [[ -d "$src/$2" ]] && return
  for version in $(apt-cache "${apt_opts[@]}" showsrc "$1" | sed -n 's/^Version: //p' | sort -rVu); do
    (cd "$src" && apt-get "${apt_opts[@]}" source -qq "$1=$version" >/dev/null 2>&1) && break
  done
  dir=$(cd "$src" && ls -d "$1"-*/ | head -n1)
  mv "$src/${dir%/}" "$src/$2"
}
fetch curl curl
fetch icu icu
fetch cpp-httplib cpp-httplib
fetch libplist libplist
fetch openssl openssl
# mstch's Debian packaging is not downloadable here; its original source is all that is needed.
if [[ ! -d "$src/mstch" ]]; then
  (cd "$src" && { apt-get "${apt_opts[@]}" source --download-only -qq mstch >/dev/null 2>&1 || true; })
  tar -C "$src" -xzf "$(ls "$src"/mstch_*.orig.tar.gz | head -n1)"
  mv "$(ls -d "$src"/mstch-*/ | head -n1)" "$src/mstch"
fi

echo "==> Compilando dependências do Windows (prioridade baixa)"
common=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
        -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_C_COMPILER_LAUNCHER=ccache
        -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

# SQLite (npm better-sqlite3), ICU, libplist and mstch (with Debian's Boost headers, seen alone
# so that no header of the build machine's C library is found instead of mingw's).
mkdir -p "$deps/boost"
ln -sfn /usr/include/boost "$deps/boost/boost"
"${niced[@]}" cmake -S "$root/cmake/windows-deps" -B "$deps/build/small" "${common[@]}" \
  -DSOURCES="$src" -DSQLITE_DIR="$root/node_modules/better-sqlite3/deps/sqlite3" \
  -DBOOST_INCLUDE="$deps/boost" >/dev/null
"${niced[@]}" cmake --build "$deps/build/small" --parallel "$jobs" --target install >/dev/null

# libcurl over Schannel: HTTP(S) only, the system's certificate store, file names as UTF-8.
"${niced[@]}" cmake -S "$src/curl" -B "$deps/build/curl" "${common[@]}" \
  -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DCURL_USE_SCHANNEL=ON \
  -DCURL_USE_OPENSSL=OFF -DHTTP_ONLY=ON -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none \
  -DCURL_ZLIB=OFF -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF -DCURL_USE_LIBPSL=OFF \
  -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DENABLE_MANUAL=OFF \
  -DCURL_DISABLE_LDAP=ON -DENABLE_UNICODE=ON >/dev/null
"${niced[@]}" cmake --build "$deps/build/curl" --parallel "$jobs" --target install >/dev/null

# GoogleTest and GoogleMock from Debian's source copy.
"${niced[@]}" cmake -S /usr/src/googletest -B "$deps/build/googletest" "${common[@]}" \
  -Dgtest_disable_pthreads=OFF >/dev/null
"${niced[@]}" cmake --build "$deps/build/googletest" --parallel "$jobs" --target install >/dev/null

# OpenSSL, static, for the TLS servers of the test programs only: the application's TLS is
# Schannel's and its hashes are BCrypt's. It lands in a prefix of its own so that nothing of the
# application can include it by accident.
openssl_started=$SECONDS
(cd "$src/openssl" &&
  "${niced[@]}" ./Configure mingw64 no-shared no-tests --prefix="$prefix/test-openssl" --libdir=lib \
    CC=$triple-gcc-posix AR=$triple-ar RANLIB=$triple-ranlib RC=$triple-windres >/dev/null &&
  "${niced[@]}" make -j"$jobs" build_libs >/dev/null &&
  make install_dev >/dev/null)
echo "==> OpenSSL dos testes compilado em $((SECONDS - openssl_started)) s"

# Header-only libraries: the full single header of cpp-httplib, and Debian's installed
# nlohmann-json, Asio and Boost (mstch's header uses it) headers.
cp "$src/cpp-httplib/httplib.h" "$prefix/include/httplib.h"
for h in nlohmann asio asio.hpp boost; do ln -sfn "/usr/include/$h" "$prefix/include/$h"; done

touch "$stamp"
