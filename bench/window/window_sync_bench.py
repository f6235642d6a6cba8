#!/usr/bin/python3
"""The real program's first sync, measured from outside: tovrin-mail with its window under Xvfb
(1280x800, Mesa's software renderer, as on a machine without a GPU driver, a VM or a remote
desktop), beside mbsync pulling the same mailbox from the same Dovecot in the same run. Two
scenarios (TOVRIN_BENCH_SCENARIO):
  fill     the IMAP account added to an empty inbox, the program started on it, then the inbox
           filled with the realistic corpus (bench/corpus) once the window is up; the clock
           starts with the fill;
  present  the account added, the mail put in the server's inbox, then the program started on
           it, as a new user opens it on an account that already holds mail; the clock starts
           with the program.
TOVRIN_BENCH_CORPUS names the corpus's mix ("project", the default, or "personal");
TOVRIN_BENCH_NEWEST=html makes its newest message a newsletter (the one the window shows first,
with the web engine), "drawn" leaves it as the corpus draws it.
TOVRIN_BENCH_RESULTS=FILE adds one JSON line of the run's figures to FILE; `window_sync_bench.py
--table FILE...` prints the runs in them as one table.

Run through bench/window/run (it builds and starts the demo's peers and profile); this file is the
demo's driver (tools/demo/run-demo --driver) and reads the DEMO_* environment it sets.

What is read, and how: the store read-only (its inbox's count of listed rows, the rows still waiting
for their body, the newest 200 by arrival, and a full-text search for the oldest message's body
word); /proc for the process's CPU (all its threads), its RSS and peak RSS (VmHWM), the memory it
holds itself (RssAnon with RssShmem, sampled over the run and at rest: its files' pages are the
system's file cache's), and its threads' CPU by name over 15 s in the middle of the sync. After the
bodies, the run waits until every message with its body has a phishing verdict (the background
look that follows them), and gives the time and the CPU until then. The web engine's helper processes are reported
apart. The clock starts when the messages are in the server's inbox (moved into it at once from a
folder beside it, written before the program started); "noticed" is when the first row of them is
in the store (the program's next look at the inbox), and the other times are also given from there.
"On screen" is read as "in the store": the list shows the store's newest rows.

Figures, 20,000 realistic messages (1,403 MB), this machine's 15 cores shared with six engineers'
builds and test trains (no pinning), one run each; "noticed" varies with where the inbox's poll was:
  main before (358e692) [load 23-30]: noticed after 28.3 s; all listed 6.8 s after it, every body
    stored 82.7 s after the fill; CPU 165.1 s (22.1 s until listed); RSS 200 MB with the window up,
    peak 357.6 MB; threads in the middle of the sync: Mesa's rasteriser 1.70 cores, the GUI thread
    0.52, the core pool 0.44, the render thread 0.19; 60 s idle after: 30.9 % of a core (the core
    pool 24.6 %, the rasteriser 3.8 %), 361.5 MB; mbsync [load 20] FSync no 13.4 s, yes 99.7 s.
  Still marks, software scene graph (96a8f28), two runs [load 48-60 / 39-45]: noticed after 13.6 /
    28.7 s; all listed 19.7 / 8.0 s after it, every body stored 166.0 / 82.7 s after the fill; CPU
    59.4 / 67.3 s (8.0 / 9.0 until listed); RSS 148 MB with the window up, peak 294.5 / 304.7 MB;
    the middle of the sync: the GUI thread 0.26 / 0.52 cores, the core pool 0.20 / 0.52, no
    rasteriser or render thread; 60 s idle after: 0.35 / 0.38 % of a core, 258.7 / 279.6 MB;
    mbsync (first run) [load 32] FSync no 42.7 s, yes 135.0 s.
  2,000 (147 MB), mbsync left out [load 44-51]: main: all listed 1.9 s after it noticed, every body
    stored 48.1 s after the fill, CPU 28.1 s, peak 402.4 MB, 60 s idle after 28.3 % (the core pool
    25.1 %); still marks with OpenGL: 34.2 s, CPU 7.5 s, peak 300.3 MB; and the software scene
    graph: 0.9 s after it noticed, 34.6 s, CPU 6.7 s, peak 254.0 MB, 30 s idle after 0.30 %.
  Frames drawn (the scene graph's render-loop log), 2,000 [load 40-51]: main about 360 until every
    body was stored (40.7 s: 9 a second, the spinner's pace on this loaded machine) and 56 in the
    20 s idle after; software scene graph and still marks: 34 in 21.0 s (1.6 a second), none idle.
  300 with OpenGL, 20-30 s idle after the sync [load 45-49]: 0.00 and 0.43 % of a core (the rasteriser 0.33 %).
  Where the memory is, idle after the sync: anonymous 144-147 MB (33 MB with the window up and no
    mail), file-backed 111-129 MB (Mesa's LLVM 43 MB: the web engine needs an OpenGL context even
    where the window is drawn in software; the program 11 MB, the store's mapped pages 15 MB).
    With MALLOC_ARENA_MAX=2 (5,000 messages) the same: the memory is live, not the allocator's.
    A heap profile of a 2,000 sync (heaptrack, peak heap 153 MB): live at the end, SQLite's page
    caches 69 MB (64 MB allowed a connection, one connection a thread; 58 MB of it grown by the
    phishing scan's reads of whole messages); the largest peaks, the calendar's invitation reindex
    reading stored messages whole, 50 at a time, to find invitations (40 MB of decoded messages,
    37 MB of the core's answer text, 15 MB more in the app's copy), and the reading road's
    hydration (8 MB). The headless bench has neither the calendar nor the phishing scan.
  The invitation reindex reading 8 messages at a time (and main at 36a71e0 beside it) [load 34-41]:
    20,000: noticed after 28.7 s, all listed 10.9 s after it, every body stored 100.5 s after the
    fill, CPU 74.2 s, 53 frames (0.5 a second), peak 284.9 MB (294.5 / 304.7 before: within what
    runs vary), 30 s idle after 0.43 %, 254.3 MB; 2,000: peak 238.4 / 256.0 MB.
  SQLite's memory by connection (no soft heap limit for the process; each connection's own cache
    16 MB, the application's 8 MB) and none of the store's file mapped (was its first 16 MB), the
    same program with the old and new core library (TOVRIN_BENCH_APP_ENV=LD_LIBRARY_PATH=...),
    pinned to cores 7,8, mbsync left out: 20,000 limit [load 12-14]: CPU 54.5 s, peak 205.5 MB
    (sampled 198.1), idle 135.2 MB (the store's mapped pages 14.9 MB) and 0.35 %; own caches
    [6-13]: 56.4 s, 200.3 MB (197.0), idle 136.9 MB (16.2 MB mapped) and 0.42 %; own caches and
    nothing mapped [17-21]: 46.6 s, 193.8 MB (175.8), idle 118.5 MB and 0.43 %; [13-14] 58.1 s,
    200.8 MB (194.4), idle 120.3 MB and 0.47 %.
    The peak's line now gives what it is made of at the highest sample (anonymous mappings as
    resident/size MB): at 20,000 one block of 23 MB (20.7 resident), thread heaps of 6-12 MB,
    the main heap 23-24 MB.
  Where the peak is, main at 3047457 (the phishing scan reading message text, the store as above),
    20,000, cores 7,8 [load 4-11]: peak 207.5 MB (sampled 192.8), CPU 49.5 s, idle 118.9 MB and
    0.08 %. The highest samples come 7-10 s after the last row is listed: anonymous 117-126 MB, of
    it one thread's heap of 24-31 MB resident, others of 5-15 MB, the main heap 21-23 MB; the
    file pages 72 MB (the program and Qt). The peak (VmHWM) sits 7-20 MB above the highest
    100 ms sample: short-lived blocks. Heap profile (heaptrack, its library preloaded through
    TOVRIN_BENCH_APP_ENV, the data read from a named pipe; heap peak 106 MB): before the
    phishing scan read text only, its whole messages were about 50 MB of the heap's peak; after
    it, the invitation reindex's whole stored messages, 8 at a time, about 25 MB (the decoded
    sources 15.7, the core's answer and its parse). Tried, not kept: the reindex reading one
    message at a time: peak 207.2 / 208.8 MB (sampled 199.8 / 193.3) against 207.5 / 221.3 MB
    (192.8 / 201.9) at 8, alternating [load 4-11]: no lower.
  Where the CPU goes (perf record -e cpu-clock at 199 Hz with DWARF stacks beside the program,
    cores 9,10, 20,000, mbsync left out [load 6-8]): the core's sync threads 60 % (SQLite writes,
    the WAL, the kernel's file writes and page faults), the core pool 32 %, the GUI thread 3 %. Of
    the pool, the phishing scan of arriving mail 26 % of the process: each stored message read
    whole, its source base64 in the core's JSON answer, decoded, then encoded again for the
    scanner; the invitation reindex 3 %, the reading road's hydration 2 %.
  The phishing scan reading a message's text only (bodies and attachment names, no source) and
    handing the scanner no source, old (86fa2ed) and new side by side, cores 9,10, 20,000, mbsync
    left out, 8,801 verdicts stored in every run: old CPU 41.4 / 44.4 / 55.5 / 69.4 s (the pool
    12.8 / 6.8 / 23.1 / 23.8 s; how much of it meets stored bodies moves with the timing) [load
    13-16 / 16-21 / 12-14 / 7-8], new 42.6 / 44.5 / 42.3 / 45.2 s (the pool 8.3 / 7.6 / 7.6 /
    9.6 s) [12-22 / 12-16 / 10-15 / 10-11]; peak 193.1-225.1 MB old, 186.6-197.8 MB new; idle
    132-137 MB and 0.10-0.20 % both. glibc's sliding mmap threshold instead of the fixed 1 MB
    (the new code otherwise): CPU 46.0 / 48.7 s, peak 255.7 / 262.8 MB, idle 195.7 / 198.8 MB
    [load 10-13 / 8-13]: no CPU to gain, so the threshold stays.
  The allocator's settings, the same build with glibc's through the environment (the mmap
    threshold through a build reading it), cores 13,14, mbsync left out, idle span 20 s, runs
    alternating; peak RSS MB / CPU s / every body stored after noticed s [load during the sync]:
    2,000: main 215.7 / 7.4 / 5.2 [1.3-2.2], 224.2 / 9.5 / 6.6 [4.7-6.0], 232.1 / 6.6 / 4.8
      [3.8-4.3]; one heap for every thread (MALLOC_ARENA_MAX=1) 187.3 / 7.7 / 5.4 [0.8-1.2],
      194.1 / 7.0 / 5.0 [2.5-3.1], 198.1 / 5.9 / 4.3 [2.4-3.1]; two heaps 190.4 / 9.2 / 6.6
      [0.8-3.0]; four 211.5 / 9.1 / 6.4 [4.1-5.0]; mmap threshold 512 KB 221.4 / 9.0 / 6.5 [1.9-2.4].
    20,000: main 202.3 / 46.2 / 40.6 [5.8-8.1], 204.8 / 46.2 / 41.0 [6.7-9.7], 206.7 / 38.0 /
      35.7 [3.5-4.1]; one heap 180.3 / 46.7 / 40.7 [6.5-7.6], 178.1 / 59.5 / 55.3 [8.6-12.6],
      177.8 / 52.0 / 47.5 [3.2-5.5]; one heap with a 4 MB trim threshold and 1 MB top pad 180.9
      / 51.3 / 52.4 [4.1-4.9]; two heaps 188.4 / 52.8 / 45.7 [5.4-7.3], 189.0 / 56.0 / 52.9
      [8.2-13.0]; mmap threshold 512 KB 204.4 / 53.8 / 46.8 [2.6-4.2], 256 KB 202.2 / 55.2 /
      50.9 [5.8-9.1]. Idle at 20,000 119.6-123.6 MB and 0.10-0.15 % in all of them.
    One heap takes 22-34 MB off the peak (the pool's and the sync's heaps of 5-15 MB resident
    each are gone from the anonymous mappings; the VmHWM still stands 10-20 MB above the highest
    sample) but costs CPU in every thread from the fill on (tovrin-mail, the GUI thread and
    the core's, 24-30 s against 20-24 s; the pool 8-11 against 6-8 s; the heap's trim and top
    pad are not it) and up to 14 s on the bodies, which would put the searchable ratio over its
    goal. Two heaps cost as much for less. A lower mmap threshold gives no lower peak and more
    CPU. None kept. Headless (bench/app-sync) 20,000, one pair [4.7-3.2]: main 92.7 MB / 43.3 s,
    one heap 81.5 MB / 45.2 s (21.0 and 20.0 MB free in the heaps at the peak).
    Every heap trimmed (malloc_trim) each time the core pool's last running job ended, a build
    trying it: 2,000 210.2 / 8.3 / 5.9 [6.3-7.5] and 229.7 (sampled 186.8) / 8.8 / 6.4
    [6.2-8.1] against main 221.8 (sampled 203.4) / 7.5 / 5.5 [5.2-6.4]; 20,000 204.3 / 49.0 /
    46.8 [12.0-13.6]. The samples sit 15 MB lower at 2,000, the peak (VmHWM) does not: the
    short-lived blocks above set it. Not kept.
  Idle after the sync, pinned to 2 cores (13,14), mbsync left out, 60 s from 2 s after every body
    was stored; perf (cpu-clock, sched_switch) over the span (TOVRIN_BENCH_IDLE_PROBE). The thread
    named tovrin-mail is the GUI thread and the core's work-item thread together (the core's own
    threads carry the process's name).
    20,000, main (86fa2edd) [load 12.3-6.2 / 8.5-9.5]: 0.36 / 0.41 % of a core, 147.7 / 135.5 MB,
      12 / 10 frames. Each poll of the shown inbox (every 30 s) cost about 90 ms: the core's look at
      what became of the mail listed before 50 ms (every stored id and unread id read, two UID
      SEARCHes naming every UID), the pool 27 ms (the model reading the inbox's list and counts
      again and the calendar reading its mail for invitations, after a poll that found nothing),
      the GUI thread 14 ms (copying the list read). malloc_trim: 13 ms after the sync, about
      0.3 ms after each poll (kept).
    A poll that found nothing reads no list (a1d385f8) [load 17.5-15.0]: 0.30 %, 131.1 MB, 10 frames,
      the pool below 0.05 %.
    And a folder the server's STATUS reports unchanged since its listed mail matched is not
      searched (cdd38c49) [load 26.5-15.9]: 0.10 %, 136.2 MB, 6 frames, no thread above 0.05 %.
    100,000, main [load 2.6-15.2]: 1.18 %, 142.8 MB, 13 frames; the core's look 275 ms a poll.
      Both changes [load 6.6-12.7]: 0.68 %, 142.2 MB, 5 frames: 0.52 % of it the one full look
      after the sync (310 ms, once: the walk's pages may have changed meanwhile), then one STATUS
      a poll. From 45 s after the sync, 121 s (TOVRIN_BENCH_IDLE_AFTER=45) [load 10.2-10.8]:
      0.03 %, 141.2 MB, 4 frames, no thread above 0.05 %.
  Where the listing's time goes, 20,000, pinned to 2 cores (11,12; TOVRIN_BENCH_CPUS) with
    three other engineers' window benches and test trains on the machine, timers in the program
    (not kept): the inbox's poll took its first 400 rows (the oldest page and the newest) in
    0.17 s, so "noticed" leaves out little of the program's own work; then the walk, one run a
    page of 2,000: the NOOP 1-6 ms, the UID SEARCH 5-10 ms, the UID FETCH of envelopes 130-170 ms
    (the server), its parse 15-20 ms, each stub looked up in the store twice before its write
    25-50 ms, the 2,000 stubs written in one transaction 170-180 ms, the answer's rows 17-28 ms,
    read back 10-15 ms, the GUI thread's merge 4 ms: 0.43 s a page, the server and the store one
    after the other; the last 1,800 in pages of 200 (0.5 s). Nothing else waits between pages
    (the bodies start once the walk ends). TOVRIN_BENCH_TRACE=FILE writes the listed rows and the
    process's CPU every 0.1 s: a page that takes 0.5-1 s while the CPU stands still is a wait
    on the disk or the server (the other benches' writes), the runs' largest spread.
  The walk going on within a run, the next page asked for while the one before is written, and
    a page's stubs written without those lookups (one query says which the store holds); the
    same tovrin-mail with main's (86fa2edd) or the new core library (LD_LIBRARY_PATH; main's
    first run its own build), runs alternating; all listed after noticed / CPU until all listed
    / CPU until every body stored / peak RSS / mbsync FSync no [load during the sync]:
      main: 4.24 s / 4.7 s / 41.8 s / 212.1 MB / 9.55 s [8-12]; 4.44 / 5.1 / 46.5 / 198.4 / 17.12
        [16-18]; 5.64 / 6.1 / 55.0 / 214.1 / 15.84 [16-20]; 5.45 / 6.5 / 56.0 / 210.3 / 14.14
        [8-11]; 10.57 / 8.0 / 46.9 / 189.1 / 15.79 [12-16] (median 5.45 s; 0.26-0.67x FSync no).
      Pages for about a second a run (four or five), kept: 4.43 / 3.6 / 37.0 / 208.4 / 12.73
        [16-18]; 3.94 / 4.1 / 42.8 / 209.9 / 30.55 [11-18]; 4.86 / 5.0 / 47.3 / 209.0 / 13.05
        [12-15] (median 4.43 s, -19 %; CPU until listed 4.1 s against 6.1 s, until every body
        stored 42.8 s against 46.9 s by the medians; 0.13-0.37x FSync no).
      Later, the machine slower (mbsync left out), one after the other: main 6.56 / 7.4 / 67.7 /
        209.1 [8-11]; two pages a run 4.74 / 5.1 / 48.1 / 209.1 [4-5]; about a second a run
        3.44 / 3.8 / 42.1 / 213.2 [4-8]. Two pages a run, earlier at [7-10] and [5-8]: 5.96 / 6.4
        / 62.8 / 215.3 and 5.57 / 6.2 / 63.8 / 235.4. Two pages keep the headless bench's peak
        20 MB lower (bench/app-sync) but list no faster here than main.
      The walk within a run without the single lookup: 6.44 / 4.1 / 38.0 / 220.6 / 15.31 [12-14],
        4.63 / 5.0 / 42.5 / 214.0 / 15.64 [19-26]. With its commits' checkpoints made beside it
        as a hydration's are: 7.76 / 4.4 / 47.4 / 208.7 / 16.42 [13-15], left out. Newest 200
        0.00 s after noticed and every body stored 48-85 s after the fill in all of them. On 2
        cores the program, its server and the GUI thread share the CPU, so the overlap buys less
        than on more cores; mbsync's own time moved 9.6-30.6 s between these runs.
  The short-lived peaks (2,000: the VmHWM 16-36 MB above every 100 ms sample). /proc/PID/status
    read every 2 ms beside the program shows a saw: the RSS climbing 20-40 MB in 100-200 ms and
    falling back at once, several times a second while bodies are stored. Where each climb's pages
    were first touched (perf record -e page-faults/period=64/ with DWARF stacks, -k CLOCK_MONOTONIC
    to line it up with the samples): whole stored messages read through the application's store
    (the shown rows' stored bodies, 40 messages in one read, 7.9 MB of sources; the invitation
    reindex, 8 a read), each source held as the core's base64 answer, the copy lifted from it, its
    parse, the text dumped again for each record and parsed again, then decoded through a working
    copy of four bytes a character (16 MB for a 3 MB source); and the phishing scan's text reads,
    SQLite holding each large source whole (2x its size) though the text leaves it out.
  Base64 decoded straight into bytes, and the shown rows' stored bodies read 8 messages to a read
    (main e9b971d and the new tovrin-mail, the same core library, alternating, cores 9,10, mbsync
    left out), peak (sampled) / CPU / listed after noticed [load during the sync]:
      2,000: main 228.1 (200.9) / 8.2 s / 0.66 s [2.3-4.3], new 193.0 (182.2) / 6.4 / 0.49
        [2.8-3.6], main 226.3 (191.5) / 6.9 / 1.01 [2.4-6.7], new 201.5 (191.5) / 9.7 / 0.70
        [7.7-10.4].
      20,000: main 202.3 (187.7) / 53.8 / 6.31 [8.6-12.6], new 188.8 (180.0) / 50.2 / 5.60
        [8.2-13.0], main 211.5 (192.1) / 46.0 / 6.17 [8.6-13.9], new 183.0 (178.4) / 37.9 / 4.17
        [9.1-11.7]; every body stored 70-79 s after the fill main, 61-77 s new.
  And a message's text read without its source where its bodies are not read from it (the new
    tovrin-mail with the core library before and after, LD_LIBRARY_PATH, alternating):
      2,000: before 200.9 (189.0) / 8.0 s [10.3-11.2], 194.3 (187.9) / 8.6 [7.0-8.6]; after 195.6
        (181.7) / 8.5 [7.7-10.0], 196.2 (185.9) / 6.1 [4.1-6.2]: the same.
      20,000: before 193.2 (192.8) / 35.1 s [3.5-4.1], 186.5 (177.6) / 53.3 [3.8-4.9]; after 187.2
        (178.9) / 48.8 [3.2-5.6], 183.2 (175.4) / 47.8 [4.3-6.8]: 4-6 MB lower, CPU within its swing.
  The invitation reindex reading only what can hold an invitation (the store answers a message's
    source and bodies only where they name a calendar, no attachment data) and sharing the cached
    lists instead of copying every row of them each run on the GUI thread (800 bytes a row and its
    texts; the run reads the newest 900), main (e9b971d3) and new side by side, cores 7,8, mbsync
    left out, 20 s idle span; peak (sampled) / CPU until every body stored [load during the sync]:
      2,000: main 222.6 (213.3) / 6.7 s [9.9-11.3], 226.5 (223.5) / 6.8 [10.5-11.2], 210.9 (202.8)
        / 9.1 [6.3-9.3]; new 197.4 (170.1) / 5.9 [8.6-9.3], 207.5 (191.0) / 7.8 [7.7-8.1], 181.8
        (179.8) / 7.8 [5.7-6.7].
      20,000: main 207.9 (194.6) / 39.8 s [3.5-4.6], 199.3 (197.1) / 54.2 [3.8-4.9], 198.7 (198.4)
        / 50.6 [14.5-17.2]; new 192.5 (190.6) / 44.0 [3.2-3.5], 185.1 (183.9) / 47.2 [4.1-5.0],
        185.2 (184.7) / 46.2 [12.0-13.9]; idle 120 MB and 0.05-0.20 % in all; the peak now within
        2 MB of the highest sample.
      Headless (bench/app-sync, no calendar there), 20,000, all listed / searchable / CPU / peak:
        main 5.73 s / 46.94 / 46.98 / 95.0 MB [load 5.8-9.0], 5.43 / 42.28 / 44.06 / 94.5 [9.5-11.4];
        new 5.43 / 45.01 / 45.43 / 94.2 [9.0-9.5], 5.52 / 43.73 / 43.08 / 91.2 [11.4].
      A heap profile of the new 2,000 sync (heap peak 96.9 MB; the shown rows' stored bodies still
        read 40 to a read, before the change above): the reindex holds 5 KB at the peak; the
        largest consumer was that read (the core's answer 10.9 MB, its parse 10.9, the decoded
        messages 15.4 and 7.9, the core's rows 6.8).
  Started on mail already on the server beside the inbox filled while it runs, the personal mix
    (20,000, 1,280 MB, the newest a newsletter: the window shows it at once, so the web engine
    loads in the first second), cores 11-14 (taskset), mbsync in the same run; peak (highest
    sample) / idle after [load during the sync]:
      main 8528d66: present 247.4 (244.1) MB, anonymous 111.5 and file 128.4 MB at the peak (the
        web engine's library 57.1, the program 11.1), idle 186.8 MB and 0.03 % [32-34]; fill
        249.2 (247.0) [18-25]. The web engine is not loaded before an HTML body is shown (newest
        plain, 311 messages: peak 133.6 MB, idle 122.0 MB, anonymous 45.7 and file 72.7 MB): the
        file pages are the start's and the engine's code, touched once and kept.
      Clean read-only file pages let go of after the first frame, around the engine's load and
        when the mail work ends (5-10 ms a time): idle 61-86 MB (file 2 MB) and 0.08 %; with the
        first at half a second after the engine's load, peaks 193.7 (185.9) / 208.3 (205.8)
        present [12.7 / 19.8-25.0], 187.4 (181.3) / 200.7 (196.7) fill [16-18 / 6.5-7.9]: the
        engine's 57 MB are touched within that half second, beside the first listing's anonymous
        75-95 MB. From a tenth of a second after it:
        | | present 1 | present 2 | fill 1 | fill 2 | goal |
        | load during the sync | 7.2-10.5 | 5.8-6.1 | 6.7-8.4 | 3.0-4.0 | |
        | every row listed (after the first row) | 3.21 (2.76) | 3.24 (2.80) | 19.59 (5.87) | 30.72 (2.71) | |
        | mbsync FSync no / yes | 6.67 / 20.51 | 6.85 / 19.54 | 7.66 / 22.80 | 6.37 / 21.38 | |
        | listed / mbsync FSync no | 0.48 | 0.47 | 2.56 (0.77) | 4.82 (0.43) | <= 0.4 |
        | searchable (after the first row) | 23.62 (23.18) | 22.68 (22.24) | 40.15 (26.44) | 49.63 (21.62) | |
        | searchable / mbsync FSync yes | 1.15 | 1.16 | 1.76 (1.16) | 2.32 (1.01) | <= 0.8 |
        | CPU of the process | 29.2 | 28.7 | 28.0 | 28.4 | <= 30 s |
        | peak RSS, VmHWM (highest sample) | 174.8 (149.4) | 169.9 (144.6) | 162.5 (147.5) | 164.9 (162.4) | <= 200 MB |
        | store / mail | 1.10x | 1.08x | 1.10x | 1.10x | <= 1.1x |
        | idle: CPU, RSS | 0.08 %, 70.0 MB | 0.08 %, 70.1 MB | 0.08 %, 61.0 MB | 0.08 %, 69.3 MB | <= 0.1 %, 100 MB |
      mbsync's FSync yes is 19-23 s on a quiet disk and 43-63 s beside the other builds' writes;
        the program's bodies take 21-27 s either way, bound by its CPU (28-30 s; SQLite's writes,
        the allocator, the kernel's file writes, no single cost above 7 %).
  The body fetch's writer (the sync thread) doing less a message (bench/store/hydrate_write.cpp:
    the full-text view read once where the header stays, the folder index rows kept, no copy of
    sources and bodies), present, personal, cores 7-10, mbsync left out, alternating with main
    (2313fc55); searchable / CPU / the writer thread's CPU [load during the sync]:
      main 30.81 / 32.5 [13-16], 28.61 / 30.3 [16-18], 23.64 / 31.9 / 14.8 [16], 27.53 / 31.0 /
        14.6 [16-17]; the writer 15.7 s in a profile (Message copies 5.7 % of it).
      new 28.93 / 27.6 [16-18], 24.98 / 30.6 [16-17], 21.05 / 28.8 [10-12], 23.32 / 33.3 [13-14],
        23.94 / 32.7 / 14.3 [15], 23.37 / 28.9 / 12.9 [15-16], 22.31 / 28.2 / 12.2 [15-16], 23.28 /
        31.6 / 13.3 [15-16]; the writer 13.0 s in a profile (copies 0.7 %); peak 170-179 MB
        against 167-180, store 1.09-1.10x either way. Left: the commits' log writes (a third of
        the writer, most of it the kernel allocating the log file's pages again after each cut
        back to 4 MB; keeping the file's size saved CPU but made the bodies 3-4 s later).
  The body runs' structure, present, personal 20,000, cores 3-6, mbsync left out, the machine
    shared with other builds and benches (load 8-17 in every run; one run of each in turn): the
    writer (the sync thread) idled 9.0-11.1 s of the bodies' 18-28 s, about 100 ms at each of
    44 runs (the checkpoint the run's last commits made themselves once the run's background
    checkpoints had ended, and the join of those; the poll, the lists, the first request's wait)
    and while the one connection's answer was read and parsed. Checkpoints kept beside the writer
    from run to run while bodies wait: idle 6.7-6.9 s, searchable 24.2 / 23.0 / 23.9 s against
    26.7 / 28.8 / 31.2 s; also two requests on their way at once (two connections): idle 4.7-6.8 s;
    also runs bounded by their second (limit 1440, about 20 runs): idle 5.3-6.9 s; all three:
    idle 3.7 s, searchable 18.5 / 24.0 / 19.8 / 23.8 / 23.5 s against 31.2 / 22.6 / 21.8 / 24.7 s
    (the writer then 82 % busy: its own CPU bounds the bodies), CPU 29.4-37.5 against 31.3-38.6 s,
    peak 172-182 against 163-177 MB. Kept. Each run still pays 6-14 ms building the provider (the
    account's settings and password asked of the application) and 12 ms between two runs there.
    Landed, alternating with main before it (df8f9f63) [load 6-17]: searchable 23.04 / 18.83 /
    17.51 / 22.66 / 20.76 s against 20.14 / 21.98 / 21.17 / 26.19 / 27.44; CPU 27.1-29.6 against
    27.2-30.6 s; peak 158-167 against 161-182 MB; idle 0.2-0.6 % and 66-71 MB against 62-65 MB.
  The listing of the present mail (20,000, personal mix, cores 11-14, mbsync left out, the same
    tovrin-mail with main's (2313fc55) and the new core library by LD_LIBRARY_PATH, alternating,
    six engineers' builds beside it). Timers (not kept) on main: the first row 0.37 s after main()
    (the first frame 0.17 s, then the connection 60 ms, the oldest page 50, the newest 35, their
    write 30); then runs of two pages of 2,000, each run's first page fetched before anything is
    written (130-250 ms), a page written in 140-165 ms while the next is fetched, the answer's
    4,000 rows 50 ms, and the last 1,800 in pages of 200. Now up to five pages a run (20,000 in two
    runs, the rows written straight into the answer, no copy of them beside it), what lies above
    the position in one page when less than 2,000, no RFC822.SIZE asked (unused). First with ten
    pages a run (one run), against main 2313fc55; every row listed (after the first row) / peak
    (highest sample) [load during the sync]:
      main: 4.47 (3.90) / 172.6 (148.9) [11-12]; 3.44 (3.00) / 168.4 (150.0) [13-15]; 3.60 (3.14)
        / 173.6 (173.5) [16-17]; 3.34 (2.90) / 166.4 (146.0) [8]. Fill: 4.34 after its first row.
      new: 3.15 (2.55) / 174.3 (171.2) [22-24]; 2.68 (2.07) / 178.9 (178.1) [20-25]; 2.58 (2.01)
        / 163.4 (159.5) [10-12]; 2.24 (1.80) / 180.0 (174.3) [15-16]. Fill: 2.86 after its first
        row. Newest 200 0.00 s after the first row in all; CPU 24-28 s against 31-37 s.
      The walk is now bound by the writer (a page: its lookups 5-10 ms, the rows 70, their
        full-text rows 50, the commit 10-20), the next page's fetch (100-170 ms) beside it; the
        first row waits for the window's first frame (0.2-0.5 s with the machine loaded).
      Tried, not kept: five pages a run 2.59 / 3.06 s [12-18]; the walk's commits' checkpoints
        made beside the writer (ten pages) 2.15 / 2.23 s against 2.22 / 2.20 without [12-15]; the
        answer's rows copied into it (ten pages): once 216.9 MB (sampled 177.5), the copy 45 MB
        above every 20 ms sample at the walk's end; a page's upper half fetched on a second
        connection at once (five pages a run): the envelopes in 60-70 ms, but the two server
        processes slowed the writer on 4 cores to 200-260 ms a page, 3.31 s against 2.45 [8-11].
      Then against main c4790e2b (its bodies' runs keep their checkpoints beside the writer),
        alternating, the machine quiet [3-4]: main 3.66 (3.12) / 176.6 (158.4), 3.10 (2.65) /
        184.0 (160.7); ten pages 2.17 (1.72) / 173.1 (169.9), 2.11 (1.67) / 204.2 (171.1); five
        pages, kept: 2.55 (2.07) / 174.9 (159.9), 2.36 (1.93) / 167.5 (162.1). With ten the RSS
        stood 30-40 MB higher for seconds after the walk (its answer's 20,000 rows read and
        freed), and the peak (VmHWM) once went past 200 MB; the peaks in the first second are the
        web engine's load (50-60 MB within 0.2 s) in every variant.
  Where the writer waits (perf record -e sched:sched_switch with DWARF stacks, present, main
    752ae751, cores 11-14 [load 2-3]): of its off-CPU time, 3.8 s waiting for the
    fetched messages, 2.0 s in the checkpoint a commit makes once the log holds 8,000 pages (two
    syncs a commit while a reader keeps the log from starting over), 1.1 s in file writes, 0.9 s
    in the log's own syncs, 0.6 s on the network (the run's poll and sizes). Counting the 8,000 by
    the pages not yet copied instead: searchable 15.64 / 16.25 s against 20.50 / 17.52 s, but the
    log then never started over during the download (a restart needs the log copied whole when
    the writer begins), and the store stood 1.16-1.26x the mail at the end. Not kept.
  mbsync now starts each run on a clean page cache (os.sync() first): the program's writes and
    mbsync's own first run had slowed its syncs (FSync yes 19-37 s on a quiet machine, now
    16.7-24.2 s).
  Main d0e9e728 (the counted checkpoints in, hence the store's size) with mbsync on a clean page
    cache, both scenarios, two runs each, cores 11-14:
    | | present 1 | present 2 | fill 1 | fill 2 | goal |
    | load during the sync | 3.0-3.4 | 8.3-9.9 | 1.6-2.8 | 4.7-6.1 | |
    | every row listed (after the first row) | 3.80 (3.27) | 2.96 (2.37) | 30.08 (1.94) | 15.61 (1.95) | |
    | mbsync FSync no / yes | 6.88 / 16.72 | 6.59 / 21.95 | 6.98 / 24.16 | 6.33 / 17.54 | |
    | listed / mbsync FSync no (from the first row) | 0.55 | 0.45 | 4.31 (0.28) | 2.47 (0.31) | <= 0.4 |
    | searchable (after the first row) | 17.94 (17.41) | 15.05 (14.46) | 41.71 (13.57) | 27.38 (13.72) | |
    | searchable / mbsync FSync yes (from the first row) | 1.07 | 0.69 | 1.73 (0.56) | 1.56 (0.78) | <= 0.8 |
    | CPU of the process | 27.6 | 26.4 | 24.2 | 23.4 | <= 30 s |
    | peak RSS, VmHWM (highest sample) | 162.5 (158.6) | 175.8 (164.9) | 174.1 (164.4) | 168.4 (163.4) | <= 200 MB |
    | store / mail | 1.08x | 1.26x | 1.16x | 1.16x | <= 1.1x |
    | idle: CPU, RSS | 0.10 %, 89.8 MB | 0.28 %, 72.7 MB | 0.12 %, 71.0 MB | 0.10 %, 78.2 MB | <= 0.1 %, 100 MB |
    The first present run's listing ran beside another engineer's build on other cores.
  Idle after the sync, present and fill, personal 20,000, cores 3-6, mbsync left out; per-thread
    CPU (schedstat) and perf over the span. Main (9943a593): 0.12-0.17 % of a core, 60-87 MB
    [load 3-18]. In a span: the give-back after the sync (malloc_trim 12-15 ms of it, the kernel
    freeing ~60 MB of heap; the file pages 5-7 ms), then each poll (every 30 s) 15-20 ms, the
    give-back again 5 s after each poll 10-12 ms (reading /proc/self/maps and the pagemap of every
    read-only file mapping, then the next poll faulting the same ~25 MB of code back in: the idle
    RSS was 60 or 87 MB by where the span ended), the queue's 5 s pass 0.5 ms each, the to-do
    strip's 30 s clock 2-3 ms (a frame), an empty 15 s tick 1-2 ms. Of a poll: the core's run
    opened a second connection (its schema read) and a thread for checkpoints it never made, and
    wrote the folder's position and reconcile marks again; the window drew the title line twice.
    Now a poll that finds nothing writes nothing, the checkpoint thread starts at the first
    checkpoint asked for, memory goes back after mail work only (not after a poll alone) and 1 s
    after it instead of 5: 0.07-0.10 % (schedstat 30-60 ms a span), 86-93 MB, file pages 27-32
    MB (the idle working set, kept) [load 5-16], present / fill: 0.08 / -, 0.07 / 0.10, 0.08 /
    0.07, 0.07 / 0.07. Left: the give-back falls in the span when the pool is still busy 2 s
    after the last body (18-24 ms); the first poll after it faults the working set back (~14 ms
    against ~5); the queue's passes; the strip's clock.
  The to-do strip's 30 s clock telling the views only what it moved (the marker; the hours and
    blocks only when the strip's first or last hour turns over) and the marker and the strip's
    scroll on whole device pixels, so a tick that moves now by less than a pixel draws nothing;
    present, personal 5,000, cores 3-6, mbsync left out, perf at 4 kHz over the span; main
    (43deb89e) / new [load 2.6 / 3.3 at the span's end]: the GUI thread 48.9 / 38.3 ms a span (141
    / 105 switches), of it the bar's own code 2.5 / 0.75 ms and the software renderer 9.0 / 6.0
    ms; the span 0.33 / 0.33 % either way (at 5,000 the pool's work after the last body, about
    100 ms, falls in it). The strip's tick came in the same 0.25 s as the inbox's poll in both
    (both 30 s timers, which Qt's coarse timers line up), so its frame was partly the poll's.
    The queue's 5 s pass (a pool job reading the due operations, 0.4-0.5 ms with both threads)
    left as it is: operations are queued by the core and the application in many places, and
    retries fall due by time in the store, so a pass only when due is a larger change.
  Where the present listing's time goes (20,000, personal, cores 7-10, timers in the program, not
    kept, main 9943a593): exec to main() 40-130 ms; the first frame 0.26-0.72 s; the launch run
    then connects (TLS 20-30 ms, LOGIN 7), SELECTs the new maildir (50-60 ms, Dovecot indexing
    it), lists the oldest 200 (60-190 ms: the server's first look at the messages) and the
    newest 200 (25-120 ms), writes the 400 (30-95 ms): the first row 0.58-1.0 s. Then two runs
    of five pages, each run first waiting for its first page (0.25-0.55 s), its pages written
    (150-330 ms each) while the next is asked for (200-280 ms quiet, 0.5-1.5 s with the machine
    loaded), and between the runs the answer of 10,000 rows (120-190 ms, 9.8 MB) and its reading
    (70 ms) before the next run's first page: 0.4 s a boundary. The server's answer, not the
    store, bounds most pages: the Dovecot process answering the headers is busy on a core for
    the whole request (opening each message file, parsing its header, filling its cache), our
    reading and parsing of it 50-100 ms of CPU a page. The writer's page (profile): the
    folder-index rows and their count trigger 15 %, the full-text texts read back through the
    view (its recursive walks of the address JSON) 18 %, the message and list-column rows 9 %,
    the commit 15 %. mbsync asks for no headers in a listing (UIDs and flags, then whole messages).
  Ten pages a run, a run that wrote more than 2,000 rows answering that the list is to be read
    again (the list keeps the newest 1,000), and the page after the next one asked for beside it
    on a second connection at the position a UID SEARCH tells (dropped if the next page does not
    end there), alternating with main (9943a593), mbsync left out; every row listed / peak
    (highest sample) [load during the sync]:
      main 10.12 / 178.9 (177.1) [11-12], 5.68 / 169.2 (166.7) [9-20], 4.53 / 179.1 (176.0) [15-16];
      new 5.20 / 148.9 (145.5) [10-11], 3.07 / 161.8 (144.2) [16-19], 4.45 / 164.5 (148.8) [18-20].
    Ten pages and the answer alone, against main [11-17]: 4.93 / 3.75 / 4.42 s against 6.39 /
      3.91 / 8.07 s. With the page beyond, the first two walk pages came in side by side; later
      the writer sets the pace and one request is on its way at a time.
    With mbsync (cores 7-10), the disk slower than when the table above was measured (FSync no
    11.0 / 12.8 s): listed 3.93 / 4.30 s (first row 0.73 / 0.87), 0.36 / 0.34 of FSync no; CPU
    until listed 4.8 s; peak 165.5 (146.8) / 161.0 (160.9) MB; searchable 0.78 / 0.56 of FSync
    yes (38.9 / 52.2 s) [load 6.0-6.6 / 3.7-4.7].
  Where the body runs' writer waits, timers in the program (not kept), present, personal, cores
    3-6, shared with other engineers' builds and benches (load 3-18): 20-28 runs a sync; between
    two runs 90-115 ms (the run's answer, the application's turn, the provider built again, the
    poll, the lists); a run's first answer 110 ms after its start, and the writer waited 8.8 s in
    all for fetched messages [load 15-18]. The first batch a run's time leaves is now asked for at
    once by the lane the time refuses and handed to the folder's next run, which writes it first
    while its own requests go out (dropped unless it is exactly the first that run would fetch, at
    the same position): a run's first message 11-12 ms after its start, the writer's wait
    2.5-3.7 s [load 3-5]. Alternating with main (9943a593), searchable / CPU / peak RSS [load]:
      main  38.01 s / 42.5 s / 175.6 MB [14.4-16.6], 26.21 / 38.2 / 166.6 [10.7-11.5], 28.76 /
        37.1 / 164.0 [10.9-11.8], 44.91 / 39.7 / 164.9 [14.1-18.1] (median 33.4 s);
      new   29.26 / 41.9 / 161.9 [10.1-12.4], 28.96 / 43.5 / 162.3 [10.9-14.1], 31.75 / 40.9 / 169.1
        [12.7-13.8], 34.08 / 37.5 / 167.4 [22.9-23.8] (median 30.5 s). Kept; the spread between
        runs (the disk and the cores shared) is larger than the gain, which the timers show.
    Tried, not kept (against main at about the same load, one run each, the machine noisy):
      each body made a record as its response comes (the parse beside the server's sending, the
      records handed over in the order asked as far as they have come), with the above: 30.71 s,
      CPU 42.6 s, peak 174.8 MB [3.4-4.6] against main 22.74 s / 32.8 s [4.0-4.6]; the same with
      a third connection: 30.49 s / 41.0 s / 186.2 MB [4.3-5.0] (the writer waited 2.5 s); runs of
      2 s (limit 2880) with both: 36.81 s / 42.3 s [15.6-17.6]; in all three the store
      connection's page cache was also kept between a folder's body runs. The writer on CPU 20 s of a 30 s
      body phase (perf at 199 Hz): its commits 40 % (the log's frames written a page and its
      header at a time, 23 % in pwrite), the rows 29 %, the full-text rows 14 %, its own load of
      each stored copy 4 %, the answer's rows 3 %.
  The present scenario's start (personal 20,000, cores 11-14, mbsync left out, four engineers'
    builds on the other cores, load 19-29): the store is read every 20 ms until the newest rows
    are in (every 0.1 s before), and the time of the window's first frame (its first render-loop
    line) is given beside the first row. Main (31b6bd5e): first row 0.62 / 0.67 s, first frame
    0.22 / 0.33 s. The sync's launch run started without waiting for the first frame: 0.62 / 0.72
    s, frame 0.25 / 0.35 s: no earlier (start-up reaches the launch run at about the frame
    anyway), not kept. A profile of the launch run (perf from about 0.2 s after the start): the
    oldest page's headers 160 ms (the server's first look at the new messages), the newest
    page's 40 ms, the 400 rows written 80 ms; the first walk page's answer 200 ms after it.
  The application's own work beside a first sync (29 December; present, personal 20,000, cores
    11-14, mbsync left out). A profile of main (31b6bd5e) [load 4-5] sampled 30.8 s of the
    process: the core pool 1.9 s (the phishing scan of arriving mail 1.15 s: its verdicts written
    a commit each 0.38 s, 0.15 s of it checkpoints those commits ran, the stored texts read 0.33 s,
    the scanner's message JSON 0.12 s, the exemption lookups 0.14 s; the invitation reindex 0.24 s,
    half of it the sources searched for a calendar's words through the standard searcher's hash
    map; the lists read again after each run 0.23 s, two thirds of it their JSON parse), the GUI
    thread 0.5 s (start-up and QML), the sync thread outside the bodies and the walk 0.5 s (the
    answer's rows 0.21 s, their reading 0.15 s; the provider built again each run under 0.01 s:
    its 6-14 ms are waits). Now a sync's arrivals are scanned 16 to a pool job, the job's verdicts
    stored in one commit, and the reindex's search matches through a byte table. Alternating
    with main (/work/prof), CPU of the process / the core pool's CPU until every body stored /
    verdicts stored [load during the sync]:
      main 41.6 / 3.1 / 1210 [9.7-10.1], 36.2 / 2.6 / 1210 [2.6-2.9], 36.1 / 2.2 / 1205 [2.7-3.2];
      new 36.7 / 1.4 / 1210 [14.5-16.5], 35.9 / 2.1 / 1210 [2.1-3.9]; with perf beside it 32.0 /
        1.7 / 1210 [2.3-2.5].
    The pool 0.1-1.7 s lower (how much of the scan meets stored bodies moves with the timing),
    the process within its swing. The profile beside it [2.3-2.5]: the pool 1.57 s sampled
    against 1.9, the phishing scan 0.87 s (its verdicts' writes 0.13 s, 0.05 of it checkpoints),
    the reindex 0.13 s (its search 0.01 s): about 0.35 s of the pool's CPU, below the runs' swing. Left: the record coder's JSON parse of list pages and stored
    texts (0.3 s of the pool), where the work answer's pull reader would do; the unified inbox,
    the model and the folder list each reading the inbox's newest rows again after every body run;
    the application connection's own checkpoints at its commits.
  2026-12-29, the log's writes gathered: a VFS of the store's own over the default one (every
    store connection's and the checkpoint thread's) keeps the -wal file's contiguous writes in a
    124 KB buffer (a 1 MB buffer's writes came back as "disk full" while the machine's disk was
    full, not tried again) and writes them out in one write with the page of a transaction's
    commit frame, and before any read, size, truncate, sync, lock or file control of the log and
    the shared index's barrier and locks. SQLite wrote each frame as its 24-byte header and its
    page, two or three writes to each 4 KB page of the log. bench/store/wal_writes.cpp, 1,304 MB
    of message-sized rows in transactions of 120 with the checkpoints beside the writer [load
    22-23]: CPU 7.25-8.65 s default, 5.34-5.77 s gathered. Present, personal 20,000, cores
    11-14, mbsync left out, alternating with main (31b6bd5e); CPU / searchable / peak (highest
    sample) / store [load during the sync]:
      main 41.5 / 28.22 / 165.5 (154.3) / 1.09x [25.6-27.4], 37.8 / 30.93 / 156.9 (152.8) / 1.08x
        [12.1-14.9], 40.0 / 30.43 / 162.6 (160.8) / 1.10x [20.2-21.5], 37.8 / 25.86 / 165.1
        (152.0) / 1.08x [9.7-11.5]; quieter: 34.7 / 22.02 / 183.6 (157.2) / 1.09x [2.4-2.7], 31.0 /
        19.49 / 162.5 (157.6) / 1.09x [1.8-2.2], 30.5 / 22.00 / 178.7 (156.7) / 1.08x
        [11.2-11.8];
      new 36.1 / 23.93 / 162.3 (156.0) / 1.09x [12.5-13.7], 37.1 / 24.39 / 157.9 (151.9) / 1.10x
        [11.8-14.4], 38.3 / 25.00 / 196.8 (167.8) / 1.10x [16.8-18.0] (the peak a short-lived
        block 29 MB above every sample); quieter: 35.2 / 28.01 / 160.9 (155.7) / 1.08x [3.3-3.9],
        31.1 / 20.39 / 164.5 (155.2) / 1.07x [2.5-3.1], 32.3 / 21.60 / 164.9 (152.0) / 1.08x
        [5.0-7.9]. Every body stored in all.
      Profiles (perf at 199 Hz, DWARF stacks) [load 22-27]: main 42.1 s, the writer 20.5 s
        (sqlite3WalFrames 4.9, pwrite 4.6, its own checkpoints at 8,000 pages 1.4), the checkpoint
        threads 3.5 s, pwrite in the whole process 6.7 s; new 37.4 s, the writer 16.5 s (1.9 /
        1.9 / 1.3), the checkpoint threads 3.2 s, pwrite 4.0 s. Kept: 1.5-4.7 s less with the
        machine loaded; on a quieter one (load under 12) within the runs' spread (main 30.5-34.7
        s, new 31.1-35.2 s): the goal of 30 s is not met by it.
    Tried, not kept: a checkpoint's copies into the file gathered too, between the file controls
      SQLite gives at the start and the end of its copying (309 MB in the bench above [load 4],
      CPU with the log's writes gathered 1.13 / 1.36 / 1.30 s, with the copies too 1.03 / 0.91 /
      1.02 s; the checkpointer 0.17-0.23 and 0.12-0.13 s). SQLite does not look at the answer to the end's file control, after which the
      shared index records the pages as copied: a failed write then (a full disk) would leave
      pages counted as in the file that are not. Left: the kernel's allocation of the log's
      pages after each cut back to 4 MB, and the checkpoint the writer makes at 8,000 pages.
  2026-12-29, the body download's fetch threads (present, personal 20,000, cores 11-14, mbsync left
    out; fetch threads = the threads under fetch_messages, perf at 199 Hz): each literal is read
    into a byte buffer zeroed 64 KB at a time once (it was zeroed 64 KB a read, a read being one 16
    KB TLS record), a section's value keeps that buffer and the message record takes it over (it was
    copied whole); the scan for header blocks that run into their body stops with the last open
    multipart and between delimiters looks for dashes, not at every line; the line-end check one
    pass of 16 bytes at a time (two memchr walks); body text's ASCII runs 8 bytes at a time. Main
    (31b6bd5e) / new, perf side by side [load 10.8-12.2 / 12.6-13.0]: fetch threads 11.7 / 9.2 s
    (memset 294 / 61 samples, memmove 298 / 93, page faults 327 / 30, the body scan 136 / 31), the
    process 37.6 / 33.6 s; the threads' samples per sample of GMime's parse (the same work in both)
    5.6-5.8 / 4.4-4.5 in three profiles each. Process CPU, other runs: main 37.9 [14.6-18.2], 42.5
    [17.8-20.6], 36.3 [2.1-2.9], 28.5 (perf) [1.9-3.2]; new 33.2 [21.0-22.5], 38.8 [10.9-11.3], 38.3
    [2.9-3.1], 40.1 / 34.9 (perf) [12.3-18.2 / 8.6-11.4]: runs vary more than the gain. Tried, not
    kept: a 256 KB TLS read-ahead buffer (64 KB): 29.6 [5.0-13.0], 34.4 [2.4-3.0], 27.9 s (perf)
    [9.5-11.9], fetch threads 7.4 s, but as many reads per decrypted record (read samples / decrypt
    samples 2.2 against 1.7-1.9): reads follow the server's records as they come. Left: the socket
    (SSL_read 33-37 % of the threads: decryption, a poll, a read and the ACK it sends per record),
    GMime's parse 17-23 %, the base64 check of attachments 4-5 %.
  2026-12-29, the body writer's rows and full-text texts (present, personal 20,000, cores 11-14,
    mbsync left out; the writer = the sync thread, perf at 199 Hz): the texts the full-text index
    is given for a written message, and the ones it is told to take out of its stored copy, are
    worked out from the record (the sender's name and address, the To and Cc addresses, the body
    text as before) where the stored address JSON is this store's own, instead of read back
    through the view with its recursive walks of the JSON (up to 80 us a row; the view is still
    asked where a text holds a NUL or another writer's JSON is stored); a batch looks its
    account's text up once; the statement cache is looked up without a copy of the SQL, and the
    message, list-column and full-text rows bind the record's texts without SQLite's copy.
    bench/store/hydrate_write.cpp, 3,000 messages on /dev/shm, four alternating pairs of two
    runs [load 10-12]: writes 1.345 / 1.229 s (medians), the listing's stubs 0.246 / 0.141 s;
    the same digests of every row and of the full-text index's tables. Main (31b6bd5e) / new,
    perf side by side, the writer's seconds (its rows: the message's and the full-text work) /
    its commits / of both the listing's part [load during the sync]: 15.4 (7.5) / 5.8 / 1.7 against
    12.9 (5.2) / 5.8 / 0.9 [2.2-2.9 / 2.7-5.4]; 21.8 (11.0) / 8.0 / 3.0 against 17.9 (7.5) / 7.6
    / 1.5 [19.5-22.6 / 18.9-22.2]; 18.0 (8.9) / 6.7 / 2.2 against 17.3 (7.2) / 7.5 / 1.3 [4.3-5.6
    / 14.6-19.1]. Process CPU, the same runs and others: main 33.1 [3.4-3.8], 33.6 (perf)
    [2.2-2.9], 34.1 [12.6-13.6], 29.8 [7.9-9.9], 37.4 (perf) [4.3-5.6], 43.1 (perf) [19.5-22.6];
    new 35.3 [2.4-2.9], 28.1 (perf) [2.7-5.4], 36.7 [13.0-15.6], 27.0 [4.9-5.5], 37.6 (perf)
    [14.6-19.1], 39.0 (perf) [18.9-22.2], 38.8 (perf) [10.9-12.6]: the runs vary more than the
    writer's 0.7-3.9 s. Store 1.08-1.10x in all. Left: the commits (40-45 % of the writer now), the
    row writes themselves (the message row with its source, the folder-index rows and their
    count trigger: 19 %), the full-text index's own insert (11 %), the stored copy read twice a
    message (the sync's load for its merge, then the write's own: 4-5 %, a third of it the
    account's text looked up again by each load). With main's gathered log writes, the body
    fetch's threads and the pool's verdicts merged in (7e093c78): CPU 28.7 / 28.3 s, searchable
    20.30 / 19.03 s after the start, store 1.10x / 1.08x [4.7-5.4 / 1.7-1.9].
  Main 6e85d1df (the fetch threads' single buffer, the log's gathered writes, the writer's
    texts worked out in C++ and its binds without copies, the arrivals' verdicts a job at a time)
    with mbsync on a clean page cache, both scenarios, two runs each, cores 11-14, the machine
    otherwise quiet:
    | | present 1 | present 2 | fill 1 | fill 2 | goal |
    | load during the sync | 4.6-4.9 | 1.4-1.8 | 1.2-1.7 | 0.8-1.9 | |
    | first row (the first frame) | 0.51 (0.24) | 0.52 (0.26) | 27.93 | 28.14 | |
    | every row listed (after the first row) | 2.41 (1.90) | 1.97 (1.45) | 29.95 (2.02) | 30.06 (1.92) | |
    | mbsync FSync no / yes | 9.09 / 27.49 | 7.68 / 30.64 | 8.36 / 32.51 | 8.44 / 27.80 | |
    | listed / mbsync FSync no (fill: from the first row) | 0.27 | 0.26 | 0.24 | 0.23 | <= 0.4 |
    | searchable (after the first row) | 17.65 (17.15) | 14.15 (13.64) | 44.05 (16.12) | 44.65 (16.51) | |
    | searchable / mbsync FSync yes (fill: from the first row) | 0.64 | 0.46 | 0.50 | 0.59 | <= 0.8 |
    | CPU of the process | 25.6 | 20.8 | 23.1 | 24.2 | <= 30 s |
    | peak RSS, VmHWM (highest sample) | 163.2 (149.2) | 194.4 (166.8) | 167.4 (153.7) | 173.5 (149.8) | <= 200 MB |
    | store / mail | 1.08x | 1.09x | 1.08x | 1.07x | <= 1.1x |
    | idle 60 s: CPU, RSS | 0.07 %, 91.6 MB | 0.27 %, 104.4 MB | 0.05 %, 89.4 MB | 0.05 %, 87.9 MB | <= 0.1 %, 100 MB |
    Present 2's bodies were in 14 s, and the span, 2 s after the last one, began while the pool
    still read the unified lists again after the last run (the pool 0.17 % of the span, a
    profile over it: reloadUnifiedRoleListsFromStore at its start). The span 6 s after the last
    body, two runs [load 0.5-0.6]: 0.07 / 0.05 %, 91.8 / 91.7 MB, no thread above 0.05 %.
    Present 2's peak is the web engine's load in the first second (RssFile 71.4 MB at 1.0 s).
  2026-12-29, the present scenario's first rows (personal 20,000, cores 11-14, mbsync left out;
    timers in the program, not kept, from the process's start). Main (273a9438) [load 13]: main()
    at 0.04 s, the providers built 0.12, the first frame 0.26 (the GUI thread busy from 0.12 with
    the window); then the launch run: its hops 15 ms, the keyring's answer for the credential check
    20 ms, TLS 21, LOGIN 7, SELECT 62 (the server's look at the new folder), the oldest page's
    headers 68, a NOOP 5, UID SEARCH ALL 14, the newest page's headers 11, the 400 rows written
    42 ms: the first row 0.55 s. A Dovecot process answers its first headers 40-60 ms slower than
    later ones, whichever page (the newest first: 59 ms, then the oldest on another process 47 ms;
    one message's headers first: 48 ms, then the oldest page 20 ms).
    Now each IMAP inbox the launch run lists first gets a pooled connection made on the core pool
    as soon as the providers are built, while the window draws: logged in, the inbox selected, its
    newest message's headers asked for once; the launch run waits for it (and a poll for the run)
    and takes that connection; the keyring's answer is read then too. Its connection is ready at
    0.20-0.30 s, before or at the frame; after the frame the run's hops 5-10 ms, the oldest page
    20 ms, the NOOP, the search and the newest page 25-50 ms, the write 15-30 ms. Alternating with
    main (273a9438), first row = newest 200 (the first frame) [load during the sync]:
      main 0.54 (0.29) [1.3-3.2], 0.56 (0.22) [4.2-4.4], 0.58 (0.27) [1.5-2.0];
      new 0.42 (0.24) [2.0-2.4], 0.43 (0.29) [1.5-2.3], 0.49 (0.30) [7.6-8.1, the landing
      queue's build beside it]; the connection alone, without the one message's headers: 0.45
      (0.19) [5.7-6.2], 0.35 (0.23) [1.2-1.5]. All listed 2.39-2.75 s either way, CPU 25.9-29.6 s,
      peak 165-190 MB, store 1.07-1.09x, idle 0.00-0.10 %, 69-80 MB.
    Left: the first frame (0.19-0.30 s); after it the listing's own 0.12-0.19 s: the oldest page
    and the newest come one after the other on one connection and are written in one commit (the
    newest first in a commit of their own would save the oldest page's 20 ms and part of the
    write); the newest page is found by a UID SEARCH ALL (13-20 ms, 109 KB) after its own NOOP.
  2026-12-29, the idle tail after a fast sync (present, cores 11-14, mbsync left out). The folders
    the launch holds back (Archive, Drafts, Junk, Sent, Trash) are listed 15 s after the launch run
    ends, about 17-19 s after the start (their syncTokens and reconcile marks read from the store
    at the end of the span). When the inbox's bodies were all stored before that (present 2 of the
    last session: 14.2 s), that first listing fell into the idle span, and after it the unified
    inbox's 1,000 rows were read again (any run that wrote anything did that), the model read its
    lists and counts, the calendar looked at its mail, the app's connection checkpointed on
    writing the new counts, and the memory was given back: the span from 0 s after the last body
    [load 0.8-1.1] 0.35 %, the pool 0.20 %. Now a run reads the unified list shown again only when
    it wrote to one of the folders the list is read from (or the folders themselves changed):
    the same span 0.30 % [3.1-3.9] with the pool's reread gone. The rest is the first listing of
    those folders, which is part of the first sync: the idle span now starts 2 s after every body
    is stored and every folder has been listed once (most runs wait 0.0-0.3 s more for it).
  Final figures, main f1602e13, personal 20,000 (1,280 MB, the newest html), cores 11-14, mbsync in
    the same run, nothing else on the machine (present 1 / present 2 / fill 1 / fill 2) [load
    during the sync 1.2-2.1 / 1.2-2.0 / 1.0-1.8 / 0.7-1.2]: newest 200 0.50 / 0.43 s from the start
    (0.4957 s in present 1; the store is read every 20 ms), 0.00 s after the first row in all;
    listed / FSync no 0.23 / 0.25 / 0.16 / 0.18; searchable / FSync yes 0.70 / 0.53 / 0.55 /
    0.47 (fill from the first row); CPU 26.3 / 26.5 / 27.5 / 22.3 s; peak 165.5 / 189.0 / 166.8
    / 172.2 MB; store 1.09 / 1.09 / 1.09 / 1.08x; every folder listed 18.46 / 17.47 / 32.08 /
    42.69 s; idle 0.07 / 0.05 / 0.08 / 0.05 %, 89.6 / 90.3 / 89.0 / 89.9 MB.
  2026-12-30, the body phase by stage (bench/window/run --stages: perf at 199 Hz with DWARF stacks
    from every row listed until every body is stored, each sample given to the first stage whose
    functions its stack holds), present, project 20,000 (1,403 MB, the newest html), cores 11-14,
    mbsync left out, other engineers' builds on cores 0-10 [load 35-37]: the phase 22.7 s, the
    process's CPU over it 29.1 s (sampled 27.9 s): fetch and parse 8.9 s (the socket's reads 4.1:
    SSL_read 2.6, of it the reads 1.1, AES-GCM 0.7, the polls 0.6; the literal's buffer zeroed
    0.4; GMime's parse 2.2 and its objects freed 0.8), store writes 8.3 s (the message row's
    insert 2.7, its record copied whole by SQLite 1.1; the commits' log frames 2.1, 1.1 of it
    their gathered writes; the stored copy loaded again for the merge 1.1, 0.24 of it the
    account's text looked up; page faults 0.8), checkpoints 4.8 s (pwrite into the growing file
    2.7, 1.6 of it ext4's delayed allocation; 1.2 s of it the writer's own at 8,000 pages), index
    3.6 s (its rows 2.2, html made text 0.7 of the writer's, its flush at each commit 1.4), window
    0.9 s, phishing 0.7 s, other 0.7 s. The store by table and index at the end (dbstat, MB of
    pages / payload): messages 1,435.5 / 1,416.8, messagesFts_data 37.7, messageListColumns 19.3 /
    11.5, the folder index and its two indexes 5.5, the message rows' key index 1.2 and a second
    index on the same columns 1.2 (dropped since), the log 30 MB (4 MB in another run): 1.09x in
    all. Killed with half the bodies stored (kill, 14.9 s, 10,063 bodies) and started again:
    every body stored 27.1 s after the first start, the 20,000 found by their own body word,
    every search probe's answer the same as a run without the kill, quick_check ok. Clicks on
    three rows while the bodies are stored: the reading pane changed 0.05-0.18 s after each.
    Final figures of this change (main 6656dabb with the dropped index), both scenarios, two runs
    each, mbsync in the same run, the machine shared with six engineers' builds [load during the
    sync 53-55 / 44-46 / 47-49 / 45-48]: newest 200 0.85 / 0.54 s from the start (0.00 after the
    first row); listed / FSync no 0.12 / 0.19 / 0.21 / 0.14 (fill from the first row);
    searchable / FSync yes 0.44 / 0.62 / 0.70 / 0.30 (FSync yes 95.0 / 40.4 / 31.5 / 107.6 s);
    CPU 32.9 / 34.9 / 31.7 / 36.4 s; peak 207.9 / 195.8 / 204.7 / 191.2 MB (the web engine's
    28 MB resident in the two above 200 MB, after the clicks showed their messages); store
    1.09x; clicks 0.07-0.18 s; idle 0.05-0.07 %, 87-89 MB. Without the clicks
    (TOVRIN_BENCH_CLICKS=0), mbsync left out [load 43-46 / 33-39]: peak 172.3 / 178.9 MB, CPU
    34.2 / 30.3 s, idle 0.05 / 0.07 %, 86.8 / 89.3 MB. The CPU goal (20 s) is not met: at this
    load the same build's CPU is 4-8 s above the quiet machine's (22-27 s last session), and the
    stages above leave no single cost near the 9-14 s to be taken off.
  Large messages arriving at a program at rest (fill with --large N: the 2,000 stored and the
    idle span measured first; cores 9,10, mbsync left out, idle span 10-20 s), the peak above the
    rest before (VmHWM reset at the move) and the RSS a minute after the last is searchable, one
    run each [load during the arrival]: main 0f1b94d5 1: +65.4 / +67.0 MB, a minute after +57.6 /
    +55.1 MB [3.7-4.6 / 1.7-4.0]; 3: +86.2, +17.9 [4.4-4.9]; 10: +88.7, +16.9 [9.2-10.0]. What
    held it (perf on mmap/munmap and page faults, DWARF stacks): each literal as read (34.2 MB, one
    at a time: the next is read once the one before is stored), the writer's page cache filled with
    the new row's pages (16 MB) and the invitation search's connection's with the pages it read
    (11.5 MB), its window of two pieces (2 MB), and the program's code faulted back in (about
    30 MB of file pages, let go of at rest); a minute after one alone, the caches' pages and the
    code pages were still held: a poll that stored new mail gave no memory back. With the sources'
    pages through a small cache, the search reading pieces in place and a poll with new mail giving
    memory back: 1: +51.9 / +51.8, +18.3 / +13.8 [13.0-14.7 / 12.9-15.6]; 3: +72.4, +17.2
    [15.7-18.0]; 10: +74.2 / +74.4, +16.2 / +16.2 [19.4-20.5 / 18.1-26.1]; each searchable 14-22 s
    after the move (the program's next look at the inbox, every 30 s; ten within 4.5-5 s of the
    first). Present with one (its first sync), the same build [load 19-20]: peak 247.9 MB, with
    none 177.2 MB (+70.7 MB). The anonymous memory a minute after is within 1 MB of the rest before; what is
    left above it is code pages the polls since touched again. At the peak: the literal and
    about 30 MB of code pages.
  2026-12-31, the log during a first sync's bodies (present, project 20,000, cores 11-14, mbsync left
    out; the writer's time off CPU from perf's sched_switch events with DWARF stacks): the writer on
    CPU 6.3 s and off it 2.6 s of the 9.0 s from the start: waiting for the copy before the log
    starts again 1.17 s (82 waits, median 14 ms), for fetched batches 0.34 s, the log's file cut
    back at the first commit after a start 0.25 s (59 synchronous discards: this file system
    discards), the walk's next page 0.20 s (once, at 0.3 s). The log ran to 8,000-9,000 pages between
    two starts, so its file, kept at 24 MB, was cut back at nearly every start and grown again. Kept
    at 40 MB, and the log started again in a 4 MB file before the backlog's last batch: the store at
    the last body 1,503-1,505 MB (1.07x) in 21 of 23 runs (1,543 MB once, before a log just started
    again in its 40 MB file was started again all the same; 1,590 MB once: below); before, 1,507-1,534
    MB. The time within the spread (alternating with main, another engineer's benches beside
    [load 2-8]: medians 9.8 / 10.3 s after the first row, 8 / 9 runs). Within it too, not kept: the
    start at 8,000 pages (the file kept at 52 MB); at 12,000 (68 MB) with the cut; the body text and its
    tokens worked out on the fetch lanes (0.4 s of the writer's CPU moved off it, nine pairs): the
    writer's CPU does not set the pace. Final figures (main c70af946, both scenarios, two runs
    each, mbsync in the same run, 30 s between runs, nothing else running [load during the sync
    0.6-1.2 / 0.6-0.9 / 0.6-0.9 / 0.3-0.8]): searchable after the first row 7.95 / 7.89 / 8.64 /
    7.81 s, / FSync yes 0.59 / 0.55 / 0.62 / 0.54 (FSync yes 14.02 / 14.77 / 13.95 / 14.41 s);
    listed / FSync no 0.27 / 0.27 / 0.24 / 0.23; CPU 12.6 / 12.7 / 13.6 / 12.4 s; peak 180.0 /
    174.0 / 175.3 / 173.5 MB; store 1.07 / 1.07 / 1.07 / 1.13x (fill 2: a reader held the log
    through the last 0.3 s of writes, 87 MB of it, as in one fill run of the session before, 86.7
    MB); clicks 0.03-0.05 s; idle 0.02-0.05 %, 95.3-96.4 MB. Killed with half the bodies stored
    (5.24 s, 11,025 bodies) and started again: every body kept and found, the searches' answers the
    same, quick_check ok; the log at the last body 118.9 MB (1.16x; main before this 107.8 MB,
    1.15x). The cause (a probe of each connection's transaction at large logs, not kept): the
    phishing verdicts' commits over their own connection came in while the writer waited for the
    copy, which then did not reach their pages, and the log could not start again. With the
    writer's own passive checkpoint after that copy (main 56d422a5): killed and started again, the
    log 4.0 MB at the last body (1.07x); the log's highest sample during a sync 66-84 MB (124-176
    before); present 8.02 s after the first row, / FSync yes 0.53 [load 0.6-0.7], and 9.58 s, 0.81
    [2.4-2.6, a test run just ended]; fill 7.78 s, 0.64 (FSync yes 12.08 s) [0.6-1.1]; CPU 13.3 /
    16.0 / 12.6 s; peak 179.1 / 178.0 / 175.3 MB; store 1.07x in all; idle 0.03-0.05 %, 95.9-96.8 MB.
  2026-12-31, the body runs' rests (present, 20,000, cores 11-14, mbsync left out; a timeline of
    the writer, the lanes, the checkpoint thread and the orchestrator, probes not kept): of the
    body phase's 6.7 s the writer wrote 4.9 s, 1.1 s of it waiting for the copy before the log
    started again (45-49 waits of about 20 ms, nearly all at 8,000 pages, forced), waited 0.13 s
    for fetched batches, and 0.5 s passed between its runs (11 of 1,900 bodies; between two: the
    run's answer 21-30 ms, the window's reading of it 11 ms, the next run's provider 3-130 ms, its
    settings read through the window's store connection while the window reads). The log started
    again at the runs' rests only (a writer in runs; its file kept at up to 200 MB meanwhile): the
    waits 0.02 s, the log's highest sample 175-220 MB, 4 MB at the last body. Alternating with
    main: present 7.55 / 7.30 / 8.14 s after the first row against 7.71 / 7.50 / 7.81, fill 6.99 /
    7.31 / 7.08 against 7.81 / 7.75 / 8.00. In present the lanes then set the pace in some runs
    (the writer waited 1.08 s for batches in one). Before the last writes a reader on the log is
    waited for up to 250 ms (fill: a reader there had left a run's log, 1.13x). Final figures
    (main 1900318f, mbsync in the same run, 30 s between runs): present 9.92 [load 2.5-4.2, the
    lead's builds beside it] / 8.00 / 8.66 / 8.52 s after the first row, / FSync yes 0.77 / 0.52
    / 0.75 / 0.69 (FSync yes 12.82 / 15.43 / 11.59 / 12.41 s) [0.6-1.2]; fill 7.71 / 7.27 s, 0.52
    / 0.53 (14.78 / 13.81 s) [0.3-1.0]; CPU 12.3-15.3 s; peak 173.1-178.1 MB; store 1.07x in all
    and after a kill (4.93 s, 11,798 bodies; every body kept and found, quick_check ok); the log's
    highest sample 175-220 MB; clicks 0.03-0.07 s; idle 0.02-0.05 %, 95.4-96.4 MB in three runs
    and in five more present runs with a profile over the span, 0.17-0.32 %, 116-121 MB in four
    (present 2 and 4, fill 1, kill): there one of the polls looked at the mail listed before in
    full (every stored id read, the UID SEARCHes; about 90 ms), cause not settled.
  2026-12-31, the runs' starts and the idle span's look. The look in the span (a print of each
  look, present): the folder's mod-sequence had moved by the program's own change (a click that
  leaves a row marks it read) after the look that followed the sync; a folder moved only by the
  program's own flag changes, which the store holds, now reads as unchanged after a CHANGEDSINCE
  fetch of what moved. The runs' starts (a timeline with every call through the window's store
  connection): each run's account settings waited 5-196 ms for that connection, held by a write
  waiting there for the sync's write transactions (the phishing verdicts: up to 635 ms a write,
  4 s in all; the window's pages, the reading pane and the verdicts' own reads waited too). The
  connection's writes now go on one of their own: the settings' waits 0-2 ms. Final figures
  (main fb7ba5fa, mbsync in the same run, 30 s between runs): present 7.08 / 6.92 s after the
  first row, 0.56 / 0.52 (FSync yes 13.08 / 13.91 s) [load 0.5-1.1]; fill 8.01 / 7.70 / 7.93 /
  6.87 s, 0.62 / 0.52 / 0.75 / 0.58 (12.84 / 14.69 / 10.52 / 11.91 s) [0.2-0.9]; CPU 11.8-14.1 s;
  peak 174.2-180.8 MB; store 1.07x in all and after a kill (4.94 s, 12,607 bodies; every body kept
  and found, quick_check ok); clicks 0.03-0.06 s; idle 0.03-0.05 %, 89.8-96.6 MB in five, 0.30 %,
  117.2 MB in fill 2 (the phishing pool and the window's threads 0.13 % each; not seen again in
  eight fill runs with a profile over the span). Six fill runs without mbsync: 7.36 / 6.43 /
  6.83 / 7.67 / 6.52 / 6.91 s after the program noticed the mail.
  2026-12-31, the idle misses traced (a timeline print of each look at a folder, each flag change
  sent and each store call of the window; not kept). A full look in the span (0.22-0.25 %,
  116.8-117.3 MB, in two of eight runs without mbsync): the look after the sync had found the last
  click's message read in the store and unread on the server, its flag change still queued (it
  reached the server 1.7-2 s later), and a look with any difference left no mark, so the next
  poll looked at all 20,000 again; such a difference now leaves the mark, the message awaited
  until the server has the change. The core pool in the span (0.18 %, fill): the phishing checks
  of mail whose body came after it was listed follow each body run, after the last one 54 of 78
  jobs in one burst (0.32 s of CPU in 0.4 s) ending about 1.5 s before the span began; the span
  now also waits until no verdict has been stored for a second (0.5-0.7 s after the bodies in
  fill, none in present). Final figures (main 5d427b4a, mbsync in the same run, 30 s between
  runs): present 8.51 / 7.81 / 9.03 s after the first row, 0.38 / 0.30 / 0.34 (FSync yes 23.20 /
  26.85 / 27.42 s) [load 0.7-1.3]; fill 7.17 / 7.83 / 8.78 s, 0.25 / 0.25 / 0.24 (28.74 / 31.62 /
  37.03 s) [0.3-1.1]; CPU 13.3-17.4 s; peak 173.4-187.4 MB; store 1.07x; clicks 0.03-0.06 s;
  idle 0.03-0.08 %, 89.2-94.6 MB. Killed with half the bodies stored (5.20 s, 11,104 bodies):
  every body kept and found, quick_check ok, CPU 15.4 s, idle 0.38 %, 116.2 MB (the threads
  named tovrin-mail 0.37 %: a full look's shape). Traced after it (one miss in seven kill runs,
  0.38 %, 122.6 MB): the kill came while the first program held the last click's flag change,
  claimed for 300 s; the restarted program found it pending and not due, and each poll looked at
  the 20,000 again (0.13-0.14 s) while it waited. A poll now takes the folder as unchanged while
  the server has not moved and each change its last look awaited is still on its way (main
  59bce603); three kill runs, no mbsync [load 9.1 / 1.7 / 0.7]: idle 0.05 / 0.05 / 0.07 %, 99.8 /
  98.1 / 97.3 MB.
  2027-01-01, every message judged for phishing and the file-page pass gone (cores 11-14, mbsync
  in the same run; present and fill ran a build that also read each verdict's text again before
  storing it, not kept). Every one of the 20,010 stored messages has its verdict in all runs;
  from the start or the fill until then / CPU until then (until every body stored) [load during
  the sync]: present 53.0 / 32.3 s (22.3) [23-27], 37.7 / 17.8 (13.0) [25-26]; fill 85.1 / 32.1
  (23.8) [27-28], 39.5 / 16.1 (11.4) [16-18]; kill 25.9 / 16.4 (15.1) [13-16], 26.5 / 17.4 (16.0)
  [8]. Searchable / FSync yes 0.24 / 0.70 present, 0.47 / 1.47 fill (0.27 / 0.29 from the first
  row), 0.64 / 0.56 kill (mbsync 18-142 s with the load). The program's own memory (RssAnon with
  RssShmem), highest sample: 126.3 / 145.4 present, 150.7 / 136.1 fill, 111.9 / 113.5 kill
  (VmHWM 242-281 MB, the file pages 130 MB of it); at rest 73-74 MB after 20,000, 54.5 / 54.8 MB
  after 300 (present, the newest a newsletter: the web engine up), idle 0.03-0.07 %. Newest 200
  0.00 s after the first row and clicks 0.03-0.55 s in all. Killed with 11,678 / 12,693 bodies
  stored: each still stored unchanged before the restarted program could fetch (the server held
  still until it had its store open), the 3 rows read then still read here and on the server.
  2027-01-01, what made that peak (cores 11-14, mbsync left out, load 5-12; glibc's malloc_info
  and each thread's arena read under gdb at the highest samples, heaptrack over one run): it came
  at the listing's end, 112-124 MB, of which the heaps' free memory was 32-42 MB: two or three
  arenas of 13-15 MB each, wholly free and owned by no thread, those of the threads that listed
  the walk's pages of 2,000 (each page also copied once more before its write). Live heap at most
  66-72 MB: the sync connection's page cache 16-20 MB (bodies' pages written once), the body
  requests' sources 12 MB (three requests of 4 MB), list pages 3.5 MB, the script engine 3.3 MB,
  decoded texts 3.2 MB; the web engine's start some 20 MB more of the anonymous memory. A page is
  now held once and given back once stored (main b1bb42a4): 94-106 MB, the peak in the bodies'
  phase; each request's bodies then go through 4 MB of page cache, not 16 (main ab7400c9; tried
  first on the whole sync connection, 94.7-98.8 MB): 95-108 MB, every body stored in 7.7-8.2 s
  against 10.2-11.9 s before, CPU until judged 15.0-18.7 s against 19.8-22.2 s.
  glibc.malloc.arena_max=4 (tried by its tunable, not kept) left 25-38 MB free in four arenas: no
  lower. Final series on main ab7400c9, mbsync in the same run; present / fill / kill
  twice each [load during the sync 6.9-15.3]: own memory at most 100.9 / 98.2, 106.2 / 104.3,
  104.3 / 102.5 MB (VmHWM 232-240 MB); CPU until all 20,010 judged 19.2 / 19.0, 13.7 / 18.7, 22.5
  / 22.8 s; searchable / FSync yes 0.40 / 0.34, 1.07 / 1.31 (0.19 / 0.30 from the first row: the
  fill is noticed at the inbox's next poll, 28 s after it), 0.44 / 0.49; newest 200 0.00 s after
  the first row, clicks 0.03-0.07 s; idle 0.03-0.07 %, own memory at rest 62.6-72.7 MB. Killed
  with 10,337 / 11,104 bodies stored: each still stored unchanged, the 3 rows read still read.
  2027-01-01, what the program holds at rest after 300 (present, the newest a newsletter; cores
  11-14; smaps, malloc_info and each thread's arena under gdb at the idle span's end, heaptrack
  stopped there over one run without the web engine). Own memory 49.8-56.3 MB with the web engine
  up: the main thread's heap 18 MB (the window's script objects and items 9 MB, the scene graph
  2 MB), the other threads' arenas 15 MB (the QML loader thread's types 5.4 MB, the core pool's
  five 5.5 MB, the sync's worker 2 MB, the web engine's threads 1.5 MB), libraries' relocated data
  7.5 MB (the web engine's 5.5 MB), the X server's shared image of the window 3.8 MB, the script
  engine's heap 1.7 MB; SQLite 1.5 MB of 18.9 MB at its highest; web engine not up: 41 MB.
  Ours among them: the public suffix list 2 MB in each of its two copies (the application's and
  the core's), the application's connections' pages 1.1 MB. Now the list is 0.5 MB a copy (main
  7c4fd5cf), the connections let their pages go at rest (5e8ac43a) and the script engine collects
  once mail work settles (6248ac14); heap live at the span's end 24.9 against 28.8 MB under
  heaptrack. Two runs each [load during the sync]: before 56.3 / 54.9 MB [8.1-8.5 / 5.7], idle
  0.03 / 0.05 %; after 50.0 / 49.4 MB [12.0-12.2 / 7.2-7.5], 0.03 / 0.05 %; on main 6248ac14
  49.7 MB [9.0-9.1], 0.05 %, and 41.0 MB [8.2] in a run whose reader never loaded the web engine.
  20,000 present on main 6248ac14, mbsync in the same run [8.5-9.8]: at rest 53.3 MB (61.3-74.0
  before), idle 0.07 %, own memory at most 97.5 MB, searchable / FSync yes 0.30, all 20,010
  judged, CPU until then 20.3 s. The 48 MB goal is not met with the web engine up: what is left
  is the window's own (script objects, types, the scene graph, the shared image) and the web
  engine's.
  2027-01-01, at rest after 300 again (present, the newest a newsletter: the web engine up; cores
  11-14, mbsync left out), on main 762de0aa, with the reader's meeting card, attachment list and
  trust transcript counted only while made, its calendar read on open, the reminder centres'
  kept overlays, the editors' spelling dictionaries and the phishing scanner's failure records,
  and on 59714bd5 before them, two runs each [load during the sync / at the idle span's end]:
  762de0aa own memory at rest 43.8 / 42.8 MB, RSS 170.7 / 169.2 MB [23.9-24.3 / 24.6, 24.6-25.0
  / 13.3], idle 0.03 / 0.02 %; 59714bd5 42.8 / 43.2 MB, RSS 169.7 / 170.0 MB [25.3-26.1 / 30.4,
  30.4-31.0 / 18.8], idle 0.02 / 0.02 % (45.2-45.3 MB in an earlier measure of 59714bd5). Nothing
  grew: the program maps no spelling dictionary (.bdic) at rest, its maps read in the idle span.
  The 48 MB goal holds with the web engine up.
"""

import ctypes
import glob
import hashlib
import json
import os
import shutil
import signal
import sqlite3
import struct
import subprocess
import sys
import tempfile
import time
import zlib

COUNT = int(os.environ.get("TOVRIN_BENCH_MESSAGES", "20000"))
# TOVRIN_BENCH_LARGE=N: N messages of 36 MB more (a short text and a 25 MB attachment), the newest.
# present: on the server with the rest (a first sync); fill: held back until the rest is stored and
# the idle span measured, then moved into the inbox together (arriving at a program at rest).
LARGE = int(os.environ.get("TOVRIN_BENCH_LARGE", "0"))
ARRIVAL = LARGE if os.environ.get("TOVRIN_BENCH_SCENARIO", "fill") == "fill" else 0
# How long after the last arriving message is searchable its size at rest is read.
ARRIVAL_REST = float(os.environ.get("TOVRIN_BENCH_ARRIVAL_REST", "60"))
LARGE_ATTACHMENT = 25 * 1048576
IDLE_SECONDS = float(os.environ.get("TOVRIN_BENCH_IDLE_SECONDS", "60"))
TIMEOUT = float(os.environ.get("TOVRIN_BENCH_TIMEOUT", "3600"))
CORPUS_TOOL = os.environ.get("TOVRIN_BENCH_CORPUS_TOOL", "")
CORPUS_MIX = os.environ.get("TOVRIN_BENCH_CORPUS", "project")
CORPUS_CACHE = os.environ.get("TOVRIN_BENCH_CORPUS_CACHE", "")
NEWEST = os.environ.get("TOVRIN_BENCH_NEWEST", "drawn")
SCENARIO = os.environ.get("TOVRIN_BENCH_SCENARIO", "fill")
RESULTS_FILE = os.environ.get("TOVRIN_BENCH_RESULTS", "")
SKIP_MBSYNC = bool(os.environ.get("TOVRIN_BENCH_SKIP_MBSYNC"))
# TOVRIN_BENCH_PERF=FILE: a CPU profile of the program from the fill until every body is stored.
PERF_FILE = os.environ.get("TOVRIN_BENCH_PERF", "")
PERF_ARGS = os.environ.get("TOVRIN_BENCH_PERF_ARGS", "-F 499 -g").split()
TICK = os.sysconf("SC_CLK_TCK")


def load():
    return "%.1f" % os.getloadavg()[0]


def stat_fields(path):
    with open(path) as f:
        text = f.read()
    # The name is in parentheses and may hold spaces.
    name = text[text.index("(") + 1:text.rindex(")")]
    return name, text[text.rindex(")") + 2:].split()


def cpu_seconds(pid):
    return sum(cpu_split(pid))


def cpu_split(pid):
    """The process's user and system CPU seconds."""
    _, f = stat_fields(f"/proc/{pid}/stat")
    return int(f[11]) / TICK, int(f[12]) / TICK


def status_kb(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def status_kbs(pid, keys):
    """Several keys of /proc/PID/status in one read (kB; 0 for a key it lacks)."""
    found = dict.fromkeys(keys, 0)
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in found:
                found[key] = int(rest.split()[0])
    return found


def own_kb(pid):
    """The memory the program itself holds: its anonymous pages and its shared memory (RssAnon
    with RssShmem), without the pages of its files (its code and libraries, which the system's
    file cache holds anyway)."""
    parts = status_kbs(pid, ("RssAnon", "RssShmem"))
    return parts["RssAnon"] + parts["RssShmem"]


def memory_parts(pid, top=6):
    """RSS as anonymous, file-backed and shared memory, and the largest resident mappings by name."""
    parts, largest = memory_numbers(pid, top)
    return ("anonymous %.1f MB, file %.1f MB, shared %.1f MB; largest: " % (
        parts["RssAnon"], parts["RssFile"], parts["RssShmem"]) +
            ", ".join(f"{n} {mb:.1f}" for n, mb in largest))


def memory_numbers(pid, top=6):
    """RssAnon, RssFile and RssShmem in MB, and the `top` largest resident mappings by name (MB)."""
    parts = {k: status_kb(pid, k) / 1024 for k in ("RssAnon", "RssFile", "RssShmem")}
    by_name, name = {}, None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            fields = line.split()
            if "-" in fields[0] and ":" not in fields[0]:
                name = fields[5] if len(fields) > 5 else "[anonymous]"
                name = os.path.basename(name) if name.startswith("/") else name
            elif fields[0] == "Rss:":
                by_name[name] = by_name.get(name, 0) + int(fields[1])
    largest = [(n, kb / 1024) for n, kb in sorted(by_name.items(), key=lambda kv: -kv[1])[:top]]
    return parts, largest


def anonymous_mappings(pid, top=6):
    """The largest anonymous mappings by resident size, each as resident/size MB: a thread's heap
    is a 64 MB reservation, a block of 1 MB or more a mapping of its own."""
    maps, current = [], None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            fields = line.split()
            if "-" in fields[0] and ":" not in fields[0]:
                start, end = (int(x, 16) for x in fields[0].split("-"))
                current = [end - start, 0] if len(fields) <= 5 else None
                if current is not None:
                    maps.append(current)
            elif fields[0] == "Rss:" and current is not None:
                current[1] = int(fields[1]) * 1024
    maps.sort(key=lambda m: -m[1])
    return ", ".join(f"{rss / 1048576:.1f}/{size / 1048576:.1f}" for size, rss in maps[:top])


def threads_cpu(pid):
    """CPU seconds by thread name (digits dropped, so a pool's threads add up)."""
    out = {}
    for task in glob.glob(f"/proc/{pid}/task/*/stat"):
        try:
            name, f = stat_fields(task)
        except (OSError, ValueError):
            continue
        key = name.rstrip("0123456789:#-_ ") or name
        out[key] = out.get(key, 0.0) + (int(f[11]) + int(f[12])) / TICK
    return out


def descendants(pid):
    children = {}
    for stat in glob.glob("/proc/[0-9]*/stat"):
        try:
            _, f = stat_fields(stat)
        except (OSError, ValueError):
            continue
        children.setdefault(int(f[1]), []).append(int(stat.split("/")[2]))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def helpers_cpu(pid):
    total = 0.0
    for child in descendants(pid):
        try:
            total += cpu_seconds(child)
        except OSError:
            pass
    return total


def helpers_rss_kb(pid):
    total = 0
    for child in descendants(pid):
        try:
            total += status_kb(child, "VmRSS")
        except OSError:
            pass
    return total


def add_search_tokenizer():
    """The program's own search tokenizer on every SQLite connection opened after (the full-text
    index names it, and cannot be read without it): bench/window's library, which shares this
    process's libsqlite3 (TOVRIN_BENCH_SEARCH_TOKENIZER, set by bench/window/run)."""
    global SEARCH_TOKENIZER
    if SEARCH_TOKENIZER is None:
        path = os.environ.get("TOVRIN_BENCH_SEARCH_TOKENIZER", "")
        if not path:
            raise RuntimeError("TOVRIN_BENCH_SEARCH_TOKENIZER names no library (bench/window/run sets it)")
        SEARCH_TOKENIZER = ctypes.CDLL(path)
        if SEARCH_TOKENIZER.tovrin_bench_add_search_tokenizer() != 0:
            raise RuntimeError("the search tokenizer could not be added")


SEARCH_TOKENIZER = None


class Store:
    """The program's store, read-only, as another reader would."""

    def __init__(self, path):
        add_search_tokenizer()
        self.db = sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=30)
        self.db.execute("PRAGMA query_only = 1")

    def one(self, sql, *args):
        for attempt in range(50):
            try:
                row = self.db.execute(sql, args).fetchone()
                return row[0] if row and row[0] is not None else 0
            except sqlite3.OperationalError:
                time.sleep(0.05)
        raise RuntimeError("the store could not be read")

    INBOX = ("FROM mailboxMessageIndex i JOIN mailboxes m ON m.accountId = i.accountId AND "
             "m.providerMailboxId = i.providerMailboxId WHERE m.role = 'inbox'")

    def listed(self):
        return self.one("SELECT COALESCE(SUM(c.total), 0) FROM mailboxMessageCounts c JOIN mailboxes m ON "
                        "m.accountId = c.accountId AND m.providerMailboxId = c.providerMailboxId "
                        "WHERE m.role = 'inbox'")

    def waiting(self):
        return self.one("SELECT COUNT(*) " + self.INBOX + " AND i.listReady = 0")

    def newest(self, above_uid):
        return self.one("SELECT COUNT(*) " + self.INBOX + " AND CAST(substr(i.providerMessageId, "
                        "length(i.providerMailboxId) + 2) AS INTEGER) > ?", above_uid)

    def folders_unlisted(self):
        """The account's server folders not yet listed once (the launch lists the inbox; the other
        folders follow after the program's deferred delay)."""
        return self.one("SELECT COUNT(*) FROM mailboxes WHERE role != 'outbox' AND providerMailboxId NOT LIKE "
                        "'local%'") - self.one("SELECT COUNT(*) FROM syncReconcileMarks WHERE kind = 'list'")

    def phishing_scans(self):
        return self.one("SELECT COUNT(*) FROM phishingScanResults")

    def with_text(self):
        """Messages whose body is stored (what the phishing checks judge)."""
        return self.one("SELECT COUNT(*) FROM messages WHERE bodyPlain IS NOT NULL OR bodyHtml IS NOT NULL OR "
                        "rawRFC822 IS NOT NULL")

    def unscanned(self):
        """Messages with their body stored and no phishing verdict."""
        return self.one("SELECT COUNT(*) FROM messages m WHERE (m.bodyPlain IS NOT NULL OR m.bodyHtml IS NOT NULL "
                        "OR m.rawRFC822 IS NOT NULL) AND NOT EXISTS (SELECT 1 FROM phishingScanResults r WHERE "
                        "r.accountId = m.accountId AND r.providerMessageId = m.providerMessageId)")

    def bodies(self):
        """The inbox's stored bodies: server id -> digest of the bodies and the source as stored."""
        out = {}
        for pid, plain, html, raw in self.db.execute(
                "SELECT m.providerMessageId, m.bodyPlain, m.bodyHtml, m.rawRFC822 " + self.INBOX_MESSAGES +
                " AND (m.bodyPlain IS NOT NULL OR m.bodyHtml IS NOT NULL OR m.rawRFC822 IS NOT NULL)"):
            h = hashlib.sha1()
            for part in (plain, html, raw):
                data = b"\0" if part is None else (part.encode() if isinstance(part, str) else bytes(part))
                h.update(str(len(data)).encode() + b":" + data)
            out[pid] = h.hexdigest()
        return out

    def read_ids(self):
        """The inbox's messages marked read here: server id -> UID."""
        return {r[0]: int(r[1]) for r in self.db.execute(
            "SELECT i.providerMessageId, CAST(substr(i.providerMessageId, length(i.providerMailboxId) + 2) AS "
            "INTEGER) " + self.INBOX + " AND i.unread = 0")}

    INBOX_MESSAGES = ("FROM mailboxMessageIndex i JOIN mailboxes b ON b.accountId = i.accountId AND "
                      "b.providerMailboxId = i.providerMailboxId JOIN messages m ON m.accountId = i.accountId AND "
                      "m.providerMessageId = i.providerMessageId WHERE b.role = 'inbox'")

    def searchable(self, word):
        return self.one("SELECT COUNT(*) FROM messagesFts WHERE messagesFts MATCH ?", word) > 0


# The body phase's CPU by stage (TOVRIN_BENCH_STAGES=1, the present scenario): perf's samples of
# the program's threads with their stacks (DWARF: the store's SQLite has no frame pointers), each
# sample given to the first stage whose frames it holds, in this order.
STAGES = [
    ("checkpoints", ("sqlite3_wal_checkpoint", "sqlite3WalCheckpoint", "BackgroundCheckpoints::")),
    ("phishing", ("tovrin_security::", "phishing", "Phishing")),
    ("index", ("write_fts_rows", "sqlite3VtabSync", "fts5", "Fts5", "tokeni", "Tokeni")),
    ("fetch and parse", ("fetch_messages", "SSL_read", "g_mime", "tovrin_mime::", "tovrin_providers_imap::",
                         "tovrin_wire::")),
    ("store writes", ("tovrin_store::", "sqlite3")),
]
# The window: the GUI thread, the scene graph's and Mesa's threads, and Qt's or Mesa's code anywhere.
WINDOW_THREADS = ("llvmpipe", "QSG", "QXcb", "QDBus", "Qt", "gallium", "gdrv")
WINDOW_LIBS = ("libQt6", "llvmpipe", "libgallium", "swrast", "libGL", "libEGL", "libxcb", "libX11", "libLLVM")
STAGES_FILE = os.environ.get("TOVRIN_BENCH_STAGES", "")


def frame_name(frame):
    """A frame's function without its arguments (whose types name other functions' classes)."""
    return frame.replace("(anonymous namespace)", "").split("(", 1)[0]


def stage_of(comm, tid, pid, frames):
    text = "\n".join(frame_name(f) for f in frames)
    for name, marks in STAGES:
        if any(m in text for m in marks):
            return name
    if tid == pid or comm.startswith(WINDOW_THREADS) or any(lib in f for f in frames for lib in WINDOW_LIBS):
        return "window"
    return "other"


def body_stages(perf_file, pid, out=None):
    """Seconds by stage, by thread name, and the leaf functions of what no stage took."""
    if out is None:
        out = subprocess.run(["perf", "script", "-i", perf_file, "--pid", str(pid), "-F", "comm,tid,period,ip,sym,dso"],
                             capture_output=True, text=True, errors="replace").stdout
    stages, threads, others = {}, {}, {}
    for block in out.split("\n\n"):
        lines = [line for line in block.split("\n") if line.strip()]
        if not lines:
            continue
        head = lines[0].split()
        try:
            seconds, tid = int(head[-1]) / 1e9, int(head[-2])
        except (ValueError, IndexError):
            continue
        comm = " ".join(head[:-2])
        frames = [line.strip().split(None, 1)[-1] for line in lines[1:]]
        stage = stage_of(comm, tid, pid, frames)
        stages[stage] = stages.get(stage, 0.0) + seconds
        key = comm.rstrip("0123456789:#-_ ") or comm
        threads[key] = threads.get(key, 0.0) + seconds
        if stage == "other":
            leaf = next((f for f in frames if "kernel" not in f and "unknown" not in f), frames[0] if frames else "?")
            others[leaf] = others.get(leaf, 0.0) + seconds
    return stages, threads, sorted(others.items(), key=lambda kv: -kv[1])[:8]


def store_tables(path):
    """MB of the store by table and index (dbstat), the largest first, and the files' sizes."""
    db = sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=30)
    try:
        rows = db.execute("SELECT name, SUM(pgsize), SUM(payload), COUNT(*) FROM dbstat GROUP BY name "
                          "ORDER BY 2 DESC").fetchall()
        free = db.execute("PRAGMA freelist_count").fetchone()[0] * db.execute("PRAGMA page_size").fetchone()[0]
        if free:
            rows.append(("(free pages)", free, 0, 0))
    finally:
        db.close()
    files = {os.path.basename(f): os.path.getsize(f) / 1048576 for f in glob.glob(path + "*")}
    return [(name, size / 1048576, payload / 1048576) for name, size, payload, _ in rows], files


# Searches whose answers are compared between builds (their digest): a change to the index or its
# tokenizer must leave every one finding the same messages.
SEARCH_PROBES = ["meeting", "invoice", "budget AND review", "\"next week\"", "deliv*", "subject:report",
                 "fromText:anna", "toText:tester", "unsubscribe", "bodyword1 OR bodyword777", "garden NOT photos",
                 "newsletter", "example", "hello"]


def search_check(store):
    """How many messages are found by their own body word, the inbox's bodies and indexed rows,
    and a digest of what each probe finds (the messages' server ids, which each run gives alike)."""
    found = sum(1 for i in range(COUNT + 1) if store.searchable(f"bodyword{i}"))
    digests = {}
    for probe in SEARCH_PROBES:
        ids = [r[0] for r in store.db.execute(
            "SELECT m.providerMessageId FROM messagesFts JOIN messages m ON m.rowid = messagesFts.rowid "
            "WHERE messagesFts MATCH ? ORDER BY 1", (probe,))]
        digests[probe] = (len(ids), hashlib.sha1("\n".join(ids).encode()).hexdigest()[:10])
    inbox = ("FROM mailboxMessageIndex i JOIN mailboxes b ON b.accountId = i.accountId AND b.providerMailboxId = "
             "i.providerMailboxId JOIN messages m ON m.accountId = i.accountId AND m.providerMessageId = "
             "i.providerMessageId WHERE b.role = 'inbox'")
    kept = store.one("SELECT COUNT(*) " + inbox + " AND (m.rawRFC822 IS NOT NULL OR m.bodyPlain IS NOT NULL OR "
                     "m.bodyHtml IS NOT NULL)")
    indexed = store.one("SELECT COUNT(*) " + inbox + " AND m.rowid IN (SELECT id FROM messagesFts_docsize)")
    source_mb = store.one("SELECT SUM(length(m.rawRFC822)) " + inbox) / 1048576
    return dict(found=found, kept=kept, indexed=indexed, source_mb=source_mb, digests=digests)


def screen(display):
    """The screen as (width, height, rows of BGRX bytes), read with xwd."""
    data = subprocess.run(["xwd", "-root", "-silent", "-display", display], capture_output=True, check=True).stdout
    fields = struct.unpack(">25I", data[:100])
    header, width, height, bytes_per_line, colours = fields[0], fields[4], fields[5], fields[12], fields[19]
    start = header + colours * 12
    return width, height, [data[start + y * bytes_per_line:start + y * bytes_per_line + width * 4]
                           for y in range(height)]


def region(shot, left, top, right, bottom):
    return b"".join(row[left * 4:right * 4] for row in shot[2][top:bottom])


def write_png(shot, path):
    width, height, rows = shot
    raw = b"".join(b"\0" + bytes(v for px in range(width) for v in (r[px * 4 + 2], r[px * 4 + 1], r[px * 4]))
                   for r in rows)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


# A person's clicks on the list's rows while the bodies are stored (1280x800): where the rows are,
# and the reading pane whose change answers a click.
ROW_X, ROW_YS = 380, (490, 580, 670)
PANE = (535, 405, 895, 800)


def click_rows():
    """Seconds from each click on a row until the reading pane shows something else (5 s at most)."""
    answers = []
    for y in ROW_YS:
        before = region(screen(DISPLAY), *PANE)
        subprocess.run(["xdotool", "mousemove", str(ROW_X), str(y), "click", "1"], check=True,
                       env=dict(os.environ, DISPLAY=DISPLAY))
        clicked = time.monotonic()
        answer = None
        while time.monotonic() - clicked < 5.0:
            if region(screen(DISPLAY), *PANE) != before:
                answer = time.monotonic() - clicked
                break
        answers.append(answer)
        time.sleep(0.5)
    return answers


def start_xvfb():
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as f:
        display = f.readline().strip()
    if not display:
        raise RuntimeError("Xvfb did not start")
    return xvfb, ":" + display


def settle(pid, quiet=0.03, longest=60.0):
    """Waits until the process has used less than `quiet` CPU seconds in a second."""
    end = time.monotonic() + longest
    last = cpu_seconds(pid)
    while time.monotonic() < end:
        time.sleep(1.0)
        now = cpu_seconds(pid)
        if now - last < quiet:
            return True
        last = now
    return False


def mbsync(fsync):
    work = tempfile.mkdtemp(prefix="mbs", dir=os.environ["DEMO_PROFILE"])
    local = os.path.join(work, "local")
    os.makedirs(local)
    rc = os.path.join(work, "mbsyncrc")
    # mbsync checks only DNS names in the certificate, which names the peer "localhost".
    with open(rc, "w") as f:
        f.write(f"FSync {'yes' if fsync else 'no'}\n\nIMAPAccount peer\nHost localhost\n"
                f"Port {os.environ['DEMO_IMAP_PORT']}\nUser {os.environ['DEMO_USER']}\n"
                f"Pass {os.environ['DEMO_PASSWORD']}\nSSLType IMAPS\nCertificateFile {os.environ['DEMO_CA']}\n\n"
                f"IMAPStore remote\nAccount peer\n\nMaildirStore local\nPath {local}/\nInbox {local}/INBOX\n\n"
                "Channel pull\nFar :remote:\nNear :local:\nPatterns INBOX\nSync Pull\nCreate Near\nSyncState *\n")
    os.chmod(rc, 0o600)
    # Each run starts on a clean page cache: what the program or the run before left to be
    # written would otherwise slow this run's syncs.
    os.sync()
    start = time.monotonic()
    code = subprocess.call(["mbsync", "-q", "-c", rc, "pull"])
    seconds = time.monotonic() - start
    count = sum(len(os.listdir(os.path.join(local, "INBOX", sub))) for sub in ("new", "cur")
                if os.path.isdir(os.path.join(local, "INBOX", sub)))
    # Removed after both runs: this disk discards each removed file's blocks as it goes, which
    # would slow the next run's writes.
    return seconds, count, code, work


def write_corpus(staging, owner):
    """Writes the corpus into staging/cur; returns its bytes. With TOVRIN_BENCH_CORPUS_CACHE=DIR the
    corpus is written once into DIR (a folder for each writer, mix, count and newest) and linked
    from there: the same files, dates and names, without writing 1.4 GB for every run. DIR must be
    on the maildir's file system."""
    args = [str(COUNT), CORPUS_MIX] + (["--newest-html"] if NEWEST == "html" else [])
    if not CORPUS_CACHE:
        written = subprocess.run([CORPUS_TOOL, staging] + args, check=True, capture_output=True, text=True)
        return float(written.stdout.strip())
    with open(CORPUS_TOOL, "rb") as f:
        writer = hashlib.sha1(f.read()).hexdigest()[:12]
    cached = os.path.join(CORPUS_CACHE, f"{writer}-{CORPUS_MIX}-{COUNT}-{NEWEST}")
    size_file = os.path.join(cached, "bytes")
    if not os.path.exists(size_file):
        shutil.rmtree(cached, ignore_errors=True)
        os.makedirs(cached)
        written = subprocess.run([CORPUS_TOOL, cached] + args, check=True, capture_output=True, text=True)
        with open(size_file, "w") as f:
            f.write(written.stdout.strip() + "\n")
    cur = os.path.join(staging, "cur")
    os.makedirs(cur, exist_ok=True)
    os.chown(cur, owner.st_uid, owner.st_gid)
    for name in os.listdir(os.path.join(cached, "cur")):
        source = os.path.join(cached, "cur", name)
        if os.stat(source).st_uid != owner.st_uid:
            os.chown(source, owner.st_uid, owner.st_gid)
        os.link(source, os.path.join(cur, name))
    with open(size_file) as f:
        return float(f.read().strip())


def large_word(i):
    """The word only the text of large message `i` holds (letters only: any tokenizer keeps it whole)."""
    return "largemsg" + "".join(chr(ord("a") + int(d)) for d in str(i))


def write_large(staging, owner):
    """Writes LARGE messages of 36 MB into staging/cur, dated after the corpus; returns their bytes.
    Each: a short text with its own word and a 25 MB attachment (random bytes, base64 in lines of
    76), as a scan or a presentation comes."""
    import base64
    import random
    cur = os.path.join(staging, "cur")
    os.makedirs(cur, exist_ok=True)
    os.chown(cur, owner.st_uid, owner.st_gid)
    total = 0
    for i in range(LARGE):
        data = random.Random(i).randbytes(LARGE_ATTACHMENT)
        encoded = base64.encodebytes(data).replace(b"\n", b"\r\n")
        when = time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime(time.time() - 60 + i))
        head = (f"From: Scanner <scanner@example.org>\r\nTo: {os.environ.get('DEMO_USER', 'user')}@example.org\r\n"
                f"Subject: Large scan {i + 1}\r\nDate: {when}\r\nMessage-ID: <large{i}.bench@example.org>\r\n"
                "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"large-bench\"\r\n\r\n"
                "--large-bench\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
                f"The scan you asked for is attached ({large_word(i)}).\r\n\r\n"
                "--large-bench\r\nContent-Type: application/pdf; name=\"scan.pdf\"\r\n"
                "Content-Disposition: attachment; filename=\"scan.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n")
        body = head.encode() + encoded + b"--large-bench--\r\n"
        path = os.path.join(cur, f"{int(time.time()) + 100000 + i}.large{i}.bench:2,")
        with open(path, "wb") as f:
            f.write(body)
        os.chown(path, owner.st_uid, owner.st_gid)
        total += len(body)
    return total


def main():
    global COUNT
    if len(sys.argv) > 1 and sys.argv[1] == "--table":
        print_table(sys.argv[2:])
        return
    if SCENARIO not in ("fill", "present", "kill"):
        raise RuntimeError(f"the scenario is fill, present or kill, not {SCENARIO}")
    profile = os.environ["DEMO_PROFILE"]
    maildir = os.environ["DEMO_MAILDIR"]
    stores = [os.path.join(d, "tovrinmail.sqlite") for d, _, files in os.walk(os.path.join(profile, "home"))
              if "tovrinmail.sqlite" in files]
    if len(stores) != 1:
        raise RuntimeError(f"no single store under {profile}: {stores}")
    print(f"messages: {COUNT} ({CORPUS_MIX} mix, the newest {NEWEST}) and {LARGE} of 36 MB, scenario {SCENARIO}; load at the start "
          f"{load()}; {os.environ.get('TOVRIN_BENCH_APP_ENV', '')}", flush=True)
    RESULT.update(scenario=SCENARIO, mix=CORPUS_MIX, newest_kind=NEWEST, messages=COUNT,
                  load_start=os.getloadavg()[0], app_env=os.environ.get("TOVRIN_BENCH_APP_ENV", ""))

    # The corpus is written beside the inbox before the program starts, so its writing costs the
    # program nothing; the files are moved into the inbox at once: once the window is up (fill) or
    # before the program starts (present).
    staging = os.path.join(profile, "staging")
    os.makedirs(staging)
    st = os.stat(maildir)
    os.chown(staging, st.st_uid, st.st_gid)
    # Arriving later (fill), the large messages wait in a folder of their own.
    held = os.path.join(profile, "staging-large")
    if ARRIVAL:
        os.makedirs(held)
        os.chown(held, st.st_uid, st.st_gid)
    mail_mb = (write_corpus(staging, st) + write_large(held if ARRIVAL else staging, st)) / 1048576.0
    if not ARRIVAL:
        COUNT += LARGE
    RESULT.update(mail_mb=mail_mb, large=LARGE)
    moved = None
    if SCENARIO != "fill":
        moved = fill_inbox(staging, maildir)
    os.sync()
    print(f"mail: {mail_mb:.1f} MB written and flushed" + (f", in the inbox in {moved:.2f} s" if moved else "") +
          f"; load {load()}", flush=True)

    xvfb, display = start_xvfb()
    global DISPLAY
    DISPLAY = display
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", LIBGL_ALWAYS_SOFTWARE="1")
    # TOVRIN_BENCH_APP_ENV="NAME=VALUE ...": more of the program's environment, to compare settings.
    for pair in os.environ.get("TOVRIN_BENCH_APP_ENV", "").split():
        name, _, value = pair.partition("=")
        env[name] = value
    # Each frame the window draws is a line of the scene graph's render-loop log.
    env["QT_LOGGING_RULES"] = "qt.scenegraph.time.renderloop=true"
    log_path = os.path.join(profile, "program.log")
    started = time.monotonic()
    apps = []

    def launch():
        with open(log_path, "ab") as log:
            apps.append(subprocess.Popen([os.environ["DEMO_APP"]], env=env, stdout=subprocess.DEVNULL, stderr=log))
        return apps[-1]

    launch()
    try:
        run(apps[0], started, Store(stores[0]), staging, maildir, log_path, launch, held)
    finally:
        app = apps[-1]
        if app.poll() is None:
            app.send_signal(signal.SIGTERM)
            try:
                app.wait(30)
            except subprocess.TimeoutExpired:
                app.kill()
        xvfb.terminate()
        xvfb.wait()
    if not SKIP_MBSYNC:
        off = mbsync(False)
        on = mbsync(True)
        print(f"mbsync FSync no: {off[0]:.2f} s for {off[1]} messages (exit {off[2]}); load {load()}")
        print(f"mbsync FSync yes: {on[0]:.2f} s for {on[1]} messages (exit {on[2]}); load {load()}")
        for copy in (off[3], on[3]):
            shutil.rmtree(copy, ignore_errors=True)
        RESULT.update(mbsync_no=off[0], mbsync_yes=on[0])
        if "listed" in RESULT:
            after = RESULT["noticed"]
            print(f"ratio all listed / mbsync FSync no: {RESULT['listed'] / off[0]:.2f} from the {ORIGIN[SCENARIO]}, "
                  f"{(RESULT['listed'] - after) / off[0]:.2f} from when the program noticed the mail")
            print(f"ratio all searchable / mbsync FSync yes: {RESULT['searchable'] / on[0]:.2f} from the "
                  f"{ORIGIN[SCENARIO]}, {(RESULT['searchable'] - after) / on[0]:.2f} from when the program "
                  "noticed the mail")
    RESULT.update(load_end=os.getloadavg()[0])
    if RESULT.get("stages_pid"):
        stages, threads, others = body_stages(STAGES_FILE, RESULT["stages_pid"])
        total = sum(stages.values()) or 1.0
        RESULT.update(stages={k: round(v, 2) for k, v in stages.items()})
        print(f"the body phase, from every row listed to every body stored ({RESULT['stages_span']:.1f} s; the "
              f"process's CPU {RESULT['stages_cpu']:.1f} s, sampled {total:.1f} s), by stage: " +
              ", ".join(f"{k} {v:.1f} s ({100 * v / total:.0f} %)" for k, v in sorted(stages.items(), key=lambda kv: -kv[1])))
        print("  by thread: " + ", ".join(f"{k} {v:.1f}" for k, v in sorted(threads.items(), key=lambda kv: -kv[1])
                                          if v >= 0.05))
        print("  no stage's, by leaf: " + "; ".join(f"{k} {v:.2f}" for k, v in others))
    if RESULTS_FILE:
        with open(RESULTS_FILE, "a") as f:
            f.write(json.dumps(RESULT) + "\n")


DISPLAY = ""
SHOT_FILE = os.environ.get("TOVRIN_BENCH_SHOT", "")
ORIGIN = {"fill": "fill", "present": "start", "kill": "start"}
RESULT = {}


def fill_inbox(staging, maildir):
    names = sorted(os.listdir(os.path.join(staging, "cur")))
    cur = os.path.join(maildir, "cur")
    t0 = time.monotonic()
    for name in names:
        os.rename(os.path.join(staging, "cur", name), os.path.join(cur, name))
    return time.monotonic() - t0


def frames_so_far(log_path):
    with open(log_path, "rb") as f:
        return sum(1 for line in f if b"rendered" in line)


def run(app, started, store, staging, maildir, log_path, launch, held):
    pid = app.pid
    trace = open(os.environ["TOVRIN_BENCH_TRACE"], "w") if os.environ.get("TOVRIN_BENCH_TRACE") else None
    if SCENARIO == "fill":
        if not settle(pid):
            print("the program did not settle within 60 s after its start")
        settled = time.monotonic() - started
        base_rss = status_kb(pid, "VmRSS")
        print(f"window up and quiet after {settled:.1f} s: CPU {cpu_seconds(pid):.2f} s, RSS {base_rss / 1024:.1f} MB, "
              f"{len(os.listdir(f'/proc/{pid}/task'))} threads; load {load()}", flush=True)
        print(f"  memory: {memory_parts(pid)}", flush=True)
        RESULT.update(window_up_mb=base_rss / 1024, window_up_hwm_mb=status_kb(pid, "VmHWM") / 1024)
        t0 = time.monotonic()
        moved = fill_inbox(staging, maildir)
        cpu0, helpers0, frames0 = cpu_seconds(pid), helpers_cpu(pid), frames_so_far(log_path)
        split0 = cpu_split(pid)
        threads0 = threads_cpu(pid)
    else:
        # From the program's start: all of its CPU counts.
        t0, moved = started, 0.0
        cpu0 = helpers0 = frames0 = 0
        split0 = (0, 0)
        threads0 = {}
    perf = None
    if PERF_FILE:
        # Every CPU (or the pinned ones), read later for the program alone (perf report --pid):
        # attached to the process (-p), this perf followed none of the threads made after it.
        cpus = ["-C", os.environ["TOVRIN_BENCH_CPUS"]] if os.environ.get("TOVRIN_BENCH_CPUS") else []
        perf = subprocess.Popen(["perf", "record", "-q", "-a", *cpus, "-e", "cpu-clock", *PERF_ARGS,
                                 "-o", PERF_FILE], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        print(f"CPU profile of the program: perf report -i {PERF_FILE} --pid {pid}", flush=True)

    noticed = newest = listed = stored = first_frame = stages = killed = clicks = None
    peak_rss = 0
    peak_own, peak_own_at = 0, 0.0  # RssAnon with RssShmem, its highest sample and when
    peak_parts, parts_at, parts_rss, peak_numbers = "", -1.0, 0, None
    at_four = None
    threads_at = threads_mid = None
    mid_done = None
    load_low, load_high = os.getloadavg()[0], os.getloadavg()[0]
    large_found = {}  # large message -> when its word was first found
    first_large = LARGE - ARRIVAL  # the large messages of the first sync
    # The store's log: sampled as the rest, from outside (its size is the file's, zeroed or not).
    log_file = store_path_glob(store)[:-1] + "-wal"
    log_peak, log_peak_at = 0, 0.0
    while time.monotonic() - t0 < TIMEOUT:
        if app.poll() is not None:
            raise RuntimeError(f"the program ended during the sync (exit {app.returncode}); its log: {log_path}")
        now = time.monotonic() - t0
        try:
            sample = status_kbs(pid, ("VmRSS", "RssAnon", "RssShmem"))
        except OSError:
            continue
        rss, own = sample["VmRSS"], sample["RssAnon"] + sample["RssShmem"]
        if own > peak_own:
            peak_own, peak_own_at = own, now
        if rss > peak_rss:
            peak_rss = rss
            # What the peak is made of: read again at a new peak, once a second or 2 MB higher.
            if now - parts_at >= 1.0 or rss > parts_rss + 2048:
                peak_numbers = memory_numbers(pid) + (now,)
                peak_parts, parts_at, parts_rss = (f"{rss / 1024:.1f} MB at {now:.1f} s: " + memory_parts(pid) +
                                                   "; anonymous mappings " + anonymous_mappings(pid), now, rss)
        if at_four is None and SCENARIO != "fill" and now >= 4.0:
            at_four = f"{rss / 1024:.1f} MB at {now:.1f} s: {memory_parts(pid)}"
        try:
            log_size = os.path.getsize(log_file)
        except OSError:
            log_size = 0
        if log_size > log_peak:
            log_peak, log_peak_at = log_size, now
        la = os.getloadavg()[0]
        load_low, load_high = min(load_low, la), max(load_high, la)
        rows = store.listed()
        if trace and (listed is None or int(now * 10) % 10 == 0):
            trace.write(f"{now:.2f} {rows} {cpu_seconds(pid):.2f} {rss / 1024:.1f}\n")
        if noticed is None and rows > 0:
            noticed = now
        if first_frame is None and SCENARIO != "fill" and frames_so_far(log_path) > 0:
            first_frame = now
        if newest is None and rows > 0 and store.newest(COUNT - min(200, COUNT)) >= min(200, COUNT):
            newest = now
        if listed is None and rows >= COUNT:
            listed, listed_cpu = now, cpu_seconds(pid) - cpu0
            if STAGES_FILE and SCENARIO == "present" and stages is None:
                # The bodies follow the listing: their phase is profiled from here until the last.
                cpus = ["-C", os.environ["TOVRIN_BENCH_CPUS"]] if os.environ.get("TOVRIN_BENCH_CPUS") else []
                stages = subprocess.Popen(["perf", "record", "-q", "-a", *cpus, "-e", "cpu-clock", "-F", "199",
                                           "--call-graph", "dwarf,16384", "-o", STAGES_FILE],
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                stages_cpu0, stages_t0 = cpu_seconds(pid), now
        waiting = store.waiting() if listed is not None else COUNT
        for i in range(first_large):
            if i not in large_found and store.searchable(large_word(i)):
                large_found[i] = now
        if listed is not None and waiting == 0 and len(large_found) == first_large:
            stored = now
            break
        if SCENARIO == "kill" and killed is None and listed is not None and waiting <= COUNT // 2:
            # Killed outright with half the bodies stored, then started again on the same profile:
            # what was stored stays, and the rest follows.
            killed_cpu = cpu_seconds(pid)
            app.kill()
            app.wait()
            kept_then, read_then = store.bodies(), store.read_ids()
            killed = dict(at=now, bodies=len(kept_then), listed=store.listed(), read=len(read_then))
            print(f"killed {now:.2f} s after the start with {killed['bodies']} bodies stored "
                  f"({killed['listed']} rows listed, {killed['read']} read); started again", flush=True)
            # The server held still while the program starts again: nothing it stores until then
            # can have been fetched again.
            server = pause_server()
            held_from = time.monotonic()
            try:
                app = launch()
                pid = app.pid
                opened = wait_for_store_open(pid, store)
                kept_now = store.bodies()
            finally:
                resume_server(server)
            # The program could not go on while the bench held the server and read the bodies.
            held_for = time.monotonic() - held_from
            lost = [k for k in kept_then if k not in kept_now]
            changed = [k for k in kept_then if k in kept_now and kept_now[k] != kept_then[k]]
            killed.update(kept_at_start=len(kept_then) - len(lost) - len(changed), lost=len(lost),
                          changed=len(changed), server_paused=server is not None, store_opened=opened,
                          held_for=held_for)
            print(f"  started again{'' if server is not None else ' (the server could not be held)'}: "
                  f"{'with its store open' if opened else 'its store NOT seen open within 30 s'}, before it "
                  f"fetched anything {killed['kept_at_start']} of the {len(kept_then)} bodies stored at the kill "
                  f"still stored and unchanged ({len(lost)} gone, {len(changed)} changed)", flush=True)
            killed["read_ids"] = read_then
            cpu0 -= killed_cpu
            continue
        if clicks is None and listed is not None and waiting <= COUNT * 3 // 4:
            # TOVRIN_BENCH_CLICKS=0 leaves the clicks out (the rows they show cost the window memory).
            clicks = click_rows() if os.environ.get("TOVRIN_BENCH_CLICKS", "1") != "0" else []
            if SHOT_FILE:
                write_png(screen(DISPLAY), SHOT_FILE)
        # The threads' CPU over 15 s from the moment half the mail is listed.
        if threads_at is None and rows >= COUNT // 2:
            threads_at, threads_mid = now, threads_cpu(pid)
        elif threads_at is not None and mid_done is None and now - threads_at >= 15:
            later = threads_cpu(pid)
            span = now - threads_at
            mid_done = sorted(((later[k] - threads_mid.get(k, 0.0)) / span, k) for k in later)
        # Finer until the newest rows are in: the first second is what a person waits for.
        time.sleep(0.1 if newest is not None else 0.02)
    for recorder in (perf, stages):
        if recorder is not None:
            recorder.send_signal(signal.SIGINT)
            recorder.wait()
    if stages is not None:
        RESULT.update(stages_pid=pid, stages_cpu=cpu_seconds(pid) - stages_cpu0, stages_span=now - stages_t0)
    if trace:
        trace.close()
    if stored is None:
        raise RuntimeError(f"not every body was stored within {TIMEOUT:.0f} s")
    if killed:
        RESULT.update(killed_at=killed["at"], killed_bodies=killed["bodies"],
                      killed_kept=killed["kept_at_start"], killed_lost=killed["lost"],
                      killed_changed=killed["changed"], killed_read=killed["read"],
                      killed_held=killed["server_paused"] and killed["store_opened"],
                      killed_held_for=killed["held_for"])
    if clicks is not None:
        RESULT.update(clicks=clicks)
        print("a click on a row, answered (the reading pane changed) after: " +
              ", ".join(f"{c:.2f} s" if c is not None else "NOT within 5 s" for c in clicks), flush=True)
    threads_all = threads_cpu(pid)
    found = store.searchable("bodyword1")
    searchable = time.monotonic() - t0
    cpu = cpu_seconds(pid) - cpu0
    split = [b - a for a, b in zip(split0, cpu_split(pid))]
    print(f"CPU of the process until every body searchable: user {split[0]:.2f} s, system {split[1]:.2f} s", flush=True)
    helpers = helpers_cpu(pid) - helpers0
    hwm = status_kb(pid, "VmHWM")
    frames = frames_so_far(log_path) - frames0
    store_mb = sum(os.path.getsize(f) for f in glob.glob(store_path_glob(store))) / 1048576
    log_mb = os.path.getsize(log_file) / 1048576 if os.path.exists(log_file) else 0.0
    RESULT.update(peak_own_mb=peak_own / 1024, peak_own_at=peak_own_at)
    RESULT.update(listed=listed, searchable=searchable, noticed=noticed, newest=newest, stored=stored,
                  found=bool(found), cpu=cpu, cpu_user=split[0], cpu_system=split[1], listed_cpu=listed_cpu, peak_mb=max(peak_rss, hwm) / 1024,
                  sampled_mb=peak_rss / 1024, store_mb=store_mb, log_mb=log_mb, log_peak_mb=log_peak / 1048576, frames=frames, load_low=load_low,
                  load_high=load_high)
    if first_large:
        RESULT.update(large_searchable=[large_found[i] for i in range(first_large)])
        print("the large messages searchable after " + ", ".join(f"{large_found[i]:.2f}" for i in range(first_large)) +
              " s" + (f"; the peak {max(peak_rss, hwm) / 1024 - RESULT['window_up_hwm_mb']:+.1f} MB above the peak "
                      f"before the fill ({RESULT['window_up_hwm_mb']:.1f} MB), "
                      f"{max(peak_rss, hwm) / 1024 - RESULT['window_up_mb']:+.1f} MB above the window at rest then "
                      f"({RESULT['window_up_mb']:.1f} MB)" if "window_up_mb" in RESULT else ""))
    if peak_numbers:
        parts, largest, when = peak_numbers
        RESULT.update(peak_anon_mb=parts["RssAnon"], peak_file_mb=parts["RssFile"], peak_at=when,
                      peak_largest=largest[:4])

    since = ORIGIN[SCENARIO]
    if SCENARIO == "fill":
        print(f"inbox filled in {moved:.2f} s; the program noticed the new mail after {noticed:.2f} s")
    else:
        print(f"the program's first row of the mail in the store {noticed:.2f} s after its start" +
              (f"; its first frame {first_frame:.2f} s" if first_frame is not None else ""))
        if first_frame is not None:
            RESULT.update(first_frame=first_frame)
    print(f"newest 200 in the store after {newest:.2f} s ({newest - noticed:.2f} s after it noticed)")
    print(f"every message listed after {listed:.2f} s ({listed - noticed:.2f} s after it noticed)")
    print(f"every body stored after {stored:.2f} s; the oldest found by its body word: {'yes' if found else 'NO'}")
    print(f"CPU of the process (from the {since}) until all listed {listed_cpu:.1f} s, until every body stored "
          f"{cpu:.1f} s; its web engine helpers {helpers:.1f} s")
    print(f"frames drawn until every body was stored: {frames} ({frames / searchable:.1f} a second); "
          f"phishing verdicts stored {store.phishing_scans()}")
    print(f"peak RSS {max(peak_rss, hwm) / 1024:.1f} MB (sampled {peak_rss / 1024:.1f} MB); "
          f"helpers now {helpers_rss_kb(pid) / 1024:.1f} MB")
    print(f"  the program's own memory (RssAnon with RssShmem, sampled): at most {peak_own / 1024:.1f} MB, "
          f"at {peak_own_at:.1f} s")
    print(f"  at the sampled peak, {peak_parts}")
    if at_four:
        print(f"  4 s after the start, {at_four}")
    print(f"store on disk: {store_mb:.1f} MB for {RESULT['mail_mb']:.1f} MB of mail "
          f"({store_mb / RESULT['mail_mb']:.2f}x); its log {log_mb:.1f} MB, at most {log_peak / 1048576:.1f} MB "
          f"during the sync ({log_peak_at:.1f} s; sampled every 0.1 s)")
    if mid_done:
        print("threads' CPU in cores over 15 s from half listed: " +
              ", ".join(f"{k} {v:.2f}" for v, k in reversed(mid_done) if v >= 0.01))
    whole = sorted((threads_all[k] - threads0.get(k, 0.0), k) for k in threads_all)
    print(f"threads' CPU seconds from the {since} until every body stored: " +
          ", ".join(f"{k} {v:.1f}" for v, k in reversed(whole) if v >= 0.1))
    print(f"load during the sync {load_low:.1f}-{load_high:.1f}", flush=True)

    # Idle: nothing to do, nothing should run. The first sync ends when the inbox's bodies are
    # stored and the folders the launch held back (Sent, Drafts…, listed after the program's
    # deferred delay) are listed too; a sync whose bodies came in sooner waits for them. The
    # phishing checks of the last bodies stored follow them (a burst of about 0.3 s of CPU): the
    # span waits until no verdict has been stored for a second. TOVRIN_BENCH_IDLE_AFTER (2 s)
    # starts it later still, past the first look at the listed mail that follows a sync.
    unlisted_wait = time.monotonic()
    while store.folders_unlisted() > 0 and time.monotonic() - unlisted_wait < 90:
        time.sleep(0.1)
    if store.folders_unlisted() > 0:
        print(f"{store.folders_unlisted()} folder(s) still not listed 90 s after every body was stored")
    else:
        RESULT.update(folders_listed=time.monotonic() - t0)
        print(f"every folder listed {RESULT['folders_listed']:.2f} s after the {since}")
    # Every message with its body judged for phishing: the background look follows the bodies at
    # a lower priority. Waited for until none is left, or none more was judged for 60 s.
    verdicts_wait = time.monotonic()
    left, left_at = store.unscanned(), verdicts_wait
    while left > 0 and time.monotonic() - left_at < 60:
        time.sleep(0.2)
        if (now_left := store.unscanned()) != left:
            left, left_at = now_left, time.monotonic()
    judged_at = time.monotonic()
    RESULT.update(verdicts_settled=judged_at - verdicts_wait, judged=judged_at - t0, judged_cpu=cpu_seconds(pid) - cpu0,
                  verdicts=store.phishing_scans(), with_text=store.with_text(), unscanned=left)
    print(f"phishing verdicts: {RESULT['verdicts']} stored for {RESULT['with_text']} messages with their body "
          f"({left} without one) {judged_at - verdicts_wait:.2f} s after that, {RESULT['judged']:.2f} s after the "
          f"{since}; CPU of the process until then {RESULT['judged_cpu']:.1f} s", flush=True)
    # Then until no verdict has been stored for a second (a stored one judged again after a change).
    verdicts, verdicts_at = store.phishing_scans(), time.monotonic()
    while time.monotonic() - verdicts_at < 1 and time.monotonic() - verdicts_wait < 120:
        time.sleep(0.1)
        if (now_verdicts := store.phishing_scans()) != verdicts:
            verdicts, verdicts_at = now_verdicts, time.monotonic()
    time.sleep(float(os.environ.get("TOVRIN_BENCH_IDLE_AFTER", "2")))
    idle_cpu0, idle_t0, idle_threads = cpu_seconds(pid), time.monotonic(), threads_cpu(pid)
    idle_frames0 = frames_so_far(log_path)
    # TOVRIN_BENCH_IDLE_PROBE="perf record ... -p {pid}": a tool run over the idle span, stopped by SIGINT.
    probe = None
    if os.environ.get("TOVRIN_BENCH_IDLE_PROBE"):
        probe = subprocess.Popen(os.environ["TOVRIN_BENCH_IDLE_PROBE"].replace("{pid}", str(pid)), shell=True,
                                 start_new_session=True)
    time.sleep(IDLE_SECONDS)
    if probe is not None:
        os.killpg(probe.pid, signal.SIGINT)
        try:
            probe.wait(60)
        except subprocess.TimeoutExpired:
            os.killpg(probe.pid, signal.SIGKILL)
    idle_span = time.monotonic() - idle_t0
    idle = (cpu_seconds(pid) - idle_cpu0) / idle_span
    later = threads_cpu(pid)
    busy = sorted(((later[k] - idle_threads.get(k, 0.0)) / idle_span, k) for k in later)
    idle_rss = status_kb(pid, 'VmRSS') / 1024
    idle_own = own_kb(pid) / 1024
    idle_frames = frames_so_far(log_path) - idle_frames0
    RESULT.update(idle_percent=idle * 100, idle_mb=idle_rss, idle_own_mb=idle_own, idle_frames=idle_frames,
                  idle_span=idle_span)
    print(f"idle for {idle_span:.0f} s after the sync: {idle * 100:.2f} % of a core, RSS "
          f"{idle_rss:.1f} MB (its own, RssAnon with RssShmem, {idle_own:.1f} MB), "
          f"{len(os.listdir(f'/proc/{pid}/task'))} threads, "
          f"{idle_frames} frames; load {load()}", flush=True)
    print(f"  memory: {memory_parts(pid)}", flush=True)
    print("threads' CPU while idle, % of a core: " +
          (", ".join(f"{k} {v * 100:.2f}" for v, k in reversed(busy) if v >= 0.0005) or "none"), flush=True)

    if ARRIVAL:
        arrive(pid, store, held, maildir)

    # Nothing lost, every search as before: read once the sync is over.
    check = search_check(store)
    if SCENARIO == "kill":
        check["quick_check"] = store.one("PRAGMA quick_check")
        if killed:
            # The rows marked read before the kill: still read here, and on the server.
            read_ids = killed["read_ids"]
            here = store.read_ids()
            seen = server_seen_uids()
            check["read_kept"] = sum(1 for k in read_ids if k in here)
            check["read_on_server"] = sum(1 for k in read_ids if seen is not None and read_ids[k] in seen)
            check["read_before"] = len(read_ids)
            print(f"the {len(read_ids)} rows read at the kill: {check['read_kept']} still read here, "
                  f"{check['read_on_server'] if seen is not None else 'not asked'} on the server", flush=True)
    RESULT.update(search=check)
    print(f"found by its own body word: {check['found']} of {COUNT}; bodies kept {check['kept']}, indexed "
          f"{check['indexed']}, sources {check['source_mb']:.1f} MB" +
          (f"; the store's quick_check: {check['quick_check']}" if "quick_check" in check else ""), flush=True)
    print("searches (messages found, digest): " +
          "; ".join(f"{k} {n} {d}" for k, (n, d) in check["digests"].items()), flush=True)
    # Where the store's bytes are, read once the sync is over.
    tables, files = store_tables(store.db.execute("PRAGMA database_list").fetchone()[2])
    RESULT.update(store_tables=[[n, round(mb, 2), round(pl, 2)] for n, mb, pl in tables],
                  store_files={k: round(v, 2) for k, v in files.items()})
    print("store by table and index (dbstat), MB of pages (of payload): " +
          ", ".join(f"{n} {mb:.1f} ({pl:.1f})" for n, mb, pl in tables if mb >= 0.05), flush=True)
    print("store's files, MB: " + ", ".join(f"{k} {v:.1f}" for k, v in sorted(files.items())), flush=True)


def server_pids():
    """The demo's Dovecot: its master and every process under it."""
    try:
        with open(os.path.join(os.environ["DEMO_PROFILE"], "peers")) as f:
            base = f.readline().strip()
        with open(os.path.join(base, "run", "master.pid")) as f:
            master = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return []
    return [master] + descendants(master)


def pause_server():
    """Holds the server still (SIGSTOP): connections wait unanswered. The pids held, or None."""
    pids = server_pids()
    if not pids:
        return None
    for p in pids:
        try:
            os.kill(p, signal.SIGSTOP)
        except OSError:
            pass
    return pids


def resume_server(pids):
    for p in reversed(pids or []):
        try:
            os.kill(p, signal.SIGCONT)
        except OSError:
            pass


def wait_for_store_open(pid, store, longest=30.0):
    """Waits until the process has its store open, then 2 s more for what it does at its start."""
    path = os.path.realpath(store.db.execute("PRAGMA database_list").fetchone()[2])
    end = time.monotonic() + longest
    while time.monotonic() < end:
        try:
            if any(os.path.realpath(os.path.join(f"/proc/{pid}/fd", fd)) == path for fd in os.listdir(f"/proc/{pid}/fd")):
                time.sleep(2)
                return True
        except OSError:
            pass
        time.sleep(0.05)
    return False


def server_seen_uids():
    """The UIDs of the server's inbox flagged \\Seen, asked over IMAP; None where it cannot be asked."""
    import imaplib
    import ssl
    try:
        context = ssl.create_default_context(cafile=os.environ["DEMO_CA"])
        with imaplib.IMAP4_SSL("localhost", int(os.environ["DEMO_IMAP_PORT"]), ssl_context=context) as imap:
            imap.login(os.environ["DEMO_USER"], os.environ["DEMO_PASSWORD"])
            imap.select("INBOX", readonly=True)
            kind, data = imap.uid("SEARCH", None, "SEEN")
            if kind != "OK":
                return None
            return {int(u) for u in data[0].split()}
    except (OSError, imaplib.IMAP4.error, KeyError, ValueError):
        return None


def stop_probe(probe):
    if probe is None:
        return
    os.killpg(probe.pid, signal.SIGINT)
    try:
        probe.wait(60)
    except subprocess.TimeoutExpired:
        os.killpg(probe.pid, signal.SIGKILL)


def reset_peak(pid):
    """Sets the process's VmHWM back to its present RSS (root only); False where it cannot."""
    try:
        with open(f"/proc/{pid}/clear_refs", "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


def arrive(pid, store, held, maildir):
    """The large messages moved into the inbox together, the program at rest with the rest of its
    mail stored: its RSS at rest before, the peak above it (VmHWM from there, and the 0.1 s
    samples), when each is searchable by its own word, and the RSS a while after the last."""
    global COUNT
    before = status_kb(pid, "VmRSS")
    before_parts = memory_parts(pid) + "; anonymous mappings " + anonymous_mappings(pid)
    reset = reset_peak(pid)
    cpu0 = cpu_seconds(pid)
    load_low = load_high = os.getloadavg()[0]
    # TOVRIN_BENCH_ARRIVAL_PROBE: as the idle span's probe, over the arrival and the rest after it.
    probe = None
    if os.environ.get("TOVRIN_BENCH_ARRIVAL_PROBE"):
        probe = subprocess.Popen(os.environ["TOVRIN_BENCH_ARRIVAL_PROBE"].replace("{pid}", str(pid)), shell=True,
                                 start_new_session=True)
        time.sleep(2)
    t0 = time.monotonic()
    moved = fill_inbox(held, maildir)
    COUNT += ARRIVAL
    found, peak, peak_at, peak_parts, searchable = {}, before, 0.0, "", None
    deadline = None
    while True:
        if not os.path.exists(f"/proc/{pid}"):
            raise RuntimeError("the program ended while the large messages arrived")
        now = time.monotonic() - t0
        rss = status_kb(pid, "VmRSS")
        if rss > peak:
            peak, peak_at = rss, now
            if rss > before + 20 * 1024:
                peak_parts = memory_parts(pid) + "; anonymous mappings " + anonymous_mappings(pid)
        la = os.getloadavg()[0]
        load_low, load_high = min(load_low, la), max(load_high, la)
        if searchable is None:
            for i in range(ARRIVAL):
                if i not in found and store.searchable(large_word(i)):
                    found[i] = now
            if len(found) == ARRIVAL and store.waiting() == 0:
                searchable, cpu_searchable = now, cpu_seconds(pid) - cpu0
                deadline = now + ARRIVAL_REST
            elif now > TIMEOUT:
                raise RuntimeError(f"{ARRIVAL - len(found)} large message(s) not searchable within {TIMEOUT:.0f} s")
        elif now >= deadline:
            break
        time.sleep(0.1)
    after = status_kb(pid, "VmRSS")
    hwm = status_kb(pid, "VmHWM") if reset else 0
    after_parts = memory_parts(pid) + "; anonymous mappings " + anonymous_mappings(pid)
    stop_probe(probe)
    RESULT.update(arrival=dict(count=ARRIVAL, moved=moved, rest_mb=before / 1024, peak_mb=max(hwm, peak) / 1024,
                               hwm_reset=reset, sampled_mb=peak / 1024, peak_at=peak_at,
                               searchable=[found[i] for i in range(ARRIVAL)], all_searchable=searchable,
                               cpu=cpu_searchable, rest_span=ARRIVAL_REST, after_mb=after / 1024,
                               load_low=load_low, load_high=load_high))
    a = RESULT["arrival"]
    print(f"{ARRIVAL} large message(s) arriving together at rest ({before / 1024:.1f} MB), in the inbox in "
          f"{moved:.2f} s: each searchable after " + ", ".join(f"{t:.2f}" for t in a["searchable"]) +
          f" s (CPU {cpu_searchable:.1f} s until the last)", flush=True)
    print(f"  the peak {a['peak_mb'] - a['rest_mb']:+.1f} MB above the rest before "
          f"({'VmHWM reset at the move' if reset else 'VmHWM not reset: the samples only'}; sampled "
          f"{a['sampled_mb'] - a['rest_mb']:+.1f} MB, {peak_at:.1f} s after the move); "
          f"{ARRIVAL_REST:.0f} s after the last searchable {after / 1024:.1f} MB "
          f"({(after - before) / 1024:+.1f} MB); load {load_low:.1f}-{load_high:.1f}", flush=True)
    if peak_parts:
        print(f"  at the sampled peak, {peak_parts}", flush=True)
    print(f"  at rest before, {before_parts}", flush=True)
    print(f"  {ARRIVAL_REST:.0f} s after the last searchable, {after_parts}", flush=True)


def store_path_glob(store):
    path = store.db.execute("PRAGMA database_list").fetchone()[2]
    return path + "*"


def print_table(paths):
    """The runs in the results files as one table, a column a run, the scenarios side by side."""
    runs = []
    for path in paths:
        with open(path) as f:
            runs += [json.loads(line) for line in f if line.strip()]
    if not runs:
        raise RuntimeError("no runs in " + " ".join(paths))
    runs.sort(key=lambda r: r["scenario"] != "present")
    seen = {}
    heads = []
    for r in runs:
        seen[r["scenario"]] = seen.get(r["scenario"], 0) + 1
        heads.append(f"{r['scenario']} {seen[r['scenario']]}")

    def val(r, key, fmt="{:.2f}"):
        return fmt.format(r[key]) if r.get(key) is not None else "-"

    def ratio(r, key, peer, origin):
        if r.get(key) is None or not r.get(peer):
            return "-"
        start = r["noticed"] if origin == "noticed" else 0.0
        return f"{(r[key] - start) / r[peer]:.2f}"

    def alone(r):
        """The same scenario's run with no large message, if the table holds one."""
        return next((o for o in runs if o["scenario"] == r["scenario"] and not o.get("large") and
                     o["messages"] == r["messages"] and o["mix"] == r["mix"]), None)

    def from_noticed(r, key):
        return f"{r[key]:.2f} ({r[key] - r['noticed']:.2f})" if r.get(key) is not None else "-"

    rows = [
        ("mail (the newest)", lambda r: f"{r['messages']:,} {r['mix']}, {r['mail_mb']:,.0f} MB "
                                        f"({r.get('newest_kind', 'drawn')})" +
                                        (f", {r['large']} of 36 MB" if r.get("large") else ""), ""),
        ("load start→end (during the sync)",
         lambda r: f"{r['load_start']:.1f}→{r.get('load_end', 0):.1f} ({r['load_low']:.1f}-{r['load_high']:.1f})", ""),
        ("first row in the store (the first frame)",
         lambda r: val(r, "noticed") + (f" ({r['first_frame']:.2f})" if r.get("first_frame") is not None else ""), ""),
        ("newest 200 in the store (after the first row)", lambda r: from_noticed(r, "newest"), "≤ 0.5 s"),
        ("every row listed (after the first row)", lambda r: from_noticed(r, "listed"), ""),
        ("mbsync FSync no / yes", lambda r: f"{val(r, 'mbsync_no')} / {val(r, 'mbsync_yes')}", ""),
        ("listed / mbsync FSync no", lambda r: ratio(r, "listed", "mbsync_no", "origin") +
         (f" ({ratio(r, 'listed', 'mbsync_no', 'noticed')})" if r["scenario"] == "fill" else ""), "≤ 0.4"),
        ("a click on a row while the bodies are stored, answered after (s)",
         lambda r: ", ".join(f"{c:.2f}" if c is not None else "none in 5" for c in r["clicks"])
         if r.get("clicks") else "-", ""),
        ("every body stored and searchable (after the first row)", lambda r: from_noticed(r, "searchable"), ""),
        ("searchable / mbsync FSync yes", lambda r: ratio(r, "searchable", "mbsync_yes", "origin") +
         (f" ({ratio(r, 'searchable', 'mbsync_yes', 'noticed')})" if r["scenario"] == "fill" else "") +
         (f" ({(r['searchable'] - r['killed_held_for']) / r['mbsync_yes']:.2f} without the "
          f"{r['killed_held_for']:.1f} s the server was held)" if r.get("killed_held_for") and r.get("mbsync_yes")
          else ""), "≤ 0.6"),
        ("CPU of the process until every body stored", lambda r: val(r, "cpu", "{:.1f}"), ""),
        ("every message judged for phishing: verdicts / messages with a body (none left), after",
         lambda r: f"{r['verdicts']:,} / {r['with_text']:,} ({r['unscanned']:,} left), {r['judged']:.2f} s"
         if r.get("judged") is not None else "-", "all"),
        ("CPU of the process until every message judged", lambda r: val(r, "judged_cpu", "{:.1f}"), "≤ 30 s"),
        ("the program's own memory, RssAnon with RssShmem: highest sample, when",
         lambda r: f"{r['peak_own_mb']:.1f}, {r['peak_own_at']:.1f} s" if r.get("peak_own_mb") is not None else "-",
         "≤ 128 MB"),
        ("peak RSS, VmHWM (highest sample)", lambda r: f"{r['peak_mb']:.1f} ({r['sampled_mb']:.1f})", ""),
        ("at the highest sample: RssAnon / RssFile, when",
         lambda r: f"{val(r, 'peak_anon_mb', '{:.1f}')} / {val(r, 'peak_file_mb', '{:.1f}')}, "
                   f"{val(r, 'peak_at', '{:.1f}')} s", ""),
        ("its largest resident mappings (MB)",
         lambda r: ", ".join(f"{n} {mb:.1f}" for n, mb in r.get("peak_largest", [])), ""),
        ("the large messages: each searchable", lambda r: ", ".join(f"{t:.2f}" for t in r["large_searchable"])
         if r.get("large_searchable") else "-", ""),
        ("present: its peak with the large messages, with none in the same run (VmHWM)",
         lambda r: f"{r['peak_mb']:.1f}, {alone(r)['peak_mb']:.1f} ({r['peak_mb'] - alone(r)['peak_mb']:+.1f} MB)"
         if r.get("large_searchable") and r["scenario"] == "present" and alone(r) else "-", ""),
        ("arriving at rest: the large messages (RSS at rest before)",
         lambda r: f"{r['arrival']['count']} ({r['arrival']['rest_mb']:.1f} MB)" if r.get("arrival") else "-", ""),
        ("arriving: the peak above the rest, VmHWM (highest sample, when)",
         lambda r: (f"{r['arrival']['peak_mb'] - r['arrival']['rest_mb']:+.1f} MB "
                    f"({r['arrival']['sampled_mb'] - r['arrival']['rest_mb']:+.1f} MB, {r['arrival']['peak_at']:.1f} s)")
         if r.get("arrival") else "-", "≤ 2 × 36 + 20 MB"),
        ("arriving: each searchable after the move (CPU until the last)",
         lambda r: ", ".join(f"{t:.2f}" for t in r["arrival"]["searchable"]) + f" ({r['arrival']['cpu']:.1f} s)"
         if r.get("arrival") else "-", ""),
        ("arriving: RSS a minute after the last searchable, above the rest before",
         lambda r: f"{r['arrival']['after_mb'] - r['arrival']['rest_mb']:+.1f} MB ({r['arrival']['rest_span']:.0f} s)"
         if r.get("arrival") else "-", "≤ 30 MB"),
        ("arriving: load during it", lambda r: f"{r['arrival']['load_low']:.1f}-{r['arrival']['load_high']:.1f}"
         if r.get("arrival") else "-", ""),
        ("the peak above the peak before the fill (above the window at rest then)",
         lambda r: (f"{r['peak_mb'] - r['window_up_hwm_mb']:+.1f} MB " if r.get("window_up_hwm_mb") else "") +
         f"({r['peak_mb'] - r['window_up_mb']:+.1f} MB)" if r.get("window_up_mb") else "-", "≤ 2 × 36 + 20 MB"),
        ("the size at rest after the sync above the window at rest before the fill",
         lambda r: f"{r['idle_mb'] - r['window_up_mb']:+.1f} MB" if r.get("window_up_mb") and "idle_mb" in r
         else "-", "≤ 30 MB"),
        ("store / mail", lambda r: f"{r['store_mb']:,.0f} MB ({r['store_mb'] / r['mail_mb']:.2f}×)", "≤ 1.1×"),
        ("the store's log then, its highest sample during the sync (MB)",
         lambda r: f"{r['log_mb']:.1f}, {r['log_peak_mb']:.1f}" if "log_peak_mb" in r else "-", ""),
        ("kill: killed with half the bodies stored, at (bodies then)",
         lambda r: f"{r['killed_at']:.2f} s ({r['killed_bodies']:,})" if r.get("killed_at") is not None else "-", ""),
        ("kill: restarted, before it fetched anything: the bodies of the kill still stored unchanged (gone, "
         "changed)",
         lambda r: f"{r['killed_kept']:,} of {r['killed_bodies']:,} ({r['killed_lost']}, {r['killed_changed']})" +
         ("" if r.get("killed_held") else ", the server not held")
         if r.get("killed_kept") is not None else "-", "all"),
        ("kill: rows read at the kill, still read here / on the server",
         lambda r: f"{r['search']['read_before']}: {r['search']['read_kept']} / {r['search']['read_on_server']}"
         if r.get("search", {}).get("read_before") is not None else "-", "all"),
        ("found by its own body word; bodies kept, indexed (quick_check)",
         lambda r: (f"{r['search']['found']:,}; {r['search']['kept']:,}, {r['search']['indexed']:,}" +
                    (f" ({r['search']['quick_check']})" if r["search"].get("quick_check") else ""))
         if r.get("search") else "-", "all"),
        ("the body phase by stage, present (s of CPU)",
         lambda r: ", ".join(f"{k} {v:.1f}" for k, v in sorted(r["stages"].items(), key=lambda kv: -kv[1]))
         if r.get("stages") else "-", ""),
        ("store's largest tables and indexes (MB)",
         lambda r: ", ".join(f"{n} {mb:.0f}" for n, mb, _ in r.get("store_tables", [])[:5]) or "-", ""),
        ("every folder listed (the idle span starts 2 s after it, the bodies and the phishing verdicts)",
         lambda r: val(r, "folders_listed"), ""),
        ("every message judged, after that (s)", lambda r: val(r, "verdicts_settled"), ""),
        ("idle after the sync (its span): CPU, RSS (its own: RssAnon with RssShmem), frames",
         lambda r: f"{r['idle_percent']:.2f} %, {r['idle_mb']:.1f} MB ({val(r, 'idle_own_mb', '{:.1f}')} MB), "
                   f"{r['idle_frames']} ({r['idle_span']:.0f} s)"
         if "idle_mb" in r else "-",
         "≤ 0.1 %, own ≤ 48 MB"),
    ]
    print("Times in seconds from the program's start (present) or the fill (fill); ratios from there, "
          "in parentheses from the first row (fill).")
    print("| | " + " | ".join(heads) + " | goal |")
    print("| --- |" + " --- |" * (len(heads) + 1))
    for name, cell, goal in rows:
        print(f"| {name} | " + " | ".join(cell(r) for r in runs) + f" | {goal} |")


if __name__ == "__main__":
    try:
        main()
    except Exception as e:  # one line, not a trace: the run's figures above stay readable
        print(f"window_sync_bench: {e}", file=sys.stderr)
        sys.exit(1)
