#!/bin/sh
# Indexing and search beside notmuch on one generated Maildir of mixed messages (plain, HTML,
# attachments, large): indexing time, CPU and peak memory of each indexer in its own process,
# then the store's search calls against `notmuch search` less notmuch's start-up.
# Usage: bench/store/run_index_compare.sh [build-dir] [messages]
# Use a Release build and note the machine's load (uptime) beside each figure:
#   cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVRIN_BENCH=ON
#   uptime; bench/store/run_index_compare.sh build-rel 5000
# Folder counts, first page and search on 100,000 messages: <build>/bench/store/tovrin_store_bench
set -e
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
command -v notmuch >/dev/null || { echo "notmuch is missing: run scripts/setup" >&2; exit 1; }
cmake --build "$build" --target tovrin_index_compare_bench
exec "$build/bench/store/tovrin_index_compare_bench" "${2:-5000}"
