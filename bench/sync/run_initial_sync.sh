#!/bin/sh
# Seeds a throw-away Dovecot (tests/peers) with generated messages and measures the initial sync
# through the orchestrator into a fresh store file, beside mbsync pulling the same mailbox.
# Usage: bench/sync/run_initial_sync.sh [build-dir] [messages]
set -e
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
cmake --build "$build" --target tovrin_initial_sync_bench
exec "$build/bench/sync/tovrin_initial_sync_bench" "${2:-20000}"
