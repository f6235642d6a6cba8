#!/bin/sh
# Seeds a throw-away Dovecot (tests/peers) with generated messages and measures the initial sync
# through the orchestrator into a fresh store file, beside mbsync pulling the same mailbox.
# Usage: bench/sync/run_initial_sync.sh [build-dir] [messages]
#        TOVRIN_BENCH_APP=1 bench/sync/run_initial_sync.sh [build-dir] [messages]   the whole
#        application's path instead (bench/app-sync: the model, the sync coordinator, the core and
#        the store as the application runs them, until every message is listed and searchable)
#
# Headline, a large folder walked in pages of 2,000 after its first 200 (TOVRIN_BENCH_APP=1,
# TOVRIN_BENCH_CORPUS=uniform, bench pair A, cores 11-12, nice 5): 100,000 listed and searchable
# after 89.0-91.2 s in the runs that waited on nothing [load 7-25] (main 106.2-109.7 s [2-20]),
# listed after 29.6-35.0 s (main 49.8-52.4 s); 20,000 14.1-17.6 s (main 15.1-17.7 s). 100,000
# against 20,000: 5.1-5.4x the time in the quietest pairs, 5.5x by those runs' medians, 7.0x by
# the medians of all (cores 11-12 shared at load 15-25); main 6.0x / 6.3x. CPU 5.2x (main 5.3x).
# Peak RSS at 100,000 164-175 MB (main 150-152 MB). Details: bench/app-sync/add_account_bench.cpp.
# Later, main at fbf4862, three pairs [load 3-19]: 4.4-5.3x (5.0x by the medians, 90.6 / 18.3 s),
# peak RSS 164-168 MB; four requests' bodies to a commit gained nothing beyond the spread (tried,
# not kept; figures in the same file).
#
# Main at ae9ce24 (the sync lists' newest rows, the first-frame gate), 23 pairs interleaved on bench
# pair A, mbsync skipped [load 2-24]: 100,000 listed and searchable after 49.4-112.4 s (median 64.3
# s; CPU 47.1-83.5 s, median 59.0 s), 20,000 after 9.2-19.0 s (median 11.0 s): 5.8x by the medians
# (CPU 5.4x), 4.0-7.2x pair by pair (5.6x the median pair, 11 of 23 within 5.5x). Peak RSS at
# 100,000 80-82 MB.
#
# The listing's growth (TOVRIN_BENCH_UNTIL_LISTED=1 lists and stops; the bench now prints what the
# process wrote): a write that fires a trigger keeps a statement journal, which went to a temporary
# file for the rest of its transaction once one outgrew 64 KB: until all listed the process wrote
# 131.5 MB at 20,000 and 1,584.3 MB at 100,000 (12x). Kept in memory (de10183): 65.3 / 355.2 MB
# (5.4x). The rest of the listing grows with the mail but for the server's walk of its index after
# each page (~1 s of ~20 s at 100,000); the bodies' part grows 5.9-6.0x in what it writes (the
# full-text index's merges). Six interleaved pairs each (bench pair A, mbsync skipped), all listed
# and searchable at 100,000 / 20,000 by the medians: main 85.0 / 15.9 s (5.3x) [load 18-31], after
# 91.9 / 15.2 s (6.0x) [28-44; its unchanged bodies' part 9 % slower too: the load]; the listing
# alone, three pairs each: main 31.2 / 5.7 s (5.5x), after 28.6 / 5.9 s (4.8x) [27-41]. Peak RSS
# at 100,000 79-86 MB.
# Details: bench/app-sync/add_account_bench.cpp.
#
# Headline, the sync's lists holding a folder's newest 1,000 rows instead of the whole folder
# (TOVRIN_BENCH_APP=1, TOVRIN_BENCH_CORPUS=uniform, mbsync skipped, bench pair A; both builds with
# the bench asking the store whether all is listed and every body stored): 100,000, two pairs,
# before -> after: peak RSS 138.8 / 138.1 MB -> 81.3 / 80.8 MB; listed and searchable 88.7 / 76.3 s
# -> 78.4 / 78.8 s, CPU 81.3 / 73.6 s -> 77.4 / 77.1 s, all listed 30.0 / 30.0 s -> 30.5 / 29.5 s,
# newest 200 after about 1 s in all [load 7-17]: the memory goal holds with room; time and CPU
# move within the spread between runs.
#
# Headline, each fetched body held once and copied less (TOVRIN_BENCH_APP=1, realistic mail,
# RelWithDebInfo, bench pair A, cores 11-12, nice 5; this process's CPU until all listed and
# searchable at 20,000): main 40.2-46.3 s in four runs, now 37.1-44.2 s in four [load 31-49],
# peak RSS 130-133 -> 123-125 MB. 100,000 small against 20,000 (TOVRIN_BENCH_CORPUS=uniform):
# 4.5-6.3x the time, 4.4-5.0x the CPU [load 34-47]; on a quieter machine 7.3x and 5.4x [load 3-10]
# (main 8.2x, 5.8x): not within 5.5x. Peak RSS 139-141 MB at 100,000. Details and where the time
# grows (much of it the server's): bench/app-sync/add_account_bench.cpp.
#
# Headline, rows listed from their headers and bodies after (253b086; TOVRIN_BENCH_APP=1,
# realistic mail, 20,000, RelWithDebInfo, the bench with its Dovecot and mbsync on cores 11-12,
# nice 5): newest 200 after 0.37-0.56 s in eleven runs [load 4-53] (main e34bf2e 0.89-1.16 s in
# four); every message listed after 8.3-11.9 s in five, 0.32-0.51x of mbsync FSync off (main
# 2.29x / 2.86x); every body stored and searchable 56.6-81.7 s, 0.63-1.24x of mbsync FSync on
# (main 0.70x / 0.94x); CPU 49.4-55.1 s (main 42.9 / 45.9 s), peak RSS 152-165 MB (main 123 /
# 130 MB). Details: bench/app-sync/add_account_bench.cpp.
#
# Headline, the newest 200 listed (TOVRIN_BENCH_APP=1 TOVRIN_BENCH_UNTIL_NEWEST=1, realistic mail,
# RelWithDebInfo, the bench and its Dovecot on cores 13-14, the seeded files flushed before the
# clock starts; the first run lists the newest page whole, its checkpoint left to later commits):
#   20,000: 0.93-1.04 s in four runs [load 12-41], main before 1.80-3.92 s in four [load 14-41];
#   2,000: 0.88 s [load 11], 2.23 s [load 10-26, a late start], main 2.16 / 2.19 s [load 11-12];
#   100,000 small: 1.54 s [load 37-39], main 2.91 s [load 38]. Details and the whole runs:
#   bench/app-sync/add_account_bench.cpp.
#
# Headline, realistic mail, 20,000 (TOVRIN_BENCH_APP=1, RelWithDebInfo, the bench with its Dovecot
# and mbsync on cores 11-12, nice 5), bodies fetched while the batch before is stored and the
# commits' checkpoints made beside the writer (main at 5a0c988):
#   [load 12-22]: 147.1 s until all listed and searchable, 56.6 s CPU, 129.1 MB, newest 200 after
#            1.50 s; mbsync FSync off 30.2 s (4.87x), on 91.3 s (1.61x). [load 1.4-10]: 58.6 s,
#            49.5 s CPU, 135.8 MB, newest 200 after 0.92 s; mbsync 18.1 s (3.23x), 95.7 s (0.61x).
#            Where the time went
#            before: bench/app-sync/add_account_bench.cpp.
# Headline, realistic mail (bench/corpus, 1.40 GB for 20,000; TOVRIN_BENCH_APP=1, RelWithDebInfo),
# the whole list in every answer against only the changed rows, side by side, each pinned to 2
# cores of its own (taskset, nice 5) with its Dovecot and mbsync, trains on the other cores:
#   20,000 [load 18-24]: 261.8 s wall until all listed and searchable, 224.5 s CPU, 145 MB, against
#            126.8 s, 98.9 s CPU, 125 MB; newest 200 after 3.7-3.8 s in both; mbsync FSync off
#            14.4-27.2 s, FSync on 143.8-166.9 s. Details: bench/app-sync/add_account_bench.cpp.
#   2,000 [load 15-18]: 19.1 s, 14.2 s CPU against 13.4 s, 9.9 s CPU; mbsync 3.1-3.4 s.
#
# Headline, one build, every figure in the same half hour: the whole application
# (TOVRIN_BENCH_APP=1, RelWithDebInfo), the bench and its Dovecot and mbsync on 2 cores of their
# own, test trains on the other 6, 2,000 then 20,000:
#   20,000 [load 6-8]: 94.7 s wall until all 20,000 are listed and searchable, 91.3 s of its own
#            CPU, newest 200 listed after 0.89 s, peak RSS 138.8 MB (file pages 50.1 MB); mbsync
#            3.39 s in the same run (27.9x).
#   2,000 [load 6]: 2.28 s, 1.81 s CPU, newest 200 after 0.45 s, 69.2 MB; mbsync 0.28 s (8.1x).
#   Again a quarter of an hour later, on the build with the stored bodies read one store read per
#   background run [load 13-15]: 20,000 95.7 s wall, 85.8 s CPU, newest 200 after 0.72 s, 140.7
#   MB; mbsync 3.05 s (31.4x). 2,000: 2.95 s, 2.31 s CPU, newest 200 after 0.68 s, 70.0 MB;
#   mbsync 0.38 s (7.9x).
#   Same build, store and index benches on the same 2 cores (bench/store/run_index_compare.sh,
#   store_bench.cpp) [load 8-10]: indexing 5,000 messages 9.5 s CPU in batches of 200 and 13.0 s
#   in the sync's batches of 24 against notmuch new's 126.8 s (13.4x / 9.7x), 103 / 92 MB against
#   1,015 MB (0.10x / 0.09x); the common word's 4,800 results 90.9 against 455.0 ms less start-up
#   (0.20x); first 50 of it 2.05 ms right after its all-results call (1.2-1.5 ms alone); 100,000
#   messages: counts 0.017 ms, first page of 200 2.10 ms, search first 50 4.13 ms (p95 4.30 ms).
#
# Headline, 20,000 messages, the whole application (TOVRIN_BENCH_APP=1, RelWithDebInfo, 8 cores
# shared, 2,000 then 20,000 in one run):
#   load 15: 119.3 s wall until all 20,000 are listed and searchable, 90.1 s of its own CPU, newest
#            200 listed after 1.20 s, peak RSS 187 MB (94.5 MB of it file pages: the store's
#            mapping and the libraries); mbsync 5.60 s in the same run (21x). 2,000 messages just
#            before: 3.02 s, 2.00 s CPU, 72 MB, newest 200 after 0.74 s; mbsync 0.44 s (6.8x).
#   load 8-9, a second run: 108.7 s wall, 85.2 s CPU, newest 200 after 1.03 s, 201 MB; mbsync
#            3.62 s (30x). 2,000 just before: 3.24 s, 2.42 s CPU, 72 MB; mbsync 0.59 s (5.5x).
#   load 13-15, under perf: 157.2 s wall, 83.4 s CPU, 185 MB; mbsync 3.86 s (41x).
#   Where it goes: bench/app-sync/add_account_bench.cpp's header (profile, peak memory).
#
# Headline, 20,000 messages, the work items as the application runs them (RelWithDebInfo, the
# bench on 6 of 8 shared cores, other builds and test trains running beside it):
#   load 11-13: 90.1 s wall, 71.7 s of its own CPU (21.8 s reading the 835 answers back), first
#               200 listed after 0.82 s, peak RSS 132 MB; mbsync 3.60 s in the same run (25x).
#               Without the list (below), load 9-12: 25.7 s wall, 15.6 s CPU, first 200 after
#               0.98 s, 134 MB; mbsync 3.35 s (7.7x). The list in every answer: 64 of the 90 s
#               wall, 56 of the 72 s CPU.
#   2,000 messages, load 8-9, three pairs: 2.80 / 2.56 / 3.33 s wall, 1.78 / 1.71 / 2.29 s CPU,
#               46 MB; mbsync 0.47 / 0.38 / 0.48 s (5.9x / 6.7x / 7.0x). Without the list 2.58 /
#               2.33 / 2.09 s, 1.63 / 1.39 / 1.18 s CPU; mbsync 0.43 / 0.37 / 0.41 s (6.0x / 6.3x /
#               5.1x): at 2,000 the list is 0.2-0.5 s, and the rest (84 work items' sync calls,
#               batch FETCHes and 24-body writes) holds the ratio.
#   20,000 on the busier machine earlier in the session:
#   load 23-30: 454.8 s wall, 104.0 s of its own CPU (32.3 s reading the 835 answers back), first
#               200 listed after 2.38 s, peak RSS 132 MB; mbsync 10.48 s in the same run (43x).
#   load 10-17, under perf (49 Hz, dwarf): 314.1 s wall, 95.8 s CPU (30.0 s reading answers back),
#               first 200 after 1.02 s, 131 MB; mbsync 6.95 s (45x).
#   Where the CPU goes (perf, share of the process's samples): the answer's whole display list
#     written 48.7 % (its SQLite step 25 %) and read back 30.3 %: 79 % in all. Everything else
#     in the work items 14.6 %: the hydrated bodies' store writes 7.5 % (full-text rows 2.9 %,
#     commits 2.1 %), the batch FETCH and its parse 3.4 %, the listing's upsert 1.4 %, the sync
#     call 0.9 %, reconcile marks 0.3 %. Top entries: sqlite3VdbeExec 6.0 %, the answer reader's
#     string parse 5.9 %, memcmp 4.9 %, memcpy 3.8 %, B-tree seeks ~7 %, Writer::string 2.7 %,
#     sqlite3_column_value 2.5 %, page faults 4.9 %.
#   Without the list (TOVRIN_BENCH_HYDRATION_LIMIT=24: the same 834 work items, provider, policy,
#     pipeline, token, no answer), load 19-24: 45.7 s wall, 16.0 s CPU, first 200 after 1.36 s,
#     134 MB; mbsync 6.62 s (6.9x). With 200 bodies a run (101 work items), load 15-16: 46.6 s
#     wall, 13.7 s CPU, 104 MB; mbsync 7.85 s (5.9x). Under perf (199 Hz, dwarf), load 14-17:
#     28.6 s wall, 16.1 s CPU, mbsync 3.66 s (7.8x). Its work items' samples: the hydrated
#     bodies' store writes 47 % (full-text rows 17 %, commits with the full-text flush and the
#     WAL 15 %), the batch FETCH 20 % (MIME parse 13 %), the listing's upsert 7 %, the sync call
#     6 %, the pending read 2 %; malloc and free ~10 % across them.
#   So of the 104 s CPU the whole list in each of the 834 answers (both fixed: the list by the
#     answer's own definition, 834 by the 24-body limit) is 88 s (85 %) and 409 of the 455 s wall;
#     the rest, 16 s CPU, is the run without it: 45.7 s = 6.9x mbsync here, most of it waiting for
#     a core on this loaded machine and for the server (29 s; the 834 sync calls 6.7 s wall of
#     which 1.2 s our CPU, the 834 batch FETCHes 7.3 s of which 3.4 s ours).
#   The C interface now hands an answer over without copying it (7.5 GB over the 835 answers; a
#     copy into a fresh block measured 1.1-1.3 s CPU on each side of the interface).
#   2,000 messages, load 12-15, two runs: 11.02 / 6.04 s wall, 2.59 / 2.10 s CPU (0.40 / 0.29 s
#     reading answers), 45 MB, first 200 after 1.86 / 1.07 s; mbsync 1.41 / 0.63 s (7.8x / 9.6x).
#     Without the list: 3.53 / 5.47 s wall, 1.37 / 1.56 s CPU, 53 MB; mbsync 0.97 / 1.05 s (3.6x /
#     5.2x).
#   Full-text rows of the listing's stubs are written at listing and replaced at hydration: the
#     store's search must find a stub by subject, sender and recipients from the listing on, and
#     FTS5 replaces a row only by deleting and inserting it. What the stubs cost, measured on the
#     same SQLite (3.40) with the bench's messages, stubs written in one transaction and then
#     replaced 24 a transaction, CPU [load 20-28]: 2,000 0.51-0.55 s against 0.31-0.35 s with no
#     stub rows; 20,000 8.3 s against 4.1 s (the deletes leave tombstones that every merge of the
#     common words' long lists carries). So the stubs about double the full-text work; in the
#     sync above all full-text writing is 2.9 % of the samples plus part of the commits' 2.1 %,
#     so the stubs hold about 2-2.5 s of the 96 s CPU at 20,000.
# Earlier, the application's path:
#   load 4-10: 103.4 s wall, 95.4 s of its own CPU (25.8 s reading the 835 answers back), first
#               200 listed after 0.65 s, peak RSS 132 MB; mbsync 2.33 s (44x). Work items 67.5 s
#               CPU, of which the store 64.2 s; the answer's list written warm after the sync
#               2.62 us a row (21.6 s for the 8,356,664 rows of all answers).
#   Profile of the work items (perf --call-graph dwarf, load 22): writing the answer's whole
#     display list is 83 % of their samples. Within it: appending the text into the answer's
#     fresh buffer 44 % (its page faults 10 %), SQLite's step 31 % (per row a walk of the folder
#     index, a seek into the index row, a seek by key into the list copy and into its row), the
#     rest reading the values and the memo lookups. The other 17 %: the 24 hydrated bodies
#     written with their full text 8.5 %, commits and checkpoints 3.3 %, the batch FETCH 3.6 %,
#     the sync call 2 %. So the "store, everything else" of the earlier headline is the list
#     itself: it costs more inside the sync than measured warm after it.
#   Tried and not kept (8,000 messages, load 6-8, store CPU of two runs each): the answer's
#     buffer reserved in 8 MB steps so that the allocator hands the last one back 6.9 / 7.2 s
#     against 7.1 / 7.7 s (noise); each connection's page cache kept between work items 10.1 /
#     11.2 s and 144 MB (worse).
#   The store's mapping, one run each at 20,000 (load 16-24): the sync's connections mapping
#     1 GB 118.7 s CPU, 277 MB; 64 MB 106.8 s, 131 MB; none 149.3 s, 82 MB. At 2,000, two runs
#     each: 1 GB 1.57 / 1.75 s, 45 MB; 64 MB 1.68 / 1.57 s, 46 MB; none 1.39 / 2.01 s, 27 MB.
#     Every connection now maps 64 MB (searches: bench/store/run_index_compare.sh).
#   load 11-15: 167.1 s wall, 124.6 s of its own CPU (36.9 s reading the 835 answers back), first
#               200 listed after 1.04 s, peak RSS 130 MB; mbsync 3.35 s (50x). Load 3-16, before
#               the step timers: 150.4 s wall, 119.7 s CPU, 1.29 s, 131 MB; mbsync 4.11 s (37x).
#   Where it goes (load 17-18, 184.3 s wall, 136.8 s CPU; wall / own CPU of each step):
#     work items 135.8 / 95.6 s: provider builds 0.00; 834 sync calls (pooled connection, NOOP
#     0.5 ms, UID SEARCH, envelopes) 7.5 / 1.4 s; the completeness probe runs once (the first,
#     full listing) 0.1 s; 834 batch body FETCHes 6.5 / 2.7 s; the store 121.7 / 91.4 s, of which
#     the answer's whole display list written 50.6 s (8,356,664 rows over the 835 answers at
#     6.1 us a row, measured after the sync) and the stubs, bodies, full text and per-run reads
#     the other ~40 s. Reading the answers back 45.5 / 38.8 s. The answer's list written and read
#     back (89 s CPU, 65 %) is a whole-folder list on every work item, and the 24-body limit sets
#     the 834 items: with no other cost at all that alone is 25x mbsync. The rest of the wall
#     time is the loaded machine (work items waited 40 s beyond their CPU).
#   2,000 messages, load 14: 3.18 s wall, 1.98 s CPU (answers written 0.50 s, read 0.26 s; the
#     24-body writes with their full text most of the rest), 45 MB, first 200 after 0.82 s;
#     mbsync 0.50 s (6.3x). The whole application (bench/app-sync, same load): 12.9 s, 14.4x.
# Earlier headlines, with the Maildir seeded under delivery-style file names (the earlier names
# made Dovecot's file-name hash collide, so every SELECT and FETCH cost it 0.3-1.7 s and the
# figures measured the server):
#   load 19-25, NOOP instead of SELECT, matches read once, sync connections mapping 64 MB of the
#               file: 452 s wall, 123.2 s of its own CPU of which 37.9 s reading the 834 answers
#               back (the process got 26 % of a core: the rest of the wall time waits on the
#               server's answers and the disk), peak RSS 131 MB, first 200 listed after 1.47 s;
#               mbsync 8.58 s (53x). Same load, 2,000 messages: 2.30-2.35 s CPU (0.36 s reading
#               answers), 8.7-10.6 s wall, mbsync 1.58-2.05 s (4.3-6.7x), 45 MB, first 200 after
#               1.1-1.6 s. Memory side by side at load 35-43 (20,000): the file mapped 64 MB wide
#               131 MB and 163 s CPU, not mapped 82 MB and 188 s, mapped whole 276 MB (below).
#   load 28-31, still a SELECT per work item: 408.5 s wall, 198.7 s of its own CPU of which 71 s
#               reading the 834 answers back (the process got 44 % of a core), peak RSS 276 MB
#               (28-48 MB of it private, the rest the store file mapped), first 200 listed after
#               3.76 s; mbsync 4.07 s (100x). The answer's whole display list, written and read
#               back by all 834 work items, is most of our CPU. A sync now sends NOOP instead of
#               SELECT on a pooled connection that still has the folder selected (SELECT 25-40 ms
#               of the server's time at 20,000, NOOP under 1 ms).
#   2,000 messages, load 41: 2.57 s CPU (0.39 s reading answers), 7.14 s wall, mbsync 1.37 s
#               (5.2x), 45 MB, first 200 after 1.30 s.
# Before the seeding was fixed (same build otherwise):
#   load 19-29, with counts kept by the store and answers read back in place: 1,640 s wall
#               (under perf at 99 Hz), 189 s of its own CPU of which 66 s reading the 834 answers
#               back, peak RSS 289 MB, first 200 listed after 18.1 s; mbsync 7.24 s (226x).
#               Kernel 19 % (page faults on this VM), SQLite 13 %.
#   2,000 messages, same build, load 20-23: 2.06-2.36 s CPU (0.27-0.35 s reading answers),
#               5.7-6.7 s wall, mbsync 0.66-0.97 s (7-10x), 46 MB, first 200 after 1.1-1.3 s;
#               before, same load: 3.97-4.05 s CPU, 8.8-9.3 s wall (10-14x).
# Earlier builds:
#   load 8-15:  1,348 s wall, 227 s of its own CPU, peak RSS 265 MB, first 200 listed after 14.3 s;
#               mbsync 5.26 s in the same run (256x).
#   load 21-24, with the store connection kept, the answer written in place and one full-text
#   flush per batch: 2,331 s wall, 326 s CPU, 308 MB (page cache since given back when idle),
#   first 200 after 11.4 s; mbsync 9.03 s (258x). Same ratio: the rest is the answer's whole
#   display list, written and read back by every work item (about 834 of them, 24 bodies each).
# Side by side at 3,000 messages, same load: 30 s wall, 10.8 s CPU, 61 MB, against 30 s, 10.4 s,
# 54 MB before; writes to the store file 34,067 against 110,163 at 2,000 messages.
#
# Use a Release build and note the machine's load (uptime) beside each figure:
#   cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVRIN_BENCH=ON
#   uptime; bench/sync/run_initial_sync.sh build-rel 2000
#   uptime; bench/sync/run_initial_sync.sh build-rel 20000
# The line "this process's CPU" is the sync's own CPU time, steadier than wall time on a busy machine.
# What-if runs (not what the application does):
#   TOVRIN_BENCH_KEEP_PROVIDER=1    one provider object, and so one IMAP login, for every work item
#   TOVRIN_BENCH_HYDRATION_LIMIT=n  the work item's own steps (provider, reconcile policy, fetch
#                                   pipeline, token) with n bodies per run, without its JSON answer;
#                                   n = 24 shows what the whole list in every answer costs
#   TOVRIN_BENCH_ONE_PASS=1         also times every body in one UID FETCH on one connection (bytes only)
#   TOVRIN_BENCH_FIRST_PAGE=1       stops once 200 are listed, printing each run's wall and CPU time
#     At 20,000 (load 27): 0.2-0.3 s a run, 35-50 ms of it our CPU; first 200 after 2.8 s
#     (1.5-1.7 s a run and 15-17 s with the old seeding names, all of it Dovecot hashing them).
# Instruction counts of the sync alone: perf stat --no-inherit -e instructions:u <bench binary> 2000
# Plans per second for 10 accounts x 500 folders: <build>/bench/sync/tovrin_sync_bench
set -e
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
if [ -n "${TOVRIN_BENCH_APP:-}" ]; then
  cmake --build "$build" --target tovrin_app_sync_add_account_bench
  exec "$build/bench/app-sync/tovrin_app_sync_add_account_bench" "${2:-20000}"
fi
cmake --build "$build" --target tovrin_initial_sync_bench
exec "$build/bench/sync/tovrin_initial_sync_bench" "${2:-20000}"
