#!/usr/bin/env python3
"""What each command of a listing walk costs the server itself, by folder size: a throw-away
Dovecot (tests/peers/dovecot) with N small messages in its INBOX, then pages of the walk as the
sync sends them (NOOP, the windowed UID SEARCH, the page's envelopes, its bodies in batches of
24), each command timed by the CPU the server's imap process spent on it.

Usage: bench/imap/server_command_costs.py N [pages] [page size]   (pages default 40, of 200
messages; run as root, as the peers are; plain IMAP on 127.0.0.1, the TLS proxy's share is not
in it)

Bench pair A (taskset -c 11,12, nice 5), 40 pages, server CPU a command [load 31-45]:
  20,000:  NOOP 2.75 ms, windowed SEARCH 0 ms, envelopes 22.3 ms a page, bodies 1.42 ms a batch.
  100,000: NOOP 28.8 ms, windowed SEARCH 5.0 ms, envelopes 24.0 ms, bodies 1.33 ms.
  100,000, 30 pages, each NOOP placed apart: two NOOPs in a row 0.33 ms each, a NOOP right after
  the envelopes 28.3 ms, after a body batch 0 ms; UID SEARCH of the window alone 0 ms, with
  "OR ... UID *" 2.7 ms; CHECK 11 ms. The envelopes the server has just cached make its next
  full sync go through the whole maildir index.
By page size, 100,000 [load 1.6-2.1] (20 pages of 200, 8 of 1,000, 8 of 2,000): the NOOP after
  the envelopes 27.5 / 22.5 / 30.0 ms whatever the page held; envelopes 34 / 106 / 165 ms a page
  (0.17 / 0.11 / 0.08 ms a message); windowed SEARCH 4-5 ms. 20,000, pages of 200: NOOP 5.5 ms,
  envelopes 19 ms. So a walk of 100,000 costs the server ~33 s in pages of 200, ~10 s in 2,000s.
"""
import collections
import imaplib
import json
import os
import re
import subprocess
import sys

PEER = os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "..", "tests", "peers", "dovecot")


def seed(maildir, count):
    cur = os.path.join(maildir, "cur")
    os.makedirs(cur, exist_ok=True)
    owner = os.stat(maildir)
    body = "".join(f"Line {k} of a generated message with some ordinary text in it.\r\n" for k in range(40))
    for i in range(1, count + 1):
        data = (f"From: Sender {i % 97} <s{i % 97}@example.org>\r\nTo: t@example.org\r\nSubject: Generated {i}\r\n"
                f"Date: Mon, 1 Jan 2024 10:00:00 +0000\r\nMessage-ID: <g{i}@example.org>\r\n\r\n" + body).encode()
        name = f"{1700000000 + i}.M{(i * 738463) % 1000000:06d}P4242.seedhost,S={len(data)},W={len(data)}:2,"
        path = os.path.join(cur, name)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (1700000000 + i, 1700000000 + i))
        os.chown(path, owner.st_uid, owner.st_gid)
    os.chown(cur, owner.st_uid, owner.st_gid)


def main():
    count = int(sys.argv[1])
    pages = int(sys.argv[2]) if len(sys.argv) > 2 else 40
    size = int(sys.argv[3]) if len(sys.argv) > 3 else 200
    out = subprocess.run([PEER, "start"], capture_output=True, text=True, check=True).stdout
    peer = dict(line.split("=", 1) for line in out.strip().splitlines() if "=" in line)
    base = peer["base"]
    try:
        seed(peer["maildir"], count)
        password = json.load(open(os.path.join(base, "peer.json")))["password"]
        client = imaplib.IMAP4("127.0.0.1", int(peer["plain_port"]))
        client.login(peer["user"], password)
        client.select("INBOX")
        imap_pid = int(re.findall(r"mpid=(\d+)", open(os.path.join(base, "log", "dovecot.log")).read())[-1])
        ticks = os.sysconf("SC_CLK_TCK")

        def server_cpu():
            fields = open(f"/proc/{imap_pid}/stat").read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / ticks

        spent, counted = collections.Counter(), collections.Counter()

        def timed(kind, command):
            before = server_cpu()
            command()
            spent[kind] += server_cpu() - before
            counted[kind] += 1

        at = 0
        for _ in range(pages):
            timed("NOOP", client.noop)
            timed("windowed SEARCH", lambda: client.uid("SEARCH", f"OR UID {at + 1}:{at + 4 * size} UID *"))
            timed("envelopes", lambda: client.uid("FETCH", f"{at + 1}:{at + size}",
                                                  "(UID ENVELOPE FLAGS INTERNALDATE)"))
            for first in range(0, size, 24):
                timed("bodies", lambda: client.uid("FETCH", f"{at + first + 1}:{at + min(first + 24, size)}",
                                                   "(UID INTERNALDATE BODY.PEEK[])"))
            at += size
        client.logout()
        print(f"messages: {count}, pages: {pages} of {size}")
        for kind in spent:
            print(f"  {kind}: {counted[kind]} commands, server CPU {spent[kind]:.2f} s, "
                  f"{1000 * spent[kind] / counted[kind]:.2f} ms each")
    finally:
        subprocess.run([PEER, "stop", "--base", base, "--remove"])


if __name__ == "__main__":
    main()
