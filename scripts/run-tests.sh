#!/usr/bin/env bash
# Sets up, builds and runs every test: the test suites, the M-Bus decoder and frame codec
# tests again under AddressSanitizer and UndefinedBehaviorSanitizer, and short fuzzing runs.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
source "$top/scripts/setup-deps.sh"

jobs="$(nproc)"
export QT_QPA_PLATFORM=offscreen

# The decoder's decimal-comma test also runs under a real Polish locale when it exists.
if ! locale -a 2>/dev/null | grep -qi '^pl_PL.utf-\?8$'; then
    if [ "$(id -u)" -eq 0 ]; then
        localedef -i pl_PL -f UTF-8 pl_PL.UTF-8 || echo "note: pl_PL.UTF-8 could not be generated"
    fi
fi

echo "== build and test"
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=Release -DHABITRA_TESTS=ON
cmake --build "$top/build" -j"$jobs"
# Many tests wait on timers and simulated lines, so twice as many run as there are cores.
ctest --test-dir "$top/build" -j"$((jobs * 2))" --no-tests=error --output-on-failure

echo "== decoder and frame codec tests with sanitizers"
cmake -S "$top" -B "$top/build-asan" -DCMAKE_BUILD_TYPE=Debug -DHABITRA_SANITIZE=ON
cmake --build "$top/build-asan" -j"$jobs" --target test_links
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$top/build-asan" -j"$jobs" --no-tests=error -R 'Mbus|Crc8|MeterFrame|ProtPT01|ProtPX07' --output-on-failure

echo "== fuzzing"
for target in $(sed -n 's/^add_executable(\(fuzz_[a-z0-9_]*\).*/\1/p' "$top/fuzz/CMakeLists.txt"); do
    "$top/fuzz/run.sh" "$target" "${HABITRA_FUZZ_SECONDS:-7}"
done
echo "== all tests passed"
