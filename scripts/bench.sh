#!/usr/bin/env bash
# Builds a Release tree in build-bench/ with the benchmark programs, then runs every benchmark
# program (build-bench/bench/*_bench) and every executable bench/*.sh script, printing their
# figures. With arguments, only the programs and scripts whose name contains one of them run.
# Scripts find the build through TARVIX_BUILD_DIR (an absolute path).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${TARVIX_BENCH_BUILD_DIR:-build-bench}
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
if [[ ! -f "$build_dir/build.ninja" ]]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
    -DTARVIX_BUILD_BENCHMARKS=ON -DTARVIX_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build_dir" --parallel "$(nproc)"
export TARVIX_BUILD_DIR="$PWD/$build_dir"

selected() {
  local name=$1 wanted
  (( ${#filters[@]} == 0 )) && return 0
  for wanted in "${filters[@]}"; do
    [[ $name == *"$wanted"* ]] && return 0
  done
  return 1
}

filters=("$@")
shopt -s nullglob
status=0
for program in "$build_dir"/bench/*_bench; do
  [[ -x $program ]] && selected "$(basename "$program")" || continue
  echo "=== $(basename "$program")"
  "$program" || status=1
done
for script in bench/*.sh; do
  [[ -x $script ]] && selected "$(basename "$script")" || continue
  echo "=== $(basename "$script")"
  "$script" || status=1
done
exit $status
