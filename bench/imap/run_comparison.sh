#!/bin/sh
# Seeds a throw-away Dovecot (tests/peers) with 20,000 generated messages and measures the
# IMAP provider's header sync and body fetch beside mbsync pulling the same mailbox.
# Usage: bench/imap/run_comparison.sh [build-dir] [messages] [fetch_message calls]
set -e
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
cmake --build "$build" --target tovrin_imap_bench
exec "$build/bench/imap/tovrin_imap_bench" "${2:-20000}" "${3:-300}"
