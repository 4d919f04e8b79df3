#!/usr/bin/env bash
# Installs what is missing, builds, and opens Tarvix the way a user does (no role switch).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
build_dir=${TARVIX_BUILD_DIR:-build}
echo "Painel do Tarvix: http://127.0.0.1:${TARVIX_PORT:-8765}/"
exec "$build_dir/tarvix" "$@"
