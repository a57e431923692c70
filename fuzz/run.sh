#!/usr/bin/env bash
# Builds one libFuzzer target with clang in its own build folder and runs it for a bounded time.
# Usage: fuzz/run.sh TARGET SECONDS
# The build folder is build-fuzz beside this folder, or $HABITRA_FUZZ_BUILD. Exits non-zero when
# the fuzzer finds a fault; the failing input is left in the build folder.
set -euo pipefail

target=${1:?usage: fuzz/run.sh TARGET SECONDS}
seconds=${2:?usage: fuzz/run.sh TARGET SECONDS}
case $seconds in
'' | *[!0-9]*)
    echo "SECONDS must be a whole number" >&2
    exit 2
    ;;
esac

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${HABITRA_FUZZ_BUILD:-$root/build-fuzz}

cmake -S "$root" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHABITRA_FUZZ=ON -DHABITRA_TESTS=OFF >/dev/null
cmake --build "$build" --target "$target" -j "$(nproc)"

corpus=$build/fuzz-corpus/$target
artifacts=$build/fuzz-artifacts/$target/
mkdir -p "$corpus" "$artifacts"

# Seeds: the public M-Bus frames as bytes, when they are there. They go to a temporary
# folder that is removed afterwards.
seeds=$(mktemp -d)
trap 'rm -rf "$seeds"' EXIT
frames=$root/../shared/mbus-frames/libmbus
if [ "$target" = fuzz_mbus_decoder ] && [ -d "$frames" ]; then
    for file in "$frames"/*/*.hex; do
        xxd -r -p "$file" >"$seeds/$(basename "$file" .hex)"
    done
fi
# Meter frames: a version answer, and an archive request with an escaped byte.
if [ "$target" = fuzz_meter_frame ]; then
    echo 53BFBFBEFF09BA7EBDF7B79A16 | xxd -r -p >"$seeds/version-answer"
    echo 4D3E34BEFF6EAC7FE16AF27B5516 | xxd -r -p >"$seeds/entry-request"
fi

# Library replies: a version answer and a jumper answer (transformed), a segment answer
# with escaped bytes (not transformed), a calibration chunk, and an answer without data.
if [ "$target" = fuzz_tervik_reply ]; then
    echo 53BFB77FFFB7BEBF9716 | xxd -r -p >"$seeds/version-answer"
    echo 53BF767FFF2904BF3316 | xxd -r -p >"$seeds/jumper-answer"
    echo 53012C1A00AB6EEF11121314156EE91718191A1B1C1D1E1F20212223242526272829D016 |
        xxd -r -p >"$seeds/segment-answer"
    echo 53BF36EFFF41FFB66D24DA91483FF5AC631AD0877E35EBA2596EEFC6BD742BE1984F06FCB36A21D78E453CF2A96017CD847B32E89F560DC3BA7128DE954C03F9B0671ED48B42399616 |
        xxd -r -p >"$seeds/chunk-answer"
    echo 533E7CFFFF6316 | xxd -r -p >"$seeds/empty-answer"
fi

# The committed seeds of the target, built from the tests' inputs.
committed=$root/fuzz/seeds/$target
[ -d "$committed" ] || committed=

# Every path is absolute: the targets that read files work in a folder of their own.
"$build/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts" "$corpus" "$seeds" ${committed:+"$committed"}
