#!/usr/bin/python3
"""Checks a POP3 maildrop with Python's poplib the way a mail client's check
does, as the comparison for check_bench.sh:

  connect, USER/PASS, STAT, LIST, UIDL, TOP n 0 for every message whose
  unique id is not in SEEN_FILE yet, QUIT; then SEEN_FILE gets every id.

usage: check_poplib.py HOST PORT USER SEEN_FILE   (password: one line of stdin)
prints: MESSAGES NEW HEADER_OCTETS SECONDS  (SECONDS from connecting to QUIT)
exit status: 3 when new messages were found, 0 when none, 1 on an error.
"""
import os
import poplib
import sys
import time


def read_seen(path):
    try:
        with open(path, "rb") as f:
            return set(line.rstrip(b"\n") for line in f)
    except FileNotFoundError:
        return set()


def main():
    if len(sys.argv) != 5:
        sys.stderr.write(__doc__)
        return 1
    host, port, user, seen_path = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    password = sys.stdin.readline().rstrip("\r\n")
    seen = read_seen(seen_path)

    start = time.perf_counter()
    pop = poplib.POP3(host, port, timeout=60)
    pop.user(user)
    pop.pass_(password)
    count, _ = pop.stat()
    sizes = {}
    for line in pop.list()[1]:
        number, size = line.split()
        sizes[int(number)] = int(size)
    ids = {}
    for line in pop.uidl()[1]:
        number, uid = line.split()
        ids[int(number)] = uid
    # What a client keeps of each new message: its size, id and header.
    headers = {}
    octets = 0
    for number in sorted(ids):
        uid = ids[number]
        if uid in seen:
            continue
        _, lines, size = pop.top(number, 0)
        headers[uid] = (sizes.get(number, 0), lines)
        octets += size
    pop.quit()
    elapsed = time.perf_counter() - start

    tmp = seen_path + ".tmp"
    with open(tmp, "wb") as f:
        for number in sorted(ids):
            f.write(ids[number] + b"\n")
    os.replace(tmp, seen_path)

    print(f"{count} {len(headers)} {octets} {elapsed:.6f}")
    return 3 if headers else 0


if __name__ == "__main__":
    sys.exit(main())
