#!/usr/bin/env bash
# Fuzzes the filter passes, the shell's Start path, the host's module-file
# reader and the XMP and depth-metadata readers, every target at once,
# each for the given time, under AddressSanitizer and UndefinedBehaviorSanitizer
# (clang and its libFuzzer runtime, in build/fuzz). Inputs that reach new code
# are merged into fuzz/corpus/, which the native tests replay; an input that
# breaks a target is kept in build/fuzz/findings/ and the script fails.
#
#   scripts/fuzz.sh [seconds per target, default 600] [target...]
#
# Targets: passes depth start module_file xmp depth_metadata. FUZZ_CPUS (a taskset list such as
# 0-5) keeps the fuzzers on those processors: Depth's target starts threads.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
[ $# -gt 0 ] && shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(passes depth start module_file xmp depth_metadata)
build=${FUZZ_BUILD_DIR:-build/fuzz}

scripts/install-deps.sh
# The fuzzer runtime is needed here only: CI replays the corpus without it.
need=()
command -v clang++ >/dev/null || need+=(clang)
compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null || need+=(libclang-rt-dev)
if [ ${#need[@]} -gt 0 ]; then
  echo "Installing: ${need[*]}"
  as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  "${as_root[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

[ -f "$build/CMakeCache.txt" ] || CC=clang CXX=clang++ cmake --preset asan -B "$build" -DZEVRA_FUZZ=ON >/dev/null
cmake --build "$build" -j "$(( $(nproc) < 8 ? $(nproc) : 8 ))" --target "${targets[@]/#/fuzz_}"

pin=()
[ -n "${FUZZ_CPUS:-}" ] && pin=(taskset -c "$FUZZ_CPUS")
mkdir -p "$build/logs"
pids=()
for target in "${targets[@]}"; do
  mkdir -p "$build/corpus/$target" "$build/findings/$target" "fuzz/corpus/$target"
  limits=(-rss_limit_mb=4096 -max_len=4096)
  # Module files are tens of kilobytes; the reader's budget keeps any of them
  # far below these limits, which an unbounded reader passes at once.
  [ "$target" = module_file ] && limits=(-rss_limit_mb=1024 -malloc_limit_mb=128 -max_len=131072)
  # A main XMP packet is at most one JPEG segment; a reader that is not
  # linear in it takes seconds on one, which the timeout reports.
  [ "$target" = xmp ] || [ "$target" = depth_metadata ] && limits=(-rss_limit_mb=1024 -max_len=65536 -timeout=5)
  "${pin[@]}" "$build/fuzz/fuzz_$target" "$build/corpus/$target" "fuzz/corpus/$target" \
    -max_total_time="$seconds" -timeout=30 "${limits[@]}" -len_control=20 \
    -print_final_stats=1 -artifact_prefix="$build/findings/$target/" >"$build/logs/$target.log" 2>&1 &
  pids+=($!)
done

failed=()
for i in "${!targets[@]}"; do
  wait "${pids[$i]}" || failed+=("${targets[$i]}")
done

echo
printf '%-8s %14s %10s %8s  %s\n' target executions seconds corpus finding
for target in "${targets[@]}"; do
  log="$build/logs/$target.log"
  # Only inputs that reach code the committed corpus does not are added to it.
  "$build/fuzz/fuzz_$target" -merge=1 "fuzz/corpus/$target" "$build/corpus/$target" >>"$log" 2>&1 || true
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  time=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)
  finding=$(ls "$build/findings/$target" | head -1)
  printf '%-8s %14s %10s %8s  %s\n' "$target" "${runs:-?}" "${time:-?}" "$(ls "fuzz/corpus/$target" | wc -l)" \
    "${finding:-none}"
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "Findings in: ${failed[*]} (logs in $build/logs, inputs in $build/findings)" >&2
  exit 1
fi
