#!/usr/bin/python3
"""The comparisons of imap_bench.sh, written with Python's imaplib.

usage: imap_imaplib.py headers HOST PORT USER FOLDER
       imap_imaplib.py replay HOST PORT USER LOGFILE
  (password: one line of stdin)

headers  logs in, selects FOLDER and fetches the UID, the size and the
         header of every message in one command
         (FETCH 1:* (UID RFC822.SIZE BODY.PEEK[HEADER])), then logs out:
         what a first check must move.
replay   sends exactly the commands Orbel sent in the check logged in LOGFILE
         (the "[TX]: Cnnnnnn COMMAND" lines of its IMAP log), in the same
         order and one at a time, waiting for each completion as imaplib
         does; LOGIN is sent with this script's own password and LOGOUT
         ends the session. CAPABILITY comes with imaplib's connect.

prints: COMMANDS MESSAGES HEADER_OCTETS SECONDS  (SECONDS from connecting
        to LOGOUT)
exit status: 0, or 1 on an error (a command not answered OK among them).
"""
import imaplib
import re
import sys
import time

TX = re.compile(r"\[TX\]: C\d{6} (\S+)(?: (.*))?$")


def octets_of(data):
    """Header bytes and messages in a FETCH answer as imaplib returns it."""
    octets = messages = 0
    for item in data or ():
        if isinstance(item, tuple) and len(item) == 2:
            octets += len(item[1])
            messages += 1
    return messages, octets


def commands_of(path):
    """The commands of the logged session, without LOGIN and LOGOUT."""
    commands = []
    with open(path, "rb") as f:
        for raw in f:
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            m = TX.search(line)
            if not m:
                continue
            name = m.group(1).upper()
            if name in ("LOGIN", "LOGOUT", "CAPABILITY", "AUTHENTICATE", "STARTTLS"):
                continue
            commands.append((name, m.group(2) or ""))
    return commands


def main():
    if len(sys.argv) != 6 or sys.argv[1] not in ("headers", "replay"):
        sys.stderr.write(__doc__)
        return 2
    mode, host, port, user, what = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]
    password = sys.stdin.readline().rstrip("\n")
    commands = commands_of(what) if mode == "replay" else None
    if mode == "replay" and not commands:
        sys.stderr.write("imap_imaplib.py: no commands in %s\n" % what)
        return 1
    # A header of a few hundred kilobytes is a line imaplib must take.
    imaplib._MAXLINE = 16 << 20
    start = time.monotonic()
    imap = imaplib.IMAP4(host, port, timeout=300)
    imap.login(user, password)
    messages = octets = sent = 0
    if mode == "headers":
        typ, _ = imap.select(what)
        if typ != "OK":
            raise SystemExit("imap_imaplib.py: SELECT %s: %s" % (what, typ))
        typ, data = imap.fetch("1:*", "(UID RFC822.SIZE BODY.PEEK[HEADER])")
        if typ != "OK":
            raise SystemExit("imap_imaplib.py: FETCH: %s" % typ)
        messages, octets = octets_of(data)
        sent = 2
    else:
        for name, args in commands:
            if name == "SELECT":
                imap.state = "AUTH"
            tag = imap._command(name, args) if args else imap._command(name)
            typ, data = imap._command_complete(name, tag)
            if typ != "OK":
                raise SystemExit("imap_imaplib.py: %s %s: %s %s" % (name, args, typ, data))
            if name == "SELECT":
                imap.state = "SELECTED"
            if name == "CLOSE":
                imap.state = "AUTH"
            if name in ("FETCH", "UID"):
                m, o = octets_of(imap.untagged_responses.pop("FETCH", None))
                messages += m
                octets += o
            imap.untagged_responses.clear()
            sent += 1
    imap.logout()
    seconds = time.monotonic() - start
    print(sent, messages, octets, "%.3f" % seconds)
    return 0


if __name__ == "__main__":
    sys.exit(main())
