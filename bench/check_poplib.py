#!/usr/bin/python3
"""Checks a POP3 maildrop with Python's poplib the way a mail client's check
does, as the comparison for check_bench.sh:

  connect, USER/PASS, STAT, LIST, UIDL, TOP n 0 for every message whose
  unique id is not in SEEN_FILE yet, QUIT; then SEEN_FILE gets every id.

usage: check_poplib.py [--pipeline N] [--ssl CA_FILE] HOST PORT USER SEEN_FILE
  (password: one line of stdin)
  --pipeline N   send the TOP commands N at a time, then read the N replies
                 in order (RFC 2449 pipelining; Dovecot offers it); without
                 it, one command at a time, waiting for each reply
  --ssl CA_FILE  TLS from the first byte, the server verified as Orbel does
                 it: against the system's trust store plus CA_FILE, and its
                 host name
prints: MESSAGES NEW HEADER_OCTETS SECONDS  (SECONDS from connecting to QUIT)
exit status: 3 when new messages were found, 0 when none, 1 on an error.
"""
import os
import poplib
import ssl
import sys
import time


def read_seen(path):
    try:
        with open(path, "rb") as f:
            return set(line.rstrip(b"\n") for line in f)
    except FileNotFoundError:
        return set()


def top_headers(pop, numbers, window):
    """TOP n 0 of each number; (lines, octets) by number."""
    replies = {}
    if window <= 1:
        for number in numbers:
            _, lines, octets = pop.top(number, 0)
            replies[number] = (lines, octets)
        return replies
    for at in range(0, len(numbers), window):
        batch = numbers[at:at + window]
        for number in batch:
            pop._putcmd("TOP %d 0" % number)
        for number in batch:
            _, lines, octets = pop._getlongresp()
            replies[number] = (lines, octets)
    return replies


def main():
    args = sys.argv[1:]
    window = 1
    cafile = None
    while args and args[0].startswith("--"):
        if args[0] == "--pipeline" and len(args) > 1:
            window = int(args[1])
        elif args[0] == "--ssl" and len(args) > 1:
            cafile = args[1]
        else:
            break
        args = args[2:]
    if len(args) != 4:
        sys.stderr.write(__doc__)
        return 1
    host, port, user, seen_path = args[0], int(args[1]), args[2], args[3]
    password = sys.stdin.readline().rstrip("\r\n")
    seen = read_seen(seen_path)

    start = time.perf_counter()
    if cafile:
        # The system's store and the extra file, as Orbel trusts them
        # (create_default_context(cafile=...) alone would skip the system
        # store, a cost Orbel pays).
        context = ssl.create_default_context()
        context.load_verify_locations(cafile=cafile)
        pop = poplib.POP3_SSL(host, port, timeout=60, context=context)
    else:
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
    new = [number for number in sorted(ids) if ids[number] not in seen]
    replies = top_headers(pop, new, window)
    headers = {ids[n]: (sizes.get(n, 0), replies[n][0]) for n in new}
    octets = sum(r[1] for r in replies.values())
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
