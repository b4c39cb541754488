#!/usr/bin/env bash
# Builds one fuzz target (fuzz/<target>_fuzz.cpp) with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs it for a while. Not part of CI: CI replays the seed folders with
# the normal compiler (ctest -R '^fuzz:').
#
#   scripts/fuzz.sh <target> [seconds, default 300] [more libFuzzer options...]
#   scripts/fuzz.sh clash_yaml_proxy 600 -jobs=2
#
# The build lives in build-fuzz/ (ZELVIN_FUZZ_BUILD_DIR overrides it). New interesting inputs are kept
# in build-fuzz/corpus/<target>/; the seeds in fuzz/corpus/<target>/ are read, never written. A crash
# leaves its input in build-fuzz/artifacts/<target>/: once the fault is mended, copy that input into
# fuzz/corpus/<target>/ so every CI run replays it from then on.
set -euo pipefail

target=${1:-}
if [ -z "$target" ]; then
  echo "usage: $0 <target> [seconds] [libFuzzer options...]" >&2
  exit 2
fi
seconds=${2:-300}
shift $(( $# >= 2 ? 2 : 1 ))

root="$(cd "$(dirname "$0")/.." && pwd)"
if [ ! -f "$root/fuzz/${target}_fuzz.cpp" ]; then
  echo "no fuzz target '$target'; the targets are:" >&2
  ls "$root/fuzz" | sed -n 's/_fuzz\.cpp$//p' >&2
  exit 2
fi
build="${ZELVIN_FUZZ_BUILD_DIR:-$root/build-fuzz}"
jobs="${ZELVIN_FUZZ_JOBS:-3}"

# clang with its libFuzzer and sanitizer runtimes (Debian: clang and libclang-rt-dev).
cxx="${ZELVIN_FUZZ_CXX:-clang++}"
probe="$(mktemp -d)"
trap 'rm -rf "$probe"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' > "$probe/p.cpp"
if ! "$cxx" -fsanitize=fuzzer,address,undefined "$probe/p.cpp" -o "$probe/p" >/dev/null 2>&1; then
  echo "$cxx with libFuzzer and the sanitizers is needed: sudo apt-get install clang libclang-rt-dev" >&2
  exit 1
fi

# The function-type check is left out: clang 14 cannot emit it for coroutine frames (QCoro).
sanitizers="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize=function -fno-sanitize-recover=undefined"
sanitizers+=" -fno-omit-frame-pointer"
if ! grep -qF -- "$sanitizers" "$build/CMakeCache.txt" 2>/dev/null; then
  cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZELVIN_FUZZ=ON -DZELVIN_BUILD_TESTS=OFF \
    -DCMAKE_CXX_FLAGS="$sanitizers" >/dev/null
fi
nice -n 10 ninja -C "$build" -j "$jobs" "fuzz_$target"

corpus="$build/corpus/$target"
artifacts="$build/artifacts/$target"
mkdir -p "$corpus" "$artifacts"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
nice -n 10 "$build/fuzz/fuzz_$target" \
  -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=4096 \
  -artifact_prefix="$artifacts/" "$@" "$corpus" "$root/fuzz/corpus/$target"
