#!/usr/bin/python3
"""Retrieves every message of a POP3 mailbox with Python's poplib, as the
comparison for PopBench.

usage: pop_poplib.py HOST PORT USER   (the password is read from stdin)
prints: MESSAGES OCTETS SECONDS  (from connecting to QUIT)
"""
import poplib
import sys
import time


def main():
    if len(sys.argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    host, port, user = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    password = sys.stdin.readline().rstrip("\r\n")

    start = time.perf_counter()
    pop = poplib.POP3(host, port)
    pop.user(user)
    pop.pass_(password)
    count, _ = pop.stat()
    octets = 0
    for number in range(1, count + 1):
        _, lines, size = pop.retr(number)
        octets += size
    pop.quit()
    elapsed = time.perf_counter() - start

    print(f"{count} {octets} {elapsed:.6f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
