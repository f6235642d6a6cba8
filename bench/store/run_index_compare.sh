#!/bin/sh
# Indexing and search beside notmuch on one generated Maildir of mixed messages (plain, HTML,
# attachments, large): indexing time, CPU and peak memory of each indexer in its own process,
# then the store's search calls against `notmuch search` less notmuch's start-up.
# Usage: bench/store/run_index_compare.sh [build-dir] [messages]
# Use a Release build and note the machine's load (uptime) beside each figure:
#   cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVRIN_BENCH=ON
#   uptime; bench/store/run_index_compare.sh build-rel 5000
# Folder counts, first page and search on 100,000 messages: <build>/bench/store/tovrin_store_bench
# Search alone on a store file the indexer wrote, for a profiler:
#   <build>/bench/store/tovrin_index_compare_bench --search <store file> <rounds>
# Search comparison alone on a corpus written with --corpus <dir> <n>, indexed with --index, and
# a notmuch database made by `notmuch new` on it:
#   <build>/bench/store/tovrin_index_compare_bench --compare <store file> <notmuch config>
#
# The match read once, in one aggregate step, as a set that the time index walk and the key index
# test (no count first, no temporary index of the match). RelWithDebInfo, 5,000 messages, the
# bench on 2 cores of its own, before / after in the same minutes, load 10-13:
#   --search, medians of 20 rounds (each first 50 right after that query's all results): first 50
#   of the common word 3.47-3.96 / 1.96-2.18 ms; rare 0.22-0.29 / 0.24-0.26 ms; sender (25)
#   1.73-2.19 / 0.62-0.76 ms; phrase (50 of 100) 1.54-1.91 / 1.57-1.78 ms; all 4,800 of the common
#   word 71-86 / 70-80 ms. Without the all-results call before it, first 50 of the common word
#   1.2-1.5 ms. Where the first 50 go (perf): reading the match 45 % (FTS5 merging the prefix
#   term's lists, as the count did), the walk's row reads 35 %, the rows' decoding 15 %, the
#   account's stored id 4 %.
#   --compare, fresh processes less start-up (notmuch 14-15 ms, ours 28-29 ms): common word, all
#   4,800 results 94.0 against 454.2 ms (0.21x; before 100.7 against 526.1 ms, 0.19x); rare,
#   sender and phrase within the start-ups' noise. notmuch new: 164 s CPU, 1,039 MB.
#   A word in 1,979 of the 5,000 (under the page window), first 50: 4.0-5.6 / 2.1-2.9 ms, now
#   walked in time when the match is dense (this corpus has ~180 messages per received time,
#   so a page reads on through a whole run of equal times).
#   The whole script once more on the landed build [load 7.6-8]: notmuch new 127.3 s wall, 126.8
#   s CPU, 1,015 MB; ours 9.5 s CPU in batches of 200 (0.07x), 13.0 s in batches of 24 (0.10x),
#   20.4 s one at a time (0.16x), 89-103 MB (0.09-0.10x). Search less start-up (notmuch 12.3 ms,
#   ours 25.9 ms): common word, all 4,800 results 90.9 against 455.0 ms (0.20x), warm 72.7 ms,
#   warm first 50 1.93 ms; rare, sender and phrase within the start-ups' noise. --search on it
#   [load 10]: first 50 common 2.05, rare 0.24, sender 0.60, phrase 1.59 ms.
#
# RelWithDebInfo, 5,000 messages (141.5 MB), the bench on 6 of 8 shared cores, load 15-18:
#   notmuch new 361.1 s wall, 155.9 s CPU, peak 1,014 MB. Ours in batches of 200: 29.9 s wall,
#   10.1 s CPU (0.06x: 15x faster), 108 MB (0.11x); in the sync's batches of 24: 43.8 s wall,
#   13.2 s CPU (0.08x: 12x faster), 98 MB (0.10x); one at a time 40.1 s wall, 21.3 s CPU (0.14x),
#   95 MB. By wall time 8-12x (the disk and the loaded machine wait for both).
#   Search, fresh process less start-up (notmuch 17 ms, ours 30 ms): common word, all 4,800
#   results 85 against 462 ms (0.18x); rare word, sender (25) and phrase (100) both within the
#   start-ups' noise. Warm: common word all 58.6 ms, first 50 3.43 ms (1.47 ms at load 3-4 last
#   time: this machine's load); rare 0.11 / 0.13 ms, sender 0.35 / 0.33 ms, phrase 1.20 / 0.72 ms.
#
# The store's mapping (TOVRIN_BENCH_MMAP), 5,000 messages (400 MB file), load 4, CPU medians:
#   fresh process, nine each, less its start-up (64 / 68 / 53 ms): common word all results
#   1 GB 150 ms, 64 MB 86 ms, none 113 ms; sender 12 / 2 / 15 ms; phrase 36 / 24 / 29 ms; rare
#   word within noise. Warm, 42 rounds each: common word all 45.9 / 52.3 / 71.0 ms, its first 50
#   1.47 / 1.47 / 2.28 ms; sender first 25 0.93 / 1.12 / 1.49 ms; phrase first 50 0.64 / 0.66 /
#   1.02 ms. The store now maps 64 MB on every connection (the sync's figures are in
#   bench/sync/run_initial_sync.sh).
# Each tool in a process of its own per query, less its own start-up (notmuch 54 ms, ours 93
# ms), medians of three; warm: ours again in one process with no fork in between. RelWithDebInfo,
# 5,000 messages, store written one message a transaction, load 12.0: common word, all 4,800
# results 136 against 590 ms (0.23x), warm 29.7 ms, first 50 warm 1.51 ms; rare word, sender
# (25) and phrase (100) are within the start-ups' noise (notmuch -5 / 19.6 / 14.5 ms, ours 11.8 /
# 40.1 / 83.3 ms), warm 0.07 / 0.24 / 0.96 ms, first 50 warm 0.07 / 0.20 / 0.55 ms. A second run
# at load 15 (two builds beside it): start-ups 161 / 348 ms, common word 625 against 1,505 ms
# (0.42x), warm 30.4 ms and 1.72 ms; the rest noise. Fresh process, common word: 0.25-0.29 s
# wall with 3,470 page faults, of which the first touch of the store's pages is about 30 % of
# the samples; start-up alone 0.08-0.19 s. The earlier figures below ran ours in the bench's own
# process right after each forked notmuch (copy-on-write faults) and on the match list read
# twice; the first 50 of the common word (7.0 ms there) is 1.1-2.6 ms here at load 12.
# Medians of nine fresh processes each, load 7-12, less start-up: notmuch sender +0.2 ms, phrase
# +14.8 ms; ours with the store's 1 GB mapping sender +6, phrase +63, common word +133 ms; with
# TOVRIN_BENCH_MMAP=0 (no mapping) +2.5, +14.8 and +107 ms. A fresh process pays a page fault per
# page of the mapping it touches, which costs more here than reading those pages.
#
# Search answers list rows (no bodies): RelWithDebInfo, 5,000 messages (141.5 MB), load 13-16:
# notmuch new 150.2 s CPU at 1,015 MB; ours 12.9 s CPU at 131 MB in batches of 200 (0.09x, 0.13x),
# 21.6 s at 116 MB in batches of 24 (0.14x, 0.11x), 26.6 s at 141 MB one at a time. Search, wall
# less notmuch's start-up (67 ms), medians of three: common word, all 4,800 results 361 against
# 577 ms (0.63x; 3.9x with whole rows); rare word 6.1 against 45 ms (0.14x); sender (25) 15.4
# against 50.9 ms (0.30x); phrase (100) 35.6 against 104 ms (0.34x); first 50: common word 7.0 ms,
# rare 0.18, sender 1.26, phrase 1.71 ms.
# Before, whole rows with bodies, 5,000 messages (141.5 MB), load 22-27: notmuch new 162.8 s CPU at 1,015 MB; ours
# 11.5 s CPU at 131 MB in batches of 200 (0.07x, 0.13x), 19.6 s at 115 MB in batches of 24, 26.7 s
# at 141 MB one message a transaction. Search, wall less notmuch's start-up (130 ms), medians of
# three in a fresh process: common word, all 4,800 results 3,477 ms against 902 ms (3.9x); sender
# (25) 151 against 42 ms; phrase (100) 259 against 72 ms; rare word 20 ms, notmuch within its
# start-up. Our answers are whole rows with bodies and raw source (most of the 400 MB store
# file for the common word): the first such query in a process spends about 1.9 s CPU in page
# faults touching the mapped file; repeated, the same query takes 70-95 ms CPU (0.08-0.1x
# notmuch) and its first 50 rows 2.8-2.9 ms. The faults also hit freed result memory, which
# glibc trims back: with GLIBC_TUNABLES=glibc.malloc.trim_threshold=268435456 a repeated first
# 50 stays at 3-4 ms.
set -e
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
command -v notmuch >/dev/null || { echo "notmuch is missing: run scripts/setup" >&2; exit 1; }
cmake --build "$build" --target tovrin_index_compare_bench
exec "$build/bench/store/tovrin_index_compare_bench" "${2:-5000}"
