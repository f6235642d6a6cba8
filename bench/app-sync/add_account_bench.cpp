// Adding an IMAP account of many messages through the application's own driver (the model, the
// sync coordinator, the real core and store) until every message is listed (from its header),
// then until every body is stored and searchable,
// beside mbsync pulling the same mailbox in the same run. Also: the time until the newest 200
// are listed, the GUI thread's worst stall, the peak RSS of this process and what it wrote (bytes
// handed to write calls and their number, /proc/self/io).
// Usage: tovrin_app_sync_add_account_bench [messages]   (default 20000; use a Release build)
//        TOVRIN_BENCH_SKIP_MBSYNC=1 leaves out the mbsync runs after the application's figures.
//        TOVRIN_BENCH_UNTIL_NEWEST=1 stops once the newest 200 are listed (any size, in a minute).
//        TOVRIN_BENCH_UNTIL_LISTED=1 stops once every message is listed (the listing alone, say
//        to profile it).
// "first 200" is when the list first holds 200 rows, "newest 200" when it holds the 200 newest
// by arrival (the seeding order); "all listed" when the store's folder count reaches the mailbox's
// and "every body stored" when no row of it waits for its body any longer (the coordinator's list
// holds the newest 1,000 rows only); the line after it gives the list's growth until then and the
// first work items' start and end, and the announcements line counts what the "Mail sync" panel's
// rows model (rows inserted, removed, changed) and the title-bar line told the window.
// Fewer passes over each body (RelWithDebInfo; the bench, its Dovecot and mbsync on 2 cores of
// their own, taskset -c 2,3, nice 5; other engineers' benches, builds and test trains on the rest):
// header fields parsed from the header block only, IMAP literals read straight into place, the
// source bound to its row without SQLite's copy, lines already CRLF copied whole, no completeness
// probe after a first listing whose newest page brought newer mail, no store probe between body
// rounds the core reported more waiting after.
//   Before [load 21-30]: 20,000 newest 200 after 2.06 s (first run 0.25-0.79 s), all listed and
//           searchable 104.5 s, 64.8 s CPU, 130.8 MB; mbsync FSync off 24.2 s, on 156.0 s.
//           2,000 [load 13-17]: newest 200 after 1.71 s, 9.7 s, 7.05 s CPU, 86.0 MB; mbsync 1.9 s.
//   After [load 28-31]: 20,000 newest 200 after 3.45 s (first run 0.26-0.83 s), 220.6 s, 83.5 s
//           CPU, 107.6 MB; mbsync FSync off 60.5 s (2.5x its time above: the machine's load), on
//           180.2 s. 2,000 [load 19-23]: newest 200 after 1.99 / 1.62 s, 6.50 / 5.28 s CPU;
//           [load 28-31]: 5.13 / 2.38 s, 9.99 / 5.73 s CPU.
//   Old and new core side by side, the same bench binary (LD_LIBRARY_PATH), cores swapped between
//   the pairs [load 25-32]: 2,000 CPU 9.00 / 9.86 s old against 9.79 / 7.90 s new. At this load
//   the CPU time of one build moves by 20-40 % from run to run, more than the change: no gain is
//   shown by these figures, and none is claimed beyond the passes removed.
//   A first sync's steps at 2,000 [load 28-30, printed by hand-made timers, not kept]: the first
//   run 0.93-1.4 s: its two listings 190-820 ms (Dovecot opening the mailbox the bench has just
//   filled), 400 stubs written 150-210 ms, its 24 bodies 380-930 ms; each later round: listing
//   16-64 ms, 200 stubs 15-115 ms, waiting for the batch FETCH 5-157 ms, parsing 2-60 ms,
//   writing the 24 bodies 20-118 ms. The newest 200 take the first run and 8 rounds of 24 (the
//   most a run hydrates): about 2 s at load 20, 2.4-3.5 s at load 30.
// Newest page listed by the first run, panel announcing at most every 250 ms (RelWithDebInfo, the
// bench, its Dovecot and mbsync on 2 cores of their own, taskset -c 6,7, nice 5; another
// engineer's 20,000 bench and test trains on the other cores, load 28-31):
//   20,000: newest 200 listed after 3.63 s (before: with the rest of the walk, about when all were
//           listed, 100+ s; the first 200 rows then were the oldest), all listed and searchable
//           137.9 s, 95.7 s CPU, 133.6 MB; panel 712 announcements in 138 s, title bar 5; mbsync
//           FSync off 28.5 s (4.8x), FSync on 158.4 s (0.87x); store 1,933 MB for 1,403 MB.
//   2,000:  newest 200 after 2.95 / 3.10 s: the folder list 0.08-0.27 s, the first run (two
//           listings of 200, 24 bodies) 0.28-1.37 s, then one hydration round of 24 bodies every
//           0.1-0.45 s; all listed and searchable 14.6 / 15.2 s, 10.7 s CPU, 96.7 MB; panel 69-70
//           announcements, title bar 5; mbsync 3.78 s, FSync on 18.8 s.
//   20,000 again, same build [load 30-32]: newest 200 after 4.05 s (first run 0.37-1.19 s), 139.2 s,
//           100.0 s CPU, 134.5 MB, panel 717 announcements, title bar 5; mbsync 37.5 / 124.1 s.
//   With the IMAP answers no longer copied whole on return [load 32-42]: newest 200 after 2.99 s
//           (first run 0.27-0.79 s), 163.0 s, 104.9 s CPU, 127.8 MB; mbsync 32.0 / 141.8 s. The CPU
//           time moves by 10 % from run to run at this load, more than the change.
//   4,000 [load 29-32, under perf]: newest 200 after 1.69 s, 17.9 s, 13.0 s CPU, 124.8 MB; mbsync
//           8.5 / 28.1 s. Where it goes (perf, dwarf call graphs, 149 Hz): memmove 18 %, nearly all
//           of it in the hydration rounds (the batch FETCH's answer read 5.6 % and copied whole on
//           return 3.8 %, the fetched source into the message record 3.3 %, the store's row
//           writes 4.3 %); the kernel 31 % (14 % of it the hypervisor's interrupt enabling on
//           this VM: page faults, socket and file I/O); the base64 check of MIME parts 5.2 %
//           (one comparison chain a byte; a table since); SQLite 7-12 %. The same profile after
//           those changes [load 40] put memmove at 30 %: at this load memory bandwidth is shared
//           with the other builds and the shares are not comparable between runs.
// Realistic mail (bench/corpus: 1.40 GB for 20,000), before and after the work answers carried
// only their changed rows; both builds run side by side, each with its own Dovecot and mbsync
// pinned to 2 cores of its own (taskset -c 4,5 / 6,7, nice 5), test trains on the rest of the 8
// shared cores; wall until all listed and searchable / this process's CPU / peak RSS:
//   20,000 [load 18-24]: whole list in every answer 261.8 s / 224.5 s / 145.2 MB, newest 200 after
//           3.76 s; mbsync FSync off 27.2 s (9.6x), FSync on 166.9 s (1.57x). Changed rows only
//           126.8 s / 98.9 s / 124.8 MB, newest 200 after 3.71 s; mbsync FSync off 14.4 s (8.8x),
//           FSync on 143.8 s (0.88x). Store on disk 1,931 MB for 1,403 MB of mail (1.38x) in both.
//   2,000 [load 15-18]: whole list 19.1 s / 14.2 s / 94.0 MB, newest 200 after 3.40 s; mbsync 3.4 s
//           (5.7x), FSync on 22.1 s. Changed rows only 13.4 s / 9.9 s / 82.9 MB, newest 200 after
//           2.80 s; mbsync 3.1 s (4.3x), FSync on 11.3 s. Store 211 MB for 147 MB (1.43x).
//   What the store keeps twice: each message's whole source (rawRFC822) beside its decoded
//   bodies (bodyPlain, bodyHtml), and the full-text table's own copy of subject, addresses and
//   body text (an FTS5 table with its content stored).
// The store once the full-text table reads its text from the message rows (no copy of its own)
// and the write-ahead log is cut back at checkpoints, realistic mail, the bench on 2 cores of its
// own (taskset, nice 5), test trains and builds on the other 6:
//   20,000 [load 28-33]: 1,708 MB for 1,403 MB of mail (1.22x, was 1.38x); 280.0 s until all
//           listed and searchable, 104.4 s CPU, peak RSS 112.7 MB, newest 200 after 7.92 s;
//           mbsync FSync off 50.2 s, on 222.8 s (the machine at its busiest).
//   2,000 [load 31-37]: 188.6 MB for 147.4 MB (1.28x, was 1.43x); 15.7 s, 10.5 s CPU, 81.8 MB.
//   Small mail (TOVRIN_BENCH_CORPUS=uniform), with a run's rows looked up by key instead of by
//   walking the folder: 20,000 [load 30-32]: 115.6 s until all listed and searchable, 56.0 s
//   CPU, peak RSS 100.5 MB, newest 200 after 2.56 s. 100,000 [load 30-44]: 963.1 s (8.3x the
//   20,000), 579.1 s CPU (10.3x), peak RSS 214.8 MB (allocator in use 139.9 MB), newest 200 after
//   4.99 s; mbsync FSync off 22.9 s, on 621.4 s. Still superlinear outside the store's lookups
//   (not profiled at this size); store 778.9 MB for 233.7 MB of small mail (3.33x, as at 20,000).
//   What is still kept twice, by table and column at 2,000 (dbstat): the message rows 170.6 MB,
//   of which the sources 147.4 MB and their decoded bodies 20.2 MB (plain 8.1, HTML 12.1: 13.7 %
//   of the mail); the full-text index 5.3 MB (3.6 %); the list copy 1.8 MB. Dropping the decoded
//   bodies means decoding them from the source on every read and for the index, and the decoder
//   sits above the store.
// With the bodies of sources up to 256 KB read from the source (the store keeps them only when
// the source does not give them back) and the index taking the HTML's text, not its markup,
// 2,000 realistic, cores 2-7 shared with builds and trains [load 16-19]: 162.0 MB for 147.4 MB
// (1.10x, was 1.28x) in two runs: message rows 150.6 MB, full-text index 4.0 MB, list copy
// 1.9 MB, free pages 0.3 MB, and the write-ahead log's 4.0 MB kept beside the file (1.07x
// without it; it does not grow with the mail). 9.1 s until all listed and searchable, 5.95-6.59 s
// CPU, peak RSS 82-83 MB, newest 200 after 1.67-2.54 s; mbsync 2.30 s FSync off, 13.28 s on.
// Small mail (TOVRIN_BENCH_CORPUS=uniform), the bench on 2 cores of its own (taskset, nice 5),
// other engineers' benches, builds and test trains on the other 6 (load 27-37); wall until all
// listed and searchable / this process's CPU / peak RSS:
//   Before (profiled at 10,000 and 40,000, perf 49 Hz): 10,000 29.0 s / 26.6 s / 100 MB; 40,000
//           169.1 s / 160.3 s / 129 MB (6.0x the CPU for 4x the mail). At both sizes a third of
//           the CPU went to page faults and cross-CPU flushes around SQLite: each temporary table
//           a statement made (four per message written, the full-text view's address walks)
//           started its page cache with an ~80 KB block, touched every page of it and gave it
//           back; what grew faster than the mail was the list's merge and diff of the whole
//           folder on every step (1 % of the CPU at 10,000, 10 % at 40,000) and the IMAP
//           listing's search of every UID above the position (1.5 % at 40,000).
//   With the step's rows applied to the list at once (in place or new rows inserted):
//           10,000 49.7 s / 26.5 s / 88 MB (load 46-58 then); 40,000 189.7 s / 129.9 s / 128 MB.
//   And SQLite's page caches without the first bulk block: 10,000 14.3 s / 9.9 s / 76 MB;
//           20,000 26.5 s / 17.7 s / 155 MB; 40,000 46.2 s / 32.1 s / 137 MB; 100,000 173.0 s /
//           102.6 s / 202.1 MB (allocator in use 136.1 MB: the list's 100,000 rows, about 1.4
//           KB each), newest 200 after 2.82 s. 100,000 against 20,000: 6.5x the time, 5.8x the
//           CPU (before: 8.3x and 10.3x). SQLite's own heap stays under 12 MB throughout.
//   Tried, not kept: two heaps for all threads (MALLOC_ARENA_MAX=2): 20,000 25.3 s / 16.3 s /
//           140.4 MB; 40,000 54.8 s / 36.1 s / 116.0 MB (free in the heaps 1.0 against 21.5 MB
//           at the peak); 100,000 201.2 s / 126.5 s / 193.2 MB: under 200 MB, but 23 % more CPU
//           than the run above, which one run each at this load cannot tell from noise.
//   Trying a higher trim threshold instead (MALLOC_TRIM_THRESHOLD_, 10,000): 1 MB or 4 MB cut
//   the CPU to 10.1-10.3 s as well but kept 40 MB more free (130-135 MB); 256 KB 23.1 s.
// The IMAP listing searching a window of UIDs above its position (with the highest UID in use)
// instead of every UID after it, then stored lists read a record at a time with no JSON tree of
// the whole list, then the unified inbox's rebuild sharing the folder list's rows; the bench on
// cores 2-7 with builds and test trains (nice 5), one run each, load at start and end:
//   Window only: 10,000 [load 22] 11.9 s / 8.2 s / 76.0 MB; 20,000 [16-18] 22.9 s / 17.7 s /
//           171.3 MB (a rebuild of 14,016 rows during the sync: 64 MB free in the heaps at the
//           peak); 100,000 [16-31] 119.3 s / 80.2 s / 220.5 MB (a rebuild of 4,776 rows; allocator
//           in use 139.8 MB, free 28.1 MB). 100,000 against 20,000: 5.2x the time, 4.5x the CPU
//           (before: 6.5x and 5.8x).
//   And lists read a record at a time: 20,000 [18-19] 27.0 s / 18.3 s / 108.8 MB; 40,000 [19-26]
//           49.2 s / 29.2 s / 127.3 MB; 100,000 [18-21] 128.8 s / 77.3 s / 206.6 MB (in use 138.6,
//           free 12.9, file pages 50.9 MB). 100,000 against 20,000: 4.8x the time, 4.2x the CPU.
//   And the rebuild sharing rows (main with the store keeping no second copy of the bodies):
//           100,000 [22] 137.5 s / 91.0 s / 199.9 MB (in use 133.9, free 11.5, file pages 50.9 MB),
//           newest 200 after 3.62 s; 20,000 just after [16-20] 24.8 s / 17.7 s / 110.0 MB: 5.5x the
//           time and 5.2x the CPU, the 100,000 at the higher load. Again on main with all three,
//           side by side [load 4-14]: 100,000 130.1 s / 83.5 s / 207.7 MB (in use 133.9, free
//           18.8 MB), newest 200 after 1.62 s, mbsync 12.3 / 77.8 s; 20,000 22.8 s / 16.3 s /
//           120.5 MB, mbsync 2.5 / 79.8 s: 5.7x the time, 5.1x the CPU. Another 100,000 [16-22]:
//           142.5 s / 91.7 s / 204.0 MB. So the peak sits at 200-208 MB, the free memory in the
//           heaps moving it, and the ratio at 4.8-5.7x with the load: neither goal is met for sure.
//   Each row of the list is ~1.3 KB as allocated: the message record 832 bytes (800 and its shared
//   count), its snippet 160, first recipient 112, folder id 64, subject, sender and Message-ID
//   ~110 (small mail, 100,000 rows).
//   Tried, not kept: two heaps (MALLOC_ARENA_MAX=2) beside the run above at 40,000: 53.5 s /
//           30.7 s / 126.8 MB, no less memory; malloc_trim after each work item (at most once a
//           second) at 100,000 [26]: 205.2 MB against 206.6 MB, 155.6 s / 103.9 s.
//   One heap for every thread (MALLOC_ARENA_MAX=1), 20,000 realistic, cores 13,14, mbsync left
//           out, one pair [load 4.7-3.2]: main 44.15 s / 43.3 s / 92.7 MB, one heap 42.25 s /
//           45.2 s / 81.5 MB (free in the heaps at the peak 21.0 and 20.0 MB); not kept, for the
//           window's CPU (bench/window).
// A 15-core machine, the bench, its Dovecot and mbsync on cores 13-14 of their own (taskset -c
// 13,14, nice 5; RelWithDebInfo -O2 -g1), builds, test trains and another engineer's bench on the
// rest; realistic mail; newest 200 / all listed and searchable / this process's CPU / peak RSS:
//   Main at 63bd550 [load 28-37]: 20,000 2.65 s / 99.2 s / 67.3 s / 116.7 MB; mbsync FSync off
//           16.2 s (6.1x), on 53.3 s (1.86x); store 1,504.0 MB for 1,403.1 MB of mail (1.07x:
//           messages 1,435.5, full-text index 37.8, list copy 18.8, folder index and the other
//           indexes 10.4 MB, the write-ahead log 4.0 MB). Kept twice: the list copy of the message
//           columns (1.3 % of the mail) and an index of the message key beside the primary key's
//           own (1.2 MB, the same columns); both left, at 1.07x. 2,000 [load 20]: 2.37 s / 13.1 s
//           / 7.51 s / 84.9 MB; mbsync 2.57 / 8.61 s; store 162.0 MB for 147.4 MB (1.10x, 4 MB of
//           it the log).
//   Then, one at a time, each against the one before at 4,000 (CPU s, side by side, the same
//   bench binary with each core library, LD_LIBRARY_PATH): a batch's full-text rows written as
//   values, not INSERT ... SELECT (whose statement journal's savepoint made the index write a
//   segment for every message) 15.38 / 15.07 -> 13.80 / 12.51 [load 26-31]; attachment sizes
//   counted by the base64 check instead of decoding 15.91 / 12.96 -> 13.05 / 10.91 [29-35]; TLS
//   read-ahead and SIGPIPE blocked once per literal 11.73 -> 11.76 [34-36] (at 2,000: 162k reads
//   instead of 234k, 9k signal-mask calls instead of 81k, mbsync's in the count); no second decode
//   of IMAP sources in the store 9.60 / 10.77 -> 9.22 / 11.25 [37-41] (writing a message 14.7 % ->
//   6.5 % of the sync worker's samples); the base64 check sixteen bytes at a time 6.51 / 14.25 ->
//   7.96 / 12.80 [41-48] (the check 7.2 % -> 1.5 % of the worker's samples). At this load whole
//   runs of one build moved by up to 2x in CPU and 5x in wall time (mbsync too): the profile
//   shares, not the run times, show the last three changes.
//   Main and all five, one after the other at 20,000: main [load 42-52] 1.99 s / 104.2 s / 63.1 s
//           / 117.0 MB, mbsync 43.6 / 108.4 s; all five [load 22-46] 2.45 s / 96.5 s / 54.6 s /
//           115.8 MB, mbsync 18.8 s (5.1x), FSync on 42.1 s (2.29x); store 1,506.7 MB (1.07x). With
//           the first four only [load 36-48]: 2.01 s / 92.0 s / 53.6 s; mbsync 18.6 / 38.5 s.
//           Another pair just after: all five [load 35-39] 3.73 s / 101.1 s / 53.0 s, mbsync 21.1
//           / 227.2 s; main [load 39-46] 2.13 s / 94.0 s / 55.5 s, mbsync 16.0 / 42.5 s. So main
//           took 55.5-67.3 s of CPU in three runs and all five 53.0-54.6 s in three (53.6-55.6 s
//           with the first three or four): under 60 s each time, against once in three for main;
//           the ranges touch at this load.
//           2,000, two each, alternating [load 22-32]: main 1.44 / 1.82 s, 8.5 / 12.0 s, 5.15 /
//           7.17 s CPU; all five 1.46 / 3.63 s, 7.4 / 26.0 s, 5.03 / 7.02 s CPU; mbsync 1.4-3.8 s,
//           FSync on 5.5-25.5 s.
//   Where the sync worker's CPU goes now (perf, dwarf call graphs, 299 Hz, 2,000 [load 45]; the
//   worker is nearly all of this process's CPU): SQLite's file writes, reads and syncs 18.7 %
//   (every page goes to the write-ahead log and again to the file at checkpoints), copies and
//   fresh pages 15.7 % (a source is copied from the IMAP answer into the record, into GMime's
//   buffer and by the store's merge; freed blocks over 128 KB go back to the kernel and fault in
//   again), the rest of SQLite 15.5 %, IMAP over TLS 14.3 % (polls and socket reads, much of it
//   the kernel's socket lock taken against the loopback's softirq on this VM), parsing fetched
//   mail 10.6 %, the full-text index 7.2 %, the allocator 6.9 %.
// The folder lists keeping a row of what they show instead of the whole message record, steps
// whose removed ids the list does not hold applied at once, and whole folders read into rows a
// page at a time (small mail, TOVRIN_BENCH_CORPUS=uniform; the bench, its Dovecot and mbsync on 2
// cores of their own, taskset -c 11,12, nice 5, one engineer's bench on 2 more, builds, test
// trains and sanitizer builds on the other 11; mbsync's runs ended once the application's figures
// were out; wall until all listed and searchable / this process's CPU / peak RSS):
//   Before (main at 63bd550): 100,000 [load 31-34] 217.8 s / 138.1 s / 197.3 MB (allocator in
//           use 133.8 MB); [35-41] 164.3 s / 96.2 s / 202.7 MB (in use 133.9 MB). 20,000 [23-26]
//           22.9 s / 16.5 s / 107.5 MB (in use 28.1 MB, and 22.3 MB in one block of its own: a
//           whole folder read as records at the peak); [32-34] 31.9 s / 23.8 s / 97.9 MB; [33]
//           106.6 s / 36.2 s / 86.1 MB (the same binary: at this load a run's wall time moves
//           by 3x and its CPU by 2x).
//   Rows of what the list shows: 100,000 [22-24] 158.0 s / 110.2 s / 131.7 MB (in use 63.3 MB,
//           file pages 51.9 MB); [36-47] 212.9 s / 121.0 s / 130.1 MB. 20,000 [23-26] 27.1 s /
//           19.2 s / 100.1 MB (in use 19.1 MB); [32-42] 25.7 s / 17.4 s / 106.6 MB. Each row is
//           ~0.6 KB as allocated instead of ~1.3 KB: the row 248 bytes with its shared count,
//           its snippet 160, folder id 64, subject and sender ~110; recipients, Message-ID and
//           versions stay in the store.
//   Side by side, one core each (taskset -c 11 / 12, swapped between pairs): 100,000 [34-41]
//           before 184.0 s / 115.9 s / 202.2 MB (in use 133.8 MB), after 178.1 s / 111.6 s /
//           132.2 MB (in use 63.1 MB), newest 200 after 2.12 / 1.75 s; 20,000 [46-48] before
//           23.4 s / 15.5 s / 119.2 MB and 39.3 s / 23.9 s / 94.6 MB, after 24.5 s / 15.9 s /
//           111.3 MB and 38.9 s / 23.3 s / 89.0 MB: the same CPU within the noise, the list's
//           memory halved and more.
//   A first sync's steps name the rows they wrote still waiting for a body as removed; any
//   removed id sent a step down the list's worker road (the folder's size per step): 103 such
//   steps over the first 2,352 rows at 20,000, 504 over the first 11,952 at 100,000. With those
//   applied at once: 20,000 [41] 58.7 s / 30.8 s / 78.4 MB, [50-53] 19.6 s / 14.8 s / 124.5 MB
//           (in use 31.0 MB and 27.3 MB in one block: a whole folder read as records),
//           [44-47] 99.8 s / 34.6 s / 77.8 MB, [38-47] 41.4 s / 26.8 s / 89.0 MB; 100,000 [37-53]
//           199.4 s / 113.2 s / 132.1 MB, [46-47] 251.3 s / 129.9 s / 129.3 MB.
//   And whole folders read a page at a time (main at f190b79 with the three): 100,000 [27-45]
//           240.1 s / 122.7 s / 132.7 MB (in use 63.5 MB, nothing in blocks of its own), newest
//           200 after 3.34 s; 20,000 just after [45-53] 31.7 s / 20.7 s / 83.3 MB, [53-54] 25.1 s
//           / 17.1 s / 89.5 MB. Peak RSS at 100,000 now 129-133 MB in seven runs (before
//           197-203 MB): the goal of 200 MB holds with ~65 MB to spare. The ratio of 100,000 to
//           20,000 in these runs is 3.4-10x by wall time and 3.3-8.8x by CPU, as the 20,000 runs
//           alone spread 15-35 s of CPU: no ratio can be told at this load.
//   Where the CPU goes, same build under perf (flat, 199 Hz, the bench's own threads, cores 8-10
//   beside the builds [load 40-47]): 7,196 samples at 20,000, 28,415 at 100,000: 3.9x for 5x the
//   mail. SQLite's VDBE 4.2x, its B-tree seeks 5.5-5.9x, its WAL frame lookup 6.7x, reads with
//   pread 15x (the file outgrows the page cache), the heap's free-chunk merging 5-7x; the
//   application's own code 1.3-1.9 %. No part of the application grows faster than the mail;
//   the wall time is the machine's: at load 40-50 a 20,000 run waits 19-100 s for 15-35 s of CPU.
// The newest 200 in one early step. What happens between the account being added and the newest
// rows shown: the folder list (LIST, 35-140 ms), then the inbox's first run: the oldest page of
// the walk (UID SEARCH of a window above 0, UID FETCH of 200 envelopes and flags), the newest
// page (UID SEARCH ALL, UID FETCH of its 200 envelopes), both written as stubs in one
// transaction, then the bodies of the newest pending messages in one UID FETCH, parsed and
// written in one transaction, and the answer: the rows the run made listable. A row is listed
// only once its body is stored (a stub has no snippet and no attachment mark yet), so the list
// waited for the bodies: 24 a run, the first run and 8 more rounds of the mailbox's sync one
// after the other (each with its own listing of the next 200 stubs, its batch fetch and its
// commit). Now the first run of a first listing of a large folder hydrates its whole newest page
// (ecd8c62), and the commits of a folder's first listing leave their checkpoint to later commits
// (5dd04eb): the 200 bodies (about 16 MB of realistic mail) are one commit, and the checkpoint
// after it copies them into the file and syncs it, 2.3 s at 2,000 in one run on a busy disk
// (timers, not kept: the first run's 200 bodies written in 2,339 ms against 341 ms in another
// run; a 16 MB commit here takes 400-480 ms with its checkpoint, 3-60 ms without). The bench, its
// Dovecot and mbsync on cores 13-14 (taskset, nice 5), builds, trains and other benches on the
// rest; realistic mail unless said; newest 200 / all listed and searchable / this process's CPU /
// peak RSS; main is 6bbec7b, the same bench binary with each core library (LD_LIBRARY_PATH):
//   Main, 2,000 [load 13-18]: 3.34 s (24 rows at 0.71 s, 24 more every 0.16-0.45 s, the 8th round
//           1.1 s), 19.5 s, 5.86 s CPU, 82.0 MB. [load 24-25], two runs: 2.44 / 6.09 s (the
//           second's folder list 1.1-2.1 s), 11.8 / 17.2 s, 5.22 / 5.74 s CPU, 81.6 / 80.2 MB.
//           20,000 [load 57-41]: 2.41 s (first run 0.09-0.52 s), 122.5 s, 62.2 s CPU, 97.6 MB;
//           [load 26-30]: 2.87 s, 149.6 s, 61.4 s CPU, 101.3 MB; [load 31-41]: 3.65 s, 139.8 s,
//           58.8 s CPU, 86.7 MB. 100,000 small (TOVRIN_BENCH_CORPUS=uniform, until the newest 200)
//           [load 38]: 2.91 s (the first run 0.21-1.71 s: Dovecot opening the new mailbox).
//   The newest page whole, checkpoints as before: 2,000 [load 21-27]: 1.45 s (the first run
//           0.09-1.44 s), 13.6 s, 5.47 s CPU, 105.9 MB (the first run's 200 sources in memory at
//           once: 47 MB free in the heaps at the peak); mbsync 3.48 s, FSync on 39.0 s.
//           [load 23-27]: 3.63 s, the first run 0.14-3.62 s (its 200 bodies written in 2.34 s).
//           20,000 [load 28-50]: 2.25 s (first run 0.26-2.24 s), 341.4 s, 69.4 s CPU, 113.7 MB;
//           [load 9-30]: 38.36 s: the folder list 1.23-2.46 s and the first run 2.69-38.36 s, a
//           stall of the disk (the run just before it: 1.44 s; the first run's steps:
//           listing 286 ms, newest page 90 ms, 400 stubs 75 ms, 200 bodies fetched and parsed
//           398 ms, written 341 ms, the rest 42 ms), 68.1 s CPU, 109.9 MB.
//   And the first listing's checkpoint left to later commits (main at 5dd04eb): 2,000 [load
//           24-25], two runs: 1.00 / 0.99 s, 10.6 / 10.9 s, 4.93 / 5.20 s CPU, 106.8 / 106.9 MB;
//           [load 19-37, until the newest 200]: 0.97 s. 20,000 [load 17-26]: 1.69 s (the second
//           run, which takes the checkpoint, 1.38 s), 197.5 s, 61.2 s CPU, 107.6 MB; [load 25-31]:
//           1.01 s, 178.4 s, 63.7 s CPU, 118.5 MB; mbsync FSync off 39.3 s (4.5x); FSync on
//           stopped at 11,348 of 20,000 messages: the disk was full (95 % used by the machine's
//           builds; a 20,000 run with mbsync needs ~6 GB); [load 12-41]: 11.09 s, the first run
//           0.38-11.09 s, 241.3 s, 62.6 s CPU, 113.6 MB. 100,000 small, until the newest 200
//           [load 37-39]: 1.54 s (the first run 0.11-1.53 s).
//   The two long first runs (38 s and 11 s) came right after the seeding had written 1.4 GB:
//   the run's writes (its log grows from 4 MB to ~20 MB) waited behind that writeback. The bench
//   now flushes the seeded files before the clock starts (1.9-4.4 s at 20,000), as a remote
//   server's files would not be the client's to write. So, until the newest 200 are listed
//   (TOVRIN_BENCH_UNTIL_NEWEST=1), main and 5dd04eb alternating, load at start and end:
//           20,000 main 3.65 s [32-41], 1.80 s [33-22], 2.22 s [14-16], 3.92 s [15-19] (the first
//           run ends at 0.48-0.84 s with 24 rows); 5dd04eb 1.04 s [41-33], 0.93 s [22-18], 1.02 s
//           [16-15], 1.03 s [19-12], with timers 1.33 s [30-32]: folder list 0.05 s, then the
//           first run's listing 329 ms (Dovecot's first look at the new mailbox), newest page
//           88 ms, 400 stubs 58 ms, 200 bodies fetched and parsed 518 ms, written 195 ms; the next
//           run's stubs took 351 ms with the checkpoint.
//           2,000 main 2.16 s [11], 2.19 s [12]; 5dd04eb 0.88 s [12-11], 2.23 s [10-26] (its
//           folder list began only at 0.89 s, the first run 1.10-2.23 s).
//   Main at 13e6206 (the next batch of bodies fetched while one is stored, beside these two), the
//           same way: 20,000 2.68 s [19-23], 1.11 s [23-22], 2.90 s [22-28], 1.20 s [22-9], 1.55 s
//           [20]: the first run 1.02-2.67 s (the two slow ones also began late: folder list at
//           0.15-0.19 s); 5dd04eb between them 1.09 s [28-22], 1.22 s [9-20]. 2,000 0.92 s [28-20],
//           0.84 s [20-9]. Again, alternating [load 10-28]: main 1.99 s, 1.26 s, 0.86 s; 5dd04eb 3.65
//           s (the first run 0.44-3.65 s), 0.78 s, 0.78 s; CPU until the newest 200 were listed
//           0.48-0.71 s. So at 20,000 main 0.86-1.99 s in 6 of 8 runs and 2.68 / 2.90 s in 2;
//           5dd04eb 0.78-1.33 s in 9 of 10 and 3.65 s in 1: the slow runs' first steps waited for
//           the machine (a late folder list, a first run three times its usual length); the two
//           builds are not told apart in so few runs.
//   Peak RSS: the first run holds its 200 sources twice (the fetched answer and the records) until
//   its commit: ~25 MB more at 2,000, where the peak was early; at 20,000 the peak is later
//   and 87-119 MB either way. CPU: the same work in fewer runs; at 20,000 main took 58.8-62.2 s
//   in three runs, the change 58.8-69.4 s in six (61.2-63.7 s in three with both commits; the
//   69.4 s run at load 28-50), so above the 60 s of the last session for both at this load.
// Where a first sync's wall time goes, and the next batch of bodies fetched while the one before
// is stored (realistic mail; the bench, its Dovecot and mbsync on cores 11-12 of their own,
// taskset, nice 5; another engineer's bench on 13-14, builds, test trains and sanitizer runs on
// the rest; the disk shared by all of them; wall until all listed and searchable / this
// process's CPU / peak RSS; per-step wall and thread CPU from timers around each step, not kept):
//   Main at 6bbec7b, 20,000 [load 20-47]: 242.3 s / 62.1 s / 95.4 MB, newest 200 after 15.1 s;
//           mbsync FSync off 175.5 s (1.38x), on 479.8 s (0.51x): at this load mbsync too waits
//           on the disk. With the timers [load 26-33]: 124.7 s / 60.9 s / 99.0 MB, newest 200
//           after 3.98 s. Its 832 work items 121.9 s: listing 8.8 s (1.5 s CPU), stubs 4.4 s,
//           bodies 101.5 s, fetched and written strictly in turn: the fetch 49.5 s (waiting for
//           the server 26 s, IMAP and TLS 10.5 s CPU, MIME parse 10.7 s) then the store 51.0 s
//           (commits with their checkpoints 38.0 s, of which 25 s waiting on the disk's syncs;
//           rows 8.3 s, full text 4.1 s). The rest of the wall time (3 s) is the application.
//   Now a run takes about a second of batches (24 bodies to a request, 480 at most); the next
//   request goes out, on a thread of the run's own, while the batch before is stored, at most
//   one batch ahead; a folder's first run makes one request (here of 24: measured on 6bbec7b,
//   before the first run took the newest page whole). 20,000 [load 19-26, timers]:
//           307.0 s / 69.5 s / 125.8 MB, newest 200 after 1.83 s, 116 work items; the listing
//           144 s of it (the server's envelope fetch 142 s, 1.2 s a page of 200: Dovecot reading
//           files the page cache had lost; 4.7 s in the run above), bodies 151 s against 198 s
//           fetched and written in turn (requests 103 s, store 95 s, commits 70 s with 57 s on the
//           disk); the writer waited 52 s for bodies, the fetcher 31 s for the writer.
//   4,000, one after the other, the same bench binary with each core library (LD_LIBRARY_PATH):
//           without timers [load 23-42]: main 22.8 / 23.8 s, 9.9 / 9.8 s CPU, 86-88 MB, newest
//           200 after 2.72 / 2.48 s; now 60.5 / 36.6 s, 12.6 / 10.8 s CPU, 105-111 MB, newest
//           200 after 7.67 / 1.68 s (the first run's start waited 1 s for the machine). With
//           timers [load 21-36]: main 38.9 / 30.0 s, 12.1 / 11.7 s CPU, newest 200 after 3.02 /
//           3.07 s; now 31.1 / 30.5 s, 11.5 / 12.5 s CPU, newest 200 after 1.57 / 1.75 s. So the
//           newest 200 show within 2 s in each run now (the first run and one more, instead of
//           the first run and eight rounds of 24), the whole sync is no faster on this disk: with
//           a request on its way the store's commits take longer (14.3-14.7 s against 9.8-13.2 s
//           at 4,000, 2.4 s CPU of it either way): the checkpoints' syncs wait behind the
//           server's reads of the same disk, and the writer, not the network, now sets the pace.
//   Fault found by these runs, mended: a run of hundreds of bodies caught up with a first
//   listing's walk (200 a run), answered nothing more waiting, and the next hydration run's store
//   probe found nothing: the sync stopped with the rest of the folder unlisted until a poll (at
//   4,000 [load 16-21]: after 600, 2,000 and 3,600 rows in three runs). A run whose listing came
//   back a full page now answers more waiting, and a hydration run asked for by such an answer
//   starts with a round. Then, with the commits' checkpoints made on a thread beside the writer,
//   4,000 [load 17-22]: 16.5 s / 11.2 s / 132.8 MB, newest 200 after 0.92 s (all 200 in the first
//   run's answer), store 302.4 MB for 278.5 MB (1.09x, the log 4.0 MB).
//   Main at 5a0c988 (all of the above), 20,000 [load 12-22 while it ran]: 147.1 s / 56.6 s /
//           129.1 MB, newest 200 after 1.50 s (all 200 in the first run's answer), 223 panel
//           announcements, store 1,505.5 MB for 1,403.1 MB (1.07x); mbsync FSync off 30.2 s
//           (4.87x), on 91.3 s (1.61x). Last session's main: 5.1x and 2.3x. Again, the machine
//           nearly idle [load 1.4-10]: 58.6 s / 49.5 s / 135.8 MB (allocator in use 39.5 MB, free in
//           its arenas 55.6 MB), newest 200 after 0.92 s; mbsync FSync off 18.1 s (3.23x), on 95.7 s
//           (0.61x). So searchable within 1.5x of mbsync's default in both runs; listed 3.2-4.9x of
//           mbsync without syncs: not met (each file is read twice by the server, for the listing's
//           envelopes and for the body, and the listing waits in turn before each run's bodies).
// Each fetched body held once and copied less (IMAP literals read into strings of their own and
// moved into their values, each fetched source freed once its record is made, server mail parsed
// by GMime in place, the header fields read from that one parse, bodies moved into the record).
// Bench pair A (taskset -c 11,12, nice 5, RelWithDebInfo), the same bench binary with each core
// library (LD_LIBRARY_PATH), TOVRIN_BENCH_SKIP_MBSYNC=1; all listed and searchable / this
// process's CPU / peak RSS:
//   Main at a0ccc16, 20,000 realistic, the machine nearly idle [load 1.4-3.8], under perf (199 Hz,
//           dwarf): 42.6 s / 41.3 s / 129.8 MB. Where the CPU went (share of the process's
//           samples): the hydrated bodies' store writes 34.5 % (the commit's log writes 10 %, the
//           full-text flush at commit 3.4 %, the message rows 12.5 %, the full-text rows 8.1 %),
//           the checkpoints beside the writer 11 %, the batch FETCH's read 14.8 % (TLS 6.5 %, the
//           literal regrown and copied once more when its closing line came 2.1 %, zero-filled
//           before the read 2.2 %), the record made of each body 15.3 % (GMime's parse 9 %, of it
//           the source copied into GMime's buffer 1.5 %; the header block parsed a second time
//           2.8 %; the source copied into the record 1.4 %), the listing's upserts 5.6 %; page
//           faults 5.1 %, memmove 9.6 %, pwrite 13.9 % (every page goes to the log and again to
//           the file), pread 3.9 %.
//   20,000 realistic, alternating [load 31-49]: main 59.9 s / 40.2 s / 130.5 MB, 54.0 s / 42.2 s /
//           131.5 MB, 48.1 s / 44.0 s / 132.8 MB, 51.2 s / 46.3 s / 132.1 MB; now 60.2 s / 41.1 s /
//           125.4 MB, 45.1 s / 37.1 s / 124.8 MB (without the header change), 51.2 s / 44.2 s /
//           122.7 MB, 50.5 s / 42.9 s / 124.1 MB. CPU 40.2-46.3 s (mean 43.2) against 37.1-44.2 s
//           (mean 41.3): 4-5 % less, as the profile's shares tell (the body fetch and record 30.5 %
//           -> 26.5 % of the samples, memmove 9.6 -> 6.2 %, page faults 5.1 -> 3.4 % [load 36-40]),
//           and 6-10 MB less at the peak; under 60 s in every run at this load. The machine
//           quieter [load 5-10], one of each: main 49.0 s / 45.0 s / 129.4 MB, now 47.9 s / 42.6 s /
//           123.3 MB.
//   Tried, not kept: the allocator keeping 8 MB free at the top of each heap
//           (MALLOC_TRIM_THRESHOLD_=8388608) [load 32-52]: 47.1 s / 40.4 s / 138.2 MB, 52.7 s / 43.8
//           s / 137.4 MB against 56.3 s / 43.4 s / 128.8 MB: no less CPU, 9 MB more.
//   100,000 small (TOVRIN_BENCH_CORPUS=uniform) against 20,000: main [load 17-25] 20,000 17.5 s /
//           18.1 s / 104.2 MB, 100,000 123.6 s / 83.9 s / 136.3 MB: 7.1x the time, 4.6x the CPU.
//           Now, 100,000 [load 42-46]: 108.1 s / 81.9 s / 138.9 MB, 105.4 s / 82.3 s / 140.2 MB;
//           20,000 [load 34-47]: 19.2 s / 17.1 s / 97.2 MB, 19.5 s / 17.9 s / 97.1 MB, 17.1 s /
//           16.4 s / 102.2 MB, 23.4 s / 18.7 s / 95.6 MB: 4.5-6.3x the time (5.5x by the medians),
//           4.4-5.0x the CPU; peak RSS at 100,000 139-140 MB. One after the other on a quieter
//           machine: main 100,000 [load 9-17] 138.8 s / 101.0 s / 139.1 MB, 20,000 [load 3-4] 17.0 s
//           / 17.4 s / 96.0 MB (8.2x the time, 5.8x the CPU); now 100,000 [load 3-10] 119.4 s / 84.7
//           s / 141.0 MB, 20,000 [load 5] 16.5 s / 15.8 s / 94.0 MB (7.3x, 5.4x). So not linear
//           within 5.5x: the 20,000 run waits on nothing (its wall time is its CPU, on several
//           threads), the 100,000 run waits ~35 s beyond its CPU. Much of what grows is the
//           server's: Dovecot's own CPU 4.0 s at 20,000 and 32.1 s at 100,000 (8x, perf on
//           cores 11-12, idle for 56-60 % of the recording: the sync waits in turn on one connection).
//           Timed against the same Dovecot alone (bench/imap/server_command_costs.py: plain IMAP,
//           40 pages of the walk, server CPU a command): a NOOP right after a page's ENVELOPE fetch 2.75 ms at 20,000, 28 ms at
//           100,000 (the envelopes it has just cached make it go through its whole maildir index:
//           0.33 ms when nothing was fetched since), the windowed UID SEARCH ("OR UID a:b UID *")
//           0 against 2.7-5 ms; the envelope and body fetches stay flat (22-29 ms a page, 1.3-1.4
//           ms a batch of 24). With a NOOP before each of the 500 pages at 100,000 that is ~14 s of
//           the server's time in the sync's path, against ~0.3 s at 20,000. Tried, not kept:
//           continuing a walk without the NOOP on the connection whose last page ended where the
//           next begins: the walk then no longer follows other clients' expunges and new mail
//           (ImapLive.ListingWalkFollowsExpungesAndNewMail fails). Fewer, larger listing pages
//           would cut it; the listing's control flow is being reworked beside this.
// A walk takes pages of 2,000 after the first 200 while 2,000 or more lie above its position (50
// NOOPs at 100,000 instead of 500; server cost by page size: bench/imap/server_command_costs.py),
// and the list places an answer's rows without comparing each with every row placed before it
// (a 2,000-row answer made that two million comparisons). Bench pair A (taskset -c 11,12, nice
// 5), TOVRIN_BENCH_SKIP_MBSYNC=1, the core library swapped by LD_LIBRARY_PATH; all listed / all
// listed and searchable / this process's CPU / peak RSS, load at start and end:
//   Main at 3eaa84b: 100,000 [load 1.6-4.3] 49.8 s / 106.2 s / 93.1 s / 151.9 MB, [20-13] 52.4 s /
//           109.7 s / 89.5 s / 149.8 MB; 20,000 [2.7-4.5] 7.1 s / 17.7 s / 18.1 s / 111.1 MB, [23-20]
//           6.7 s / 17.1 s / 17.1 s / 110.8 MB, [13-11] 5.9 s / 15.1 s / 14.5 s / 81.8 MB: 6.0x the
//           time by the quiet pair, 6.3x by the medians.
//   Large pages: 100,000 [12-7] 34.9 s / 89.8 s / 90.9 s / 165.2 MB, [16-20] 33.8 s / 91.2 s / 87.4
//           s / 168.8 MB, [25] 38.0 s / 115.1 s / 90.2 s / 163.2 MB (cores 11-12 shared with other
//           work then); 20,000 [7] 6.8 s / 17.5 s / 18.5 s / 114.7 MB, [20-16] 5.1 s / 14.1 s / 13.9
//           s / 86.0 MB, [11-9] 5.7 s / 14.9 s / 14.8 s / 87.6 MB, [9-8] 6.5 s / 16.0 s / 16.3 s /
//           104.2 MB. The listing at 100,000 7.0-8.9x that of 20,000 before, 5.1-6.6x now.
//   And the list's placing: 100,000 [25-12] 29.6 s / 89.0 s / 82.0 s / 174.9 MB, [16] 32.4 s /
//           101.8 s / 85.6 s / 164.4 MB, [10-17] 35.0 s / 119.3 s / 91.7 s / 164.2 MB, [19-15] 34.6 s
//           / 149.0 s / 92.4 s / 164.4 MB, [7-22] 31.0 s / 158.0 s / 98.1 s / 164.5 MB (the last
//           three waiting beyond their CPU for the bodies: at load 15-22 other work ran on cores
//           11-12 too); 20,000 [5-7] 5.7 s / 15.8 s / 15.8 s / 104.3 MB, [12-9] 5.9 s / 16.4 s / 17.1
//           s / 105.6 MB, [15-20] 6.0 s / 16.7 s / 17.4 s / 117.2 MB, [17-16] 6.2 s / 17.4 s / 17.8 s /
//           114.6 MB, [22-19] 6.4 s / 17.6 s / 18.1 s / 116.0 MB, [9-10] 6.1 s / 21.6 s / 18.5 s /
//           114.0 MB.
//   So 100,000 against 20,000: 5.1-5.4x the time in the quietest pairs (89.0-89.8 s against 16.4-
//           17.5 s), 5.5x by the medians of the runs that waited on nothing (89.8 / 16.4 s), 7.0x by
//           the medians of all (119.3 / 17.0 s, load 5-25); the CPU 5.2x by the medians (91.7 / 17.6
//           s; main 5.3x). The listing is about linear now (29.6-35.0 s against 5.7-6.4 s, 5.4x by
//           the medians); the bodies' part is not quite (59.4 s against 10.5 s in the quietest
//           pair, 5.7x). Within 5.5x only when cores 11-12 are not shared: not met for sure.
//   Where the 100,000 run still grows faster than the mail (perf, dwarf call graphs, 149 Hz, the
//           sync worker's samples, 100,000 against 20,000: 5.6x in all): the commits 8.5x (the
//           full-text index's flush and merges at commit 8.8x, the log's page writes 8x: a larger
//           file, more pages touched by each batch of 24 bodies); the rest 5.2-5.9x. The server's
//           CPU 6.3x. Peak RSS 164-175 MB at 100,000 (main 150-152 MB): allocator in use 82-96 MB
//           at the sampled peak against 75 MB, a large page's records and answer; under 200 MB.
//   Tried, not kept: four requests' bodies (96, or fewer past 4 MB) to a commit in a run of
//           several, on main at fbf4862. Three pairs each, interleaved [load 3-19], 20,000 / 100,000
//           all listed and searchable (CPU at 100,000, peak RSS): main 18.3 / 90.6 s (89.7 s,
//           163.5 MB), 22.8 / 100.5 s (98.3 s, 164.4 MB), 16.1 / 85.3 s (88.5 s, 167.5 MB): 5.0x,
//           4.4x, 5.3x; grouped commits 18.5 / 93.5 s (84.3 s, 168.3 MB), 20.2 / 93.2 s (82.8 s,
//           168.5 MB), 18.1 / 100.7 s (88.9 s, 169.8 MB): 5.1x, 4.6x, 5.6x. The CPU 0-16 % less at
//           100,000, the time and the ratio not better: within the runs' spread. On main all three
//           pairs within 5.5x (4.4-5.3x, 5.0x by the medians 90.6 / 18.3 s). A fourth main pair
//           [load 13-18] 17.4 / 93.0 s (91.7 s, 159.7 MB): 5.3x. One pair with the full-text
//           index's automerge at 8 (4 by default; tried, not kept) [load 13-18]: 15.2 / 84.8 s
//           (86.7 s, 164.5 MB): 5.6x; its search speed not measured.
//   Main at ae9ce24 (the sync lists' newest 1,000 rows and the first-frame gate), bench
//           pair A, TOVRIN_BENCH_SKIP_MBSYNC=1, 100,000 and 20,000 interleaved, 23 pairs [load
//           2-24], all listed and searchable at 100,000 / 20,000 pair by pair: 112.4 / 19.0 s
//           (5.9x), 86.2 / 14.1 s (6.1x), 109.1 / 15.1 s (7.2x), 74.3 / 13.6 s (5.5x), 61.6 / 12.3
//           s (5.0x), 94.7 / 14.9 s (6.4x), 70.3 / 13.9 s (5.1x), 73.0 / 13.4 s (5.4x), 66.7 /
//           10.9 s (6.1x), 55.0 / 10.7 s (5.1x), 59.7 / 10.1 s (5.9x), 60.0 / 14.1 s (4.2x), 71.8
//           / 11.0 s (6.5x), 64.9 / 9.3 s (7.0x), 60.6 / 10.0 s (6.1x), 51.7 / 9.2 s (5.6x), 49.4
//           / 9.3 s (5.3x), 54.7 / 11.0 s (5.0x), 57.5 / 9.3 s (6.2x), 55.8 / 10.7 s (5.2x), 64.3
//           / 15.8 s (4.1x), 71.5 / 9.9 s (7.2x), 58.1 / 14.6 s (4.0x). By the medians 64.3 / 11.0
//           s: 5.8x (CPU 59.0 / 10.9 s: 5.4x); 11 of 23 pairs within 5.5x, 5.6x the median pair: a
//           pair's two runs come minutes apart at different loads, and 4 of the 23 runs at 100,000
//           waited beyond their CPU (wall over 1.1x CPU). All listed 19.3-34.4 s against 3.5-9.6 s
//           (5.9x by the medians). Peak RSS 80-82 MB at 100,000, 75-79 MB at 20,000.
//   What the rows' second trip costs (every row written, read and applied as a stub and again
//           with its body): at 100,000 the answers' rows written 2.4 s, read back 1.8 s, applied
//           2.3 s of CPU (before the placing change; its comparisons 1.6 s of that), so ~2.5 s of
//           the ~82 s for the second trip; at 20,000 ~0.6 s of ~16 s. Sending a body's changed
//           fields only would save part of that (under 3 %) and change the answers' contract:
//           left.
// Where the listing's time grows (main at 7e792ac, bench pair A, the listing alone:
// TOVRIN_BENCH_UNTIL_LISTED=1; perf -C 11,12, 199 Hz, dwarf call graphs, so Dovecot, its TLS proxy
// and this process in one recording; samples of each thread):
//   20,000 [load 11-13] 3.73 s, 2.62 s CPU: sync worker 490, Dovecot's imap 235, its TLS proxy 54,
//           GUI thread 38, core pool 10; the two cores idle 64 % of the time.
//   100,000 [load 13] 19.70 s, 12.64 s CPU: sync worker 2,375 (4.8x), imap 1,343 (5.7x), proxy 152,
//           GUI thread 81, core pool 17; idle 58 %. The walk runs in turn: worker and server
//           samples add up to the wall time (3.6 of 3.7 s, 18.7 of 19.7 s).
//   The worker, 100,000 against 20,000: the stubs' store writes 1,538 / 288 (5.3x; message rows
//           843 / 157, full text 445 / 99, the stored copies read first 245 / 57), the IMAP
//           listing 232 / 54 (4.3x), the answers written 137 / 29 and read 85 / 18. Growing faster
//           than the mail: write calls inside the row writes 163 / 12 (14x) and the commits' log
//           writes and checkpoints 118 / 19. The first: a write that fires a trigger (a folder
//           index row and its counts) keeps a statement journal; once one outgrew 64 KB it went
//           to a temporary file for the rest of the transaction, so in a large store most rows of
//           a 2,000-row page wrote their journal pages to a file. This process wrote 131.5-132.2
//           MB in ~60,000 write calls until all listed at 20,000 and 1,584.3 MB in 766,000 at
//           100,000 (12x). The server: its maildir index walk at the command after each page's
//           envelope fetch (the NOOP) 222 samples at 100,000, ~9 at 20,000: a walk of the whole
//           folder per page, ~1 s of the 19.7 s; its envelope fetches 994 (linear per message).
//   Statement journals kept in memory (PRAGMA temp_store = MEMORY, de10183): the write calls
//           inside the row writes gone (0 against 313 samples under perf at load 26-31, the
//           worker 4,194 against 4,942 samples there); written until all listed 65.3 MB in 26,300
//           calls at 20,000, 355.2 MB in 138,500 at 100,000 (5.4x; was 12x). The bodies' part
//           writes the same either way (3,031-3,064 MB at 100,000, 508-514 MB at 20,000: 5.9-6.0x).
//   Six interleaved pairs each, bench pair A, the same bench binary with each core library,
//           TOVRIN_BENCH_SKIP_MBSYNC=1, all listed and searchable at 100,000 / 20,000, load at the
//           pair's start: main 84.9 / 16.9 s (5.0x) [18], 100.3 / 15.4 s (6.5x) [25], 85.0 / 14.8
//           s (5.8x) [27], 92.3 / 16.4 s (5.6x) [21], 80.3 / 14.8 s (5.4x) [25], 84.2 / 16.5 s
//           (5.1x) [31]: 85.0 / 15.9 s by the medians (5.3x; CPU 80.5 / 14.7 s, 5.5x); after 92.4 /
//           14.2 s (6.5x) [44], 91.3 / 15.0 s (6.1x) [30], 86.8 / 15.3 s (5.7x) [33], 90.5 / 15.3 s
//           (5.9x) [28], 97.2 / 15.9 s (6.1x) [28], 101.8 / 15.2 s (6.7x) [34]: 91.9 / 15.2 s
//           (6.0x; CPU 83.2 / 15.2 s, 5.5x). Peak RSS 79.8-81.5 MB at 100,000 before, 80.3-86.3 MB
//           after; 73-78 MB at 20,000 both. All listed at 100,000 30.6 / 30.9 s by the medians.
//           The after runs met more load (28-44 against 18-31), and their bodies' part, the same
//           code writing the same bytes, took 60.9 s by the median against 56.1 s: at this load
//           the runs' spread, not the change, sets these ratios.
//   The listing alone, three interleaved pairs each (TOVRIN_BENCH_UNTIL_LISTED=1), all listed at
//           100,000 / 20,000 (CPU): main 30.8 / 6.1 s (21.1 / 4.3 s) [25-41], 32.7 / 5.6 s (22.3
//           / 3.9 s) [32-27], 31.2 / 5.7 s (21.2 / 4.1 s) [28-31]: 5.5x by the medians (CPU
//           5.2x); after 28.6 / 5.9 s (19.0 / 4.2 s) [41-32], 25.7 / 4.0 s (16.9 / 2.7 s) [27-28],
//           29.1 / 6.5 s (19.6 / 4.5 s) [31-32]: 4.8x (CPU 4.6x); at 100,000 9 % less time and
//           11 % less CPU by the medians. Peak RSS 79 MB at 100,000 in all.
//   Tried, not kept: walk pages of 5,000 or 10,000 while that many lie above the position (then
//           2,000, then 200, so the IMAP tests' layouts hold). Pages of 5,000: Dovecot's index
//           walks 118 samples instead of 222, but the row writes' temporary-file writes doubled
//           (330 samples: larger transactions spill sooner; before the journals were kept in
//           memory) and the peak RSS rose ~30 MB (106.8 MB at 20,000, 111.0 at 100,000); pages of
//           10,000 134.7 / 158.3 MB. One pair each at load 22-35: 5.03 / 31.15 s and 4.94 / 23.29 s
//           listed at 20,000 / 100,000 against main's 5.62 / 27.66 s.
//   The whole run after (perf 99 Hz, sync worker, 100,000 against 20,000 [load 19-26]): 5,334 /
//           919 samples (5.8x): the body writes 6.2x, within them the commits 6.6x (the full-text
//           index's merges at commit, unnamed in the system SQLite's symbols, and the log's page
//           writes 6.4x), the listing's stub writes 5.1x, the IMAP listing 5.0x. So what still
//           grows faster than the mail is the full-text index's merging (each level rewrites the
//           common words' long lists) and, in the listing, the server's walk per page.
// The bodies' part (after all is listed, until every body is stored and searchable), main at
// c21771e, bench pair B (cores 13-14), TOVRIN_BENCH_SKIP_MBSYNC=1; perf -C 13,14, 99 Hz, dwarf
// call graphs (this process, Dovecot and its TLS proxy in one recording):
//   20,000 [load 4-9]: all listed 7.26 s, searchable 20.86 s, CPU 4.85 / 18.53 s; 100,000 [load
//           16-6]: 33.64 / 84.89 s, CPU 21.30 / 80.11 s. The bodies' part 13.60 / 51.25 s (3.8x),
//           its CPU 13.68 / 58.81 s (4.3x). Its samples: this process 1,420 / 5,931 (4.2x),
//           Dovecot's imap 182 / 655 (3.6x), its TLS proxy 125 / 465 (3.7x), idle 913 / 3,128;
//           the sync worker 1,032 / 4,395 (4.3x): in SQLite 4.1x, libc 4.4x, the kernel 4.3x,
//           the core 4.8x (leaf symbols). A second 20,000 profile [load 22-25]: 14.73 s, 13.54 s
//           CPU, the worker's bodies' part 692 samples (6.4x against the same 100,000): the CPU
//           per message moves by half with the load, more than anything found growing.
//   The 100,000 bodies' part in four equal spans, samples: this process 1,404 / 1,472 / 1,483
//           / 1,436, the fetched bodies' MIME parse (one per message) 174 / 177 / 193 / 166, the
//           row writes 842 / 872 / 896 / 871, the commits 196 / 196 / 188 / 261 (within them the
//           full-text index's flush and merges 102 / 88 / 91 / 145), the checkpoints beside 90 /
//           110 / 94 / 111, the pending probes 37 / 32 / 28 / 30, Dovecot's imap 159 / 170 / 158
//           / 155: per message the same at the start and at the end, but for a merge level late.
//   Where it goes at 100,000 (5,931 samples): rows written 32 %, the IMAP fetch and MIME parse
//           (the fetching thread) 15 %, full-text rows 12 %, the index's flush and merges at
//           commit 7 %, the commits' log writes 7 %, checkpoints 7 %, the run's answer 6 %, the
//           stored copies read before the merge 5 %, pending probes 2 %. Dovecot: FETCH 559 of
//           its 655 samples, its mailbox sync before each command 40, SEARCH 15: its per-command
//           cost is under 1 % of the part.
//   In the 20,000 recordings a third of the worker's samples in libc (malloc, memmove, pwrite)
//           lose their callers (19 of 5,931 at 100,000), so ratios of inclusive entries across
//           the two sizes (the commits 8x, the checkpoints 40x here) are not to be trusted; the
//           leaf symbols and the spans within one run are.
//   So nothing of ours grows faster than the mail in the bodies' part beyond log factors: the
//           index's merge levels (one segment a commit: 833 at 20,000, 4,167 at 100,000, about
//           5 against 6 levels of 4) and the trees' depth, a few per cent of the ratio. Larger
//           requests do not change those (the extra level costs the same for any segment size)
//           but cut the per-commit work at both sizes.
// Requests sized by the server's sizes (one UID FETCH RFC822.SIZE a run; up to 4 MB and 120
// messages a request, a larger message alone; 24 where no size is known): for this mail 120 to
// a request and one commit instead of 24 (the same with 2 MB). Interleaved on bench pair B
// (load at the start; searchable at 20,000 / 100,000, CPU):
//   Before, 8 / 7 runs [load 6-29]: 20,000 11.6-21.3 s (median 16.6 s, CPU 15.9 s); 100,000
//           82.5-152.2 s (median 85.3 s, CPU 78.5 s): 5.13x (CPU 4.94x). Written 573-581 MB at
//           20,000 and 3,404-3,433 MB at 100,000.
//   After (120 to a request by count, then by the sizes; the same requests for this mail), 8 /
//           8 runs [load 6-31]: 20,000 13.4-20.7 s (median 16.9 s, CPU 15.5 s); 100,000
//           72.5-144.6 s (median 80.9 s, CPU 72.3 s): 4.79x (CPU 4.67x). Written 447-451 MB and
//           2,600-2,610 MB (-23 %). Peak RSS 77-82 / 87-114 MB against 76-81 / 86-107 MB; the GUI
//           thread's worst stall 19-30 / 21-73 ms against 11-29 / 15-85 ms; the newest 200 listed
//           after 0.30-0.42 / 0.77-1.25 s against 0.24-0.43 / 1.02-1.86 s (the first run's, as
//           before). At 100,000 under perf [load 28-22]: 84.64 s, CPU 73.06 s, the bodies' part
//           5,273 samples against 5,931: commits 243 against 415, the index's flush and merges
//           292 / 426, checkpoints 288 / 405; the size question 25 samples. The runs' spread
//           (82-152 s before at 100,000) is larger than the change: by the medians 5 % less time
//           and 8 % less CPU at 100,000, 2 % more time and 3 % less CPU at 20,000.
//   Realistic mail, 20,000 (the requests' cut counted over the corpus: 834 requests by 24, 861
//           with 2 MB, 23 a request, as the larger messages cut them; 434 with 4 MB, 46 a
//           request): searchable before 36.6 / 33.4 / 35.6 / 42.2 s, CPU 33.4 / 30.4 / 32.4 /
//           37.9 s [load 14, 12, 25, 21]; with 2 MB 41.1 / 37.0 / 43.3 s, CPU 37.0 / 35.0 /
//           34.2 s [10, 10, 15]; with 4 MB 36.0 s, CPU 32.6 s [19] and 64.9 s, CPU 50.1 s [18,
//           its listing too twice as slow: the machine]. Written 3,735-3,745 MB before, 3,694-
//           3,713 with 2 MB, 3,634-3,638 with 4 MB; peak RSS 130-134 MB before, 127-130 / 132
//           MB after. So 4 MB: half the requests of everyday mail, memory as before.
//   Bench pair A (cores 11-12, one bench on them at a time; the other pair and the trains beside),
//   interleaved pairs, searchable at 100,000 / 20,000 by the medians: before the sized requests,
//   18 pairs [load 0-30] 79.7 / 14.9 s = 5.35x (CPU 74.3 / 14.9 s, 4.98x), 15 within 5.5x, the
//   median pair 5.06x; with them (4 MB), 13 pairs [load 3-18] 73.4 / 14.5 s = 5.07x (CPU 66.2 /
//   13.6 s, 4.87x), 9 within 5.5x, the median pair 4.81x, single pairs 2.1-8.4x; peak RSS at
//   100,000 84-107 MB. Pair B, the same final build, 5 pairs [load 2-16]: 5.48x, the median pair
//   4.78x. Realistic mail, 20,000, the final build with mbsync [load 2.7-3.2]: newest 200 after
//   0.45 s, all listed 7.35 s (mbsync FSync off 18.80 s: 0.39x), searchable 46.40 s (FSync on
//   56.81 s: 0.82x), 44.84 s CPU, peak RSS 131.0 MB, store 1,511 MB for 1,403 MB (1.08x).
// Rows listed from their headers, bodies after (253b086): the list, page and count queries take
// every folder-index row, a listing's stub included (no snippet nor attachment mark yet); while a
// first listing walks the folder (a full page a run) a run fetches no body, so the whole folder
// is listed at the listing's pace, then the bodies follow newest first, each filling its row in
// place. The bench now waits after the whole list for every body ("every body stored"), then
// searches. Realistic mail, 20,000; the bench, its Dovecot and mbsync on cores 11-12 (taskset,
// nice 5), other engineers' builds, trains and benches on the rest; load at start and end:
//   The change on a0ccc16, three runs [load 53-46, 36-41, 47-42]: newest 200 after 0.51 / 0.43 /
//           0.41 s (all in the first run's answer, with the oldest page: 400 rows); all listed
//           9.39 / 10.42 / 9.10 s; every body stored and searchable 61.5 / 81.7 / 56.6 s; CPU
//           55.0 / 55.1 / 52.5 s (5.4-5.7 s of it until all listed); peak RSS 156 / 165 / 157 MB;
//           mbsync FSync off 24.2 / 32.2 / 24.8 s: listed 0.39x / 0.32x / 0.37x; FSync on 83.2 /
//           65.9 / 63.8 s: searchable 0.74x / 1.24x / 0.89x. Until the newest 200 alone
//           (TOVRIN_BENCH_UNTIL_NEWEST=1): 0.44 s [32-50], 0.37 / 0.45 / 0.49 s [41-47], 0.14-0.18 s
//           CPU until then.
//   Main at e34bf2e and the change on 7f7df5d, each its own build, one after the other: main
//           [load 39-44, 41-12]: newest 200 after 0.89 / 0.99 s (the first run's 200 bodies), all
//           listed and searchable 48.6 / 53.4 s, CPU 42.9 / 45.9 s, 130 / 123 MB; mbsync FSync off
//           17.0 / 23.4 s (listed 2.86x / 2.29x), on 51.9 / 76.0 s (0.94x / 0.70x); until the
//           newest 200 alone 1.16 / 0.92 s [35-46], 0.56-0.59 s CPU. The change [load 40-46,
//           9-4]: newest 200 after 0.41 / 0.42 s, all listed 11.9 / 8.3 s, every body stored and
//           searchable 61.0 / 58.7 s, CPU 49.4 / 51.3 s, 152 / 158 MB; mbsync FSync off 23.4 /
//           24.3 s (listed 0.51x / 0.34x), on 96.2 / 63.5 s (searchable 0.63x / 0.92x); until the
//           newest 200 alone 0.56 s [46-41], 0.38 s [12-9], 0.17-0.18 s CPU.
//   The cost: every row now travels twice in the work answers (its stub, then its body), about
//   20,000 rows more written, read and applied, and the walk's pages written without bodies
//   first: CPU 49.4-51.3 s against main's 42.9-45.9 s in these runs; peak RSS 152-158 MB
//   against 123-130 MB (allocator in use 53-75 MB at the sampled peak against 36 MB; where it
//   goes is not looked into yet), under the 200 MB goal. Store 1.07-1.08x as before.
// The walk after a first listing: a run lists pages for about a second, the next asked of the
// server while the one before is written, and a page's stubs are written without looking each up
// in the store twice first. Until all listed (TOVRIN_BENCH_UNTIL_LISTED=1, TOVRIN_BENCH_SKIP_MBSYNC=1), realistic
// mail, 20,000, the bench on cores 11-12 (taskset), the same bench binary with main's (86fa2edd)
// or the new core library (LD_LIBRARY_PATH), interleaved [load 8-13]; all listed / CPU until
// then / peak RSS:
//   main: 4.42 s / 3.03 s / 87.5 MB, 5.53 / 3.98 / 76.1, 8.54 / 4.64 / 75.7, 8.98 / 4.23 / 76.0.
//   About a second a run (four or five pages), first kept: 4.54 / 4.07 / 125.7, 4.13 / 3.60 / 126.6,
//           3.92 / 3.32 / 125.5: by the medians 4.13 s against 7.0 s, CPU 3.60 s against 4.1 s,
//           peak RSS 126 MB against 76 MB: worse, the answers of 8,000-10,000 rows and two pages
//           of stubs at once (not the allocator's arenas: MALLOC_ARENA_MAX=2 changes little).
//   Tried: two pages a run: 3.92 / 2.91 / 96.1, 6.74 / 3.27 / 96.2, 4.12 / 3.12 / 96.8 (102.2 MB
//           with MALLOC_ARENA_MAX=2, main 84.0): as fast here, 30 MB less, but no faster than
//           main in the window (bench/window); the single lookup alone: 6.53 / 4.34 / 76.9, 5.83
//           / 2.58 / 78.3.
//   Two pages a run, kept in the end: once the store's file was no longer mapped a first sync of
//           20,000 peaked 84-86 MB headless, and a second's walk set the peak (all listed / CPU /
//           peak, the bench on cores 13-14, one binary, the pages a run set by a knob tried and
//           removed, alternating [load 2-8]): a second (five pages) 2.62 / 2.38 / 118.2, 2.61 /
//           2.43 / 121.0, 3.32 / 3.01 / 114.4, 2.62 / 2.41 / 119.6; four 3.52 / 3.10 / 111.2, 3.52
//           / 3.05 / 110.0; three 3.31 / 2.83 / 97.5, 3.84 / 3.31 / 98.8; two 3.21 / 2.56 / 85.0,
//           3.51 / 2.76 / 84.8, 4.13 / 3.18 / 84.7, 5.03 / 4.06 / 84.6; one (the lookup alone)
//           4.51 / 3.09 / 76.7, 6.83 / 4.55 / 66.2.
// Earlier figures, uniform 3 KB texts (TOVRIN_BENCH_CORPUS=uniform)
// (RelWithDebInfo, 8 shared cores; wall until all listed / this process's CPU / peak RSS):
//   20,000, the store's file mapped 16 MB and blocks of 4 MB and more given back when freed (as
//           now), against 64 MB and the allocator's own threshold, on 2 cores of their own, paired
//           [load 3-10]: 82.9 / 79.6 s / 145.7 MB and 92.9 / 88.2 s / 138.8 MB against 73.2 / 68.4
//           s / 178.0 MB and 88.7 / 83.5 s / 180.0 MB (64 MB with the allocator's own threshold:
//           71.3 / 67.8 s / 209.3 MB [load 1.5]); mbsync 2.3-3.5 s (25-37x). File pages at the peak
//           50 MB instead of 94 MB.
//   20,000: 119.3 s / 90.1 s / 187 MB, newest 200 after 1.20 s, mbsync 5.60 s (21x), load 15; a
//           run under perf 157.2 s / 83.4 s / 185 MB, mbsync 3.86 s (41x), load 13-15; another
//           108.7 s / 85.2 s / 201 MB, newest 200 after 1.03 s, mbsync 3.62 s (30x), load 8-9 (the
//           allocator's kept free memory 38-52 MB from run to run).
//           At the peak: file pages 94.5 MB (the store's 64 MB mapping ~57 MB, libraries ~37 MB),
//           allocator in use 33.8 MB (the list's 20,000 messages most of it), free memory it keeps
//           39.8 MB and 19.6 MB of its own mappings (both the core's answer buffer growing).
//           With only the list diff by position: 120.7 s / 108.7 s / 312 MB (anonymous 218 MB: in
//           use 73 MB, kept free 125 MB), mbsync 3.71 s, load 21-23. Peak heap then (heaptrack): the
//           core reading its own answer back 20.6 MB, the interface's copy of the answer 18.2 MB,
//           the answer's messages 16.3 MB, the application's copy of the text 10.8 MB, whole
//           stored messages loaded into the sync's own list (the bench did not load bodies as
//           the application does) 9.3 MB, the remembered answer text ~20 MB.
//           Earlier: 144.4 s / 161.1 s / 316 MB, mbsync 1.81 s (80x), load 3-5; before the
//           answers were read in one pass: 563.1 s / 597.2 s / 438 MB (302x), load 3-11.
//   2,000:  3.02 s / 2.00 s / 72 MB, newest 200 after 0.74 s, mbsync 0.44 s (6.8x), load 15 (same
//           run as the first 20,000); 3.24 s / 2.42 s / 72 MB, mbsync 0.59 s (5.5x), load 8; earlier
//           2.44 s / 2.07 s / 83 MB (11x), before 6.05 s (27x).
//   Peak RSS step by step at 20,000 (one run each, load 11-30): rows remembered by digest, not
//           by the answer's text 312 -> 256 MB; bodies loaded as the application loads them 229
//           MB; the core's answer read in place, without copies 198 MB; one flat row table 187 MB.
//           With MALLOC_MMAP_THRESHOLD_=4194304 (large blocks mapped and given back at once, not
//           kept free): 192 MB before the in-place answer; the rest of the way is the file pages.
//   Profile at 20,000 (perf, 199 Hz, load 13-15): SQLite 29 %, kernel 21 %, libc 19 % (memcmp 4.7,
//   memmove 4.3, memchr 2.4, mutexes 2.7, malloc 1.6), the application's own code 14 % (reading
//   the answer: skipping rows, their digests and the row table 9.4 %; the list diff 0.6 %; shared
//   pointer counts 1.2 %), the core 11.6 % (writing the answer's list 5 %). Before: the list diff
//   and its id hashing 8 %, reading the answer 7 % plus most of memcmp 5 %, memmove 17 %.
// SQLite's memory by connection instead of for the whole process: no soft heap limit (16 MB),
// each connection's own cache 16 MB (the application's 8 MB, the sync's freed when a piece of
// work ends), and none of the file mapped (was its first 16 MB). Old and new core library with
// the same bench binary, the bench on 2 cores of its own (taskset -c 7,8), builds and trains on
// 7 others; wall until searchable / CPU / peak RSS:
//   100,000 (TOVRIN_BENCH_SKIP_MBSYNC=1), alternating: limit [load 9-13] 150.0 s / 138.1 s /
//           103.0 MB; own 16 MB caches [11-15] 201.1 / 166.5 / 103.6; limit [15-16] 195.5 /
//           164.9 / 101.4; own caches [16-19] 203.0 / 174.3 / 104.8. The same within the load's
//           swing, and the same bytes written (18.87-18.91 GB) and read (17.6 GB; 3.89 / 4.05
//           million calls): the limit did not cost the writer measurably here; last session's
//           slower 100,000 figures sat within this swing too. No limit and 64 MB caches [8-3]:
//           132.5 / 136.0 / 145.1 MB (SQLite's heap up to 62.8 MB): not kept. Own caches and
//           nothing mapped [3-10] 222.9 / 215.6 / 90.1 MB, then limit [10-3] 145.6 / 146.4 / 102.1,
//           then own caches and nothing mapped again [3-5] 165.2 / 156.0 / 90.1 (reads 3.75 /
//           3.87 / 3.85 million calls): peak 12 MB lower; CPU 215.6 and 156.0 s against 138.1-
//           164.9 s with the limit: not yet shown to be no worse at this size.
//   20,000: limit 34.5 s / 28.8 s / 98.3 MB [13], 36.5 / 36.8 / 101.4 [17]; own caches 35.8 /
//           31.8 / 101.8 [16], 36.8 / 35.8 / 100.9 [13], 37.7 / 36.7 / 100.6 [13], 40.3 / 33.3 /
//           103.3 [13]; own caches and nothing mapped 50.5 / 35.7 / 84.1 MB [12-13], 31.4 /
//           29.6 / 85.7 [13] (the mapped file pages were 16 MB of the peak; 722-750 thousand
//           read calls against 677-693 thousand mapped: the pages once mapped now read).
// No list, counts or calendar read after a poll that found nothing, and no search of a folder
// whose STATUS is unchanged since its listed mail matched (both for the idle window; the bench's
// first sync hardly meets either): main 86fa2edd against it, two binaries, taskset -c 13,14,
// 20,000, mbsync left out; searchable / CPU / peak: old 48.2 s / 35.8 s / 97.4 MB [load 11-14],
// 49.4 / 39.8 / 100.6 [12-13]; new 44.3 / 43.9 / 102.0 [13-14], 44.0 / 38.6 / 101.3 [12-15].
// Listed only (TOVRIN_BENCH_UNTIL_LISTED=1), alternating new/old [13-5]: 5.72 / 5.49, 6.32 /
// 6.13, 6.92 / 7.04 s; CPU until listed 3.9 / 3.8, 4.5 / 4.3, 4.7 / 5.1 s: the same.
// Base64 decoded straight into bytes and a message's text read without a source its bodies are
// not read from (the window's short-lived peaks): main e9b971d against it, two binaries with their
// own core libraries, alternating, taskset -c 9,10, 20,000, mbsync left out; all listed /
// searchable / CPU / peak: old 4.52 s / 39.7 s / 40.3 s / 94.3 MB [load 13-13], 4.57 / 39.7 / 37.6
// / 93.6 [17-14]; new 4.63 / 39.2 / 40.2 / 93.6 [13-17], 4.74 / 39.1 / 37.6 / 92.1 [14]: the same.
#include <algorithm>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>
#include <nlohmann/json.hpp>

#include "tovrin_app/search.hpp"
#include "tovrin_bench/realistic_corpus.hpp"
#include "tovrin_app_platform/memory.hpp"
#include "tovrin_app_adapters/core_mail_store.hpp"
#include "tovrin_app_sync/sync_coordinator.hpp"
#include "tovrin_test/dovecot_peer.hpp"
#include "tovrin_test/mbsync.hpp"
#include "../process_usage.hpp"

using namespace tovrin_app;

namespace {

class MemorySecrets final : public AccountSecretStore {
 public:
  std::optional<std::string> load(const AccountID&, const std::string& key) override {
    return key == "imap" ? std::optional<std::string>(password) : std::nullopt;
  }
  void save(const AccountID&, const std::string&, const std::string&) override {}
  void remove(const AccountID&, const std::string&) override {}
  void removeAll(const AccountID&) override {}
  std::string password;
};

std::string messageText(int i) {
  std::string body;
  for (int line = 0; line < 40; ++line)
    body += "Line " + std::to_string(line) + " of generated message " + std::to_string(i) + " with ordinary text.\r\n";
  return "From: Sender " + std::to_string(i % 97) + " <sender" + std::to_string(i % 97) +
         "@example.org>\r\nTo: tester@example.org\r\nSubject: Generated message " + std::to_string(i) +
         " token" + std::to_string(i) + "\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\nMessage-ID: <gen" +
         std::to_string(i) + "@example.org>\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body;
}

// What the process holds, read from the kernel and the allocator.
struct MemorySample {
  long rssKb = 0, anonKb = 0, fileKb = 0;
  std::size_t heapInUse = 0, heapFree = 0, mapped = 0;
};

// Bytes this process handed to write calls (the store's file, its log and any temporary file)
// and the number of those calls, from /proc/self/io.
struct WrittenSoFar {
  double bytes = 0;
  long calls = 0;
  double readBytes = 0;  // read calls too: the IMAP answers and the store's pages not in a cache
  long readCalls = 0;
};

WrittenSoFar writtenSoFar() {
  WrittenSoFar w;
  std::ifstream io("/proc/self/io");
  for (std::string key; io >> key;) {
    if (key == "wchar:") io >> w.bytes;
    else if (key == "syscw:") io >> w.calls;
    else if (key == "rchar:") io >> w.readBytes;
    else if (key == "syscr:") io >> w.readCalls;
    else io.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return w;
}

long currentRssKb() {
  // The second field of statm: resident pages.
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

MemorySample sampleMemory() {
  MemorySample s;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    const auto kb = [&](const char* key, long& into) {
      if (line.rfind(key, 0) == 0) into = std::atol(line.c_str() + std::strlen(key));
    };
    kb("VmRSS:", s.rssKb);
    kb("RssAnon:", s.anonKb);
    kb("RssFile:", s.fileKb);
  }
  const auto m = mallinfo2();
  s.heapInUse = m.uordblks;
  s.heapFree = m.fordblks;
  s.mapped = m.hblkhd;
  return s;
}

// Samples every 20 ms and keeps the sample of the highest RSS: where the peak sits.
class PeakWatcher {
 public:
  PeakWatcher()
      : thread_([this] {
          while (!stop_) {
            // The allocator is asked only at a new peak: asking walks all its free lists.
            if (currentRssKb() > peak_.rssKb) {
              const auto s = sampleMemory();
              if (s.rssKb > peak_.rssKb) peak_ = s;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  MemorySample stop() {
    stop_ = true;
    thread_.join();
    return peak_;
  }

 private:
  std::atomic<bool> stop_{false};
  MemorySample peak_;
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  giveLargeBlocksBackWhenFreed();  // as the application does
  QCoreApplication app(argc, argv);
  const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
  tovrin_test::DovecotPeer peer;
  // One file per run: two runs side by side must not trust each other's server.
  const std::string trust = (std::filesystem::temp_directory_path() /
                             ("tovrin_app_sync_bench_ca_" + std::to_string(::getpid()) + ".pem"))
                                .string();
  std::ofstream(trust) << std::ifstream(peer.ca_file()).rdbuf();
  ::setenv("SSL_CERT_FILE", trust.c_str(), 1);
  ::setenv("TOVRIN_CA_FILE", trust.c_str(), 1);
  // Realistic mail (bench/corpus) unless TOVRIN_BENCH_CORPUS=uniform asks for the earlier 3 KB texts.
  const char* corpusEnv = std::getenv("TOVRIN_BENCH_CORPUS");
  const bool uniform = corpusEnv && std::string(corpusEnv) == "uniform";
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // lines as they come, also into a file
  std::printf("seeding %d %s messages...\n", count, uniform ? "uniform" : "realistic");
  double mailBytes = 0;
  peer.seed_inbox_files(count, [&](int i) {
    std::string text = uniform ? messageText(i) : tovrin_bench::realistic_message_text(i);
    mailBytes += double(text.size());
    return text;
  });
  std::printf("mail: %.1f MB\n", mailBytes / 1048576.0);
  {
    // The seeded files go to disk before the clock starts: the sync does not wait behind their
    // writeback (1.4 GB at 20,000), as it would not behind a remote server's.
    QElapsedTimer flushed;
    flushed.start();
    ::sync();
    std::printf("seeded mail flushed to disk in %.2f s\n", flushed.elapsed() / 1000.0);
  }

  QTemporaryDir dir;
  const QString databasePath = dir.filePath(QStringLiteral("tovrinmail.sqlite"));
  Preferences preferences(dir.filePath(QStringLiteral("config/TovrinMail.json")));
  auto secrets = std::make_shared<MemorySecrets>();
  secrets->password = peer.password();
  Account account;
  account.displayName = "Bench";
  account.emailAddress = "tester@example.org";
  account.providerType = ProviderType::imapSmtp;
  account.authType = AuthType::usernamePassword;
  {
    CoreMailStore seed(databasePath.toStdString(), secrets);
    seed.migrate();
    seed.upsertAccount(account);
    nlohmann::json config{{"host", peer.host()}, {"port", peer.tls_port()}, {"username", peer.user()},
                          {"smtpHost", peer.host()}, {"smtpPort", 1}, {"smtpUseTls", true}};
    seed.upsertAccountConfig(account.id, "imap", ProviderType::imapSmtp, config.dump());
  }

  AppModelOptions options;
  options.databasePath = databasePath;
  options.openStore = [secrets](const std::string& path) { return std::make_shared<CoreMailStore>(path, secrets); };
  options.preferences = &preferences;
  AppModel model(options);
  SyncCoordinator coordinator(model);
  // A stand-in for the application's reading road, with its cost: one store read of a run's
  // stored bodies, only for messages the model holds (the bench shows no folder, so none); the
  // rows read are dropped instead of merged into the lists.
  coordinator.setStoredBodiesLoad([&model](const std::vector<MessageID>& ids) -> QFuture<void> {
    std::vector<MessageID> held;
    for (const auto& id : ids)
      if (model.cachedMessage(id)) held.push_back(id);
    if (held.empty()) return QtFuture::makeReadyFuture();
    auto store = model.store();
    return model.runOnCore([store, held = std::move(held)] { store->loadMessages(held); });
  });

  // What the window would be told while the sync runs: the "Mail sync" panel's row changes and
  // the title-bar line's changes.
  long panelAnnouncements = 0, titleAnnouncements = 0;
  auto* panel = coordinator.activityRowsModel();
  for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
    QObject::connect(panel, signal, [&] { ++panelAnnouncements; });
  QObject::connect(panel, &QAbstractItemModel::dataChanged, [&] { ++panelAnnouncements; });
  QObject::connect(model.activity(), &MailActivity::mailTitleBarActivityMessageChanged, [&] { ++titleAnnouncements; });

  QElapsedTimer clock;
  // The first work items' start and end, to see where the time to the newest 200 goes.
  std::vector<std::string> items;
  QObject::connect(&coordinator, &SyncCoordinator::workItemStarted, [&](const SyncWorkItem&) {
    if (items.size() < 24) items.push_back("s" + std::to_string(clock.elapsed()));
  });
  QObject::connect(&coordinator, &SyncCoordinator::workItemFinished, [&](const SyncWorkItem&, bool, const QString&) {
    if (items.size() < 24) items.push_back("e" + std::to_string(clock.elapsed()));
  });
  qint64 first200 = -1, newest200 = -1, allListed = -1, allBodies = -1, lastStoreCheck = -1, worstGap = 0;
  int checkedRows = -1;
  // The coordinator's list holds the folder's newest rows only: whether every message is listed,
  // and every body stored, is asked of the store (its folder count, and whether any row still
  // waits for its body), ten times a second on the core pool.
  struct StoreLook {
    std::int64_t total = 0;
    bool anyWaiting = true;
  };
  std::optional<QFuture<StoreLook>> looking;
  std::vector<std::pair<qint64, int>> growth;  // (ms, rows) until the newest 200 are listed
  // The newest 200 by arrival (the seeding order: UIDs count-199 ... count) are all in the list.
  const auto holdsNewest = [count](const MailboxMessageList& l) {
    const int wanted = std::min(200, count);
    int found = 0;
    for (const auto& m : l.rows()) {
      const auto& id = m->id.providerMessageId;
      const auto colon = id.rfind(':');
      if (colon != std::string::npos && std::atoi(id.c_str() + colon + 1) > count - wanted) ++found;
    }
    return found >= wanted;
  };
  QElapsedTimer since;
  QTimer watchdog;
  watchdog.setTimerType(Qt::PreciseTimer);
  QObject::connect(&watchdog, &QTimer::timeout, [&] { worstGap = std::max(worstGap, since.restart()); });
  PeakWatcher watcher;
  const double cpuAtStart = tovrin_bench::process_cpu_seconds();
  const WrittenSoFar writtenAtStart = writtenSoFar();
  WrittenSoFar writtenListed;
  double cpuListed = 0, cpuNewest = 0;
  clock.start();
  since.start();
  watchdog.start(2);
  model.start();
  MailboxMessageList* list = nullptr;
  std::optional<MailboxID> inbox;
  // TOVRIN_BENCH_UNTIL_NEWEST=1: stops once the newest 200 are listed.
  const bool untilNewest = std::getenv("TOVRIN_BENCH_UNTIL_NEWEST") != nullptr;
  const bool untilListed = std::getenv("TOVRIN_BENCH_UNTIL_LISTED") != nullptr;
  while (allBodies < 0 && !(untilNewest && newest200 >= 0) && !(untilListed && allListed >= 0)) {
    // Waits for work (the 2 ms watchdog wakes it), so this loop adds no CPU of its own.
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (!list)
      for (const auto& m : coordinator.mailboxes(account.id))
        if (m.role == MailboxRole::inbox) {
          list = coordinator.messageList(m.id);
          inbox = m.id;
        }
    if (!list) continue;
    if (first200 < 0 && list->rowCount() >= std::min(200, count)) first200 = clock.elapsed();
    if (newest200 < 0 && list->rowCount() != checkedRows) {
      checkedRows = list->rowCount();
      growth.emplace_back(clock.elapsed(), checkedRows);
      if (holdsNewest(*list)) {
        newest200 = clock.elapsed();
        cpuNewest = tovrin_bench::process_cpu_seconds() - cpuAtStart;
      }
    }
    // Rows are listed from their headers; their bodies follow.
    if (looking && looking->isFinished()) {
      const StoreLook look = looking->resultCount() > 0 ? looking->result() : StoreLook{};
      looking.reset();
      if (allListed < 0 && look.total >= count) {
        allListed = clock.elapsed();
        cpuListed = tovrin_bench::process_cpu_seconds() - cpuAtStart;
        writtenListed = writtenSoFar();
      }
      if (allListed >= 0 && look.total >= count && !look.anyWaiting) allBodies = clock.elapsed();
    }
    if (!looking && clock.elapsed() - lastStoreCheck >= 100) {
      lastStoreCheck = clock.elapsed();
      auto store = model.store();
      looking = model.runOnCore([store, id = *inbox, bodies = allListed >= 0] {
        StoreLook look;
        look.total = store->messageCounts(id, std::nullopt).total;
        look.anyWaiting = !bodies || !store->listMessagesPendingListDisplay(id, 1).empty();
        return look;
      });
    }
    if (clock.elapsed() > 3'600'000) break;
  }
  watchdog.stop();
  if (untilListed && !untilNewest) {
    auto stopped = coordinator.stopAccountWork(account.id);
    while (!stopped.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    watcher.stop();
    std::printf("messages: %d\n", count);
    std::printf("all listed after: %.2f s\n", allListed / 1000.0);
    std::printf("this process's CPU until all listed: %.2f s\n", cpuListed);
    std::printf("this process's writes until all listed: %.1f MB in %ld calls\n",
                (writtenListed.bytes - writtenAtStart.bytes) / 1048576.0, writtenListed.calls - writtenAtStart.calls);
    std::printf("peak RSS of this process: %.1f MB\n", tovrin_bench::peak_rss_kb() / 1024.0);
    std::filesystem::remove(trust);
    return allListed >= 0 ? 0 : 1;
  }
  if (untilNewest) {
    // The account's work is stopped and awaited, so that nothing runs on while the store and the
    // server go.
    auto stopped = coordinator.stopAccountWork(account.id);
    while (!stopped.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    watcher.stop();
    std::printf("messages: %d\n", count);
    std::printf("newest 200 listed after: %.2f s (rows listed at:", newest200 / 1000.0);
    for (const auto& [ms, rows] : growth) std::printf(" %d@%.2fs", rows, ms / 1000.0);
    std::printf(")\nfirst work items (start s / end e, ms):");
    for (const auto& i : items) std::printf(" %s", i.c_str());
    std::printf("\nthis process's CPU until the newest 200 were listed: %.2f s\n", cpuNewest);
    std::filesystem::remove(trust);
    return newest200 >= 0 ? 0 : 1;
  }
  const auto atPeak = watcher.stop();
  // SQLite's own heap (page caches of every connection, statements), now and at its highest.
  sqlite3_int64 sqliteNow = 0, sqliteHigh = 0;
  sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &sqliteNow, &sqliteHigh, 0);
  // Searchable: the oldest message is found by a word only its stored body has.
  MailSearchQuery query;
  query.freeText = uniform ? "token1" : "bodyword1";
  auto store = model.store();
  auto found = model.runOnCore([store, id = account.id, query] { return store->searchMessages(id, std::nullopt, query, 10); });
  while (!found.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  const bool searchable = !found.result().empty();
  const qint64 total = clock.elapsed();
  const double cpuTotal = tovrin_bench::process_cpu_seconds() - cpuAtStart;
  const long rss = tovrin_bench::peak_rss_kb();
  double storeBytes = 0;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::error_code error;
    const auto size = std::filesystem::file_size(databasePath.toStdString() + suffix, error);
    if (!error) storeBytes += double(size);
  }

  std::printf("messages: %d\n", count);
  std::printf("first 200 listed after: %.2f s\n", first200 / 1000.0);
  std::printf("newest 200 listed after: %.2f s (rows listed at:", newest200 / 1000.0);
  for (const auto& [ms, rows] : growth) std::printf(" %d@%.2fs", rows, ms / 1000.0);
  std::printf(")\nfirst work items (start s / end e, ms):");
  for (const auto& i : items) std::printf(" %s", i.c_str());
  std::printf("\n");
  std::printf("announcements until all listed: sync panel %ld, title bar %ld\n", panelAnnouncements,
              titleAnnouncements);
  std::printf("all listed after: %.2f s (every body stored after %.2f s; searchable: %s, %.2f s)\n",
              allListed / 1000.0, allBodies / 1000.0, searchable ? "yes" : "no", total / 1000.0);
  std::printf("this process's CPU until all listed: %.2f s (until searchable %.2f s)\n", cpuListed, cpuTotal);
  const WrittenSoFar writtenTotal = writtenSoFar();
  std::printf("this process's writes until all listed: %.1f MB in %ld calls (until searchable %.1f MB in %ld)\n",
              (writtenListed.bytes - writtenAtStart.bytes) / 1048576.0, writtenListed.calls - writtenAtStart.calls,
              (writtenTotal.bytes - writtenAtStart.bytes) / 1048576.0, writtenTotal.calls - writtenAtStart.calls);
  std::printf("this process's reads until searchable: %.1f MB in %ld calls\n",
              (writtenTotal.readBytes - writtenAtStart.readBytes) / 1048576.0,
              writtenTotal.readCalls - writtenAtStart.readCalls);
  std::printf("store on disk: %.1f MB for %.1f MB of mail (%.2fx)\n", storeBytes / 1048576.0, mailBytes / 1048576.0,
              storeBytes / mailBytes);
  {
    // Where the bytes are: the file's pages by table and index, its free pages, the log beside it.
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(databasePath.toStdString().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* stmt = nullptr;
      const char* sql =
          "SELECT name, sum(pgsize) FROM dbstat GROUP BY name HAVING sum(pgsize) > 262144 UNION ALL SELECT "
          "'(free pages)', (SELECT freelist_count FROM pragma_freelist_count) * (SELECT page_size FROM "
          "pragma_page_size) ORDER BY 2 DESC";
      if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK) {
        std::printf("store pages:");
        while (sqlite3_step(stmt) == SQLITE_ROW)
          std::printf(" %s %.1f MB;", reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                      sqlite3_column_double(stmt, 1) / 1048576.0);
        std::printf("\n");
      }
      sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    std::error_code error;
    const auto wal = std::filesystem::file_size(databasePath.toStdString() + "-wal", error);
    std::printf("store's write-ahead log: %.1f MB\n", error ? 0.0 : double(wal) / 1048576.0);
  }
  std::printf("GUI thread worst stall: %lld ms\n", static_cast<long long>(worstGap));
  std::printf("peak RSS of this process: %.1f MB\n", rss / 1024.0);
  std::printf("at the sampled peak (%.1f MB): anonymous %.1f MB, file pages %.1f MB; allocator in use %.1f MB, "
              "free in its arenas %.1f MB, in own mappings %.1f MB\n",
              atPeak.rssKb / 1024.0, atPeak.anonKb / 1024.0, atPeak.fileKb / 1024.0, atPeak.heapInUse / 1048576.0,
              atPeak.heapFree / 1048576.0, atPeak.mapped / 1048576.0);
  std::printf("SQLite heap when all listed: %.1f MB (highest %.1f MB)\n", double(sqliteNow) / 1048576.0,
              double(sqliteHigh) / 1048576.0);
  // The application's figures first: mbsync with FSync on takes long at large sizes.
  // TOVRIN_BENCH_SKIP_MBSYNC=1 leaves it out (runs that compare two builds of the application).
  if (std::getenv("TOVRIN_BENCH_SKIP_MBSYNC")) {
    std::filesystem::remove(trust);
    return allListed >= 0 && searchable ? 0 : 1;
  }
  const auto mbsync = tovrin_test::run_mbsync_pull(peer);
  const auto mbsyncFsync = tovrin_test::run_mbsync_pull(peer, true);
  std::printf("mbsync (FSync off): %.2f s for %zu messages (exit %d)\n", mbsync.seconds, mbsync.messages,
              mbsync.exit_code);
  std::printf("mbsync (FSync on): %.2f s for %zu messages (exit %d)\n", mbsyncFsync.seconds, mbsyncFsync.messages,
              mbsyncFsync.exit_code);
  if (mbsync.seconds > 0) std::printf("ratio listed / mbsync FSync off: %.2f\n", (allListed / 1000.0) / mbsync.seconds);
  if (mbsyncFsync.seconds > 0)
    std::printf("ratio searchable / mbsync FSync on: %.2f\n", (total / 1000.0) / mbsyncFsync.seconds);
  std::filesystem::remove(trust);
  return allListed >= 0 && searchable ? 0 : 1;
}
