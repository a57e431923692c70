#!/usr/bin/env bash
# Sets up, builds and starts Habitra on the sample site examples/site/.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
source "$top/scripts/setup-deps.sh"

jobs="$(nproc)"
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHABITRA_TESTS=OFF
cmake --build "$top/build" -j"$jobs" --target habitra LibTervik

cd "$top/examples/site"
exec "$top/build/habitra" "$@"
