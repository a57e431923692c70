#!/usr/bin/env bash
# Sets up, builds and starts Habitra on the sample site examples/site/, with the site's
# simulated installation (meters, the PX-7 concentrator and the ZQK device) answering on its
# TCP networks (127.0.0.1 ports 10001 to 10006) and on a serial line (COM1) while the program
# runs.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
source "$top/scripts/setup-deps.sh"

jobs="$(nproc)"
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=Release -DHABITRA_TESTS=OFF
cmake --build "$top/build" -j"$jobs" --target habitra LibTervik habitra-demo-sim

# The simulated installation runs beside the program and stops when it ends.
pty_file="$(mktemp -u "${TMPDIR:-/tmp}/habitra-demo-pty.XXXXXX")"
"$top/build/habitra-demo-sim" --pty-file "$pty_file" &
sim_pid=$!
stop_sim() {
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    rm -f "$pty_file"
}
trap stop_sim EXIT
for _ in $(seq 1 50); do
    [ -s "$pty_file" ] && break
    if ! kill -0 "$sim_pid" 2>/dev/null; then
        echo "The simulated installation did not start (are ports 10001 to 10006 free?)." >&2
        exit 1
    fi
    sleep 0.1
done
if [ -s "$pty_file" ]; then
    # The site's serial port is COM1 ("COM=1" in config.ini).
    HABITRA_COM1="$(cat "$pty_file")"
    export HABITRA_COM1
fi

cd "$top/examples/site"
"$top/build/habitra" "$@"
