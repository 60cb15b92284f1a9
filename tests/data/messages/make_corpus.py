#!/usr/bin/env python3
"""Writes the message fixtures and what decoding them must give.

Each NAME.eml is assembled here from known content, encoded with Python's own
base64, quopri and binascii; NAME.expected/ holds that content (part-K for the
K-th part of the walk, the preamble of a multipart being part 0) and
summary.txt, the header fields and part fields the parser must find.
Run it again only to change the fixtures.
"""

import base64
import binascii
import os
import quopri
import random
import shutil

HERE = os.path.dirname(os.path.abspath(__file__))
CRLF = "\r\n"

rng = random.Random(20240105)


def crlf(text):
    """Body text as the decoder writes it: every line ends with CRLF."""
    return "".join(line + CRLF for line in text.split("\n"))


def b64_lines(data, width=76):
    encoded = base64.b64encode(data).decode("ascii")
    return [encoded[i:i + width] for i in range(0, len(encoded), width)]


def qp_lines(text_bytes):
    return quopri.encodestring(text_bytes).decode("ascii").replace("\r\n", "\n").rstrip("\n").split("\n")


def uu_lines(data):
    lines = []
    for i in range(0, len(data), 45):
        lines.append(binascii.b2a_uu(data[i:i + 45]).decode("ascii").rstrip("\n"))
    lines.append("`")
    return lines


def write(name, lines, summary, parts):
    with open(os.path.join(HERE, name + ".eml"), "wb") as f:
        f.write(CRLF.join(lines).encode("latin-1") + (CRLF.encode() if lines and lines[-1] != "" else b""))
    folder = os.path.join(HERE, name + ".expected")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    with open(os.path.join(folder, "summary.txt"), "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(summary) + "\n")
    for index, body in enumerate(parts):
        if isinstance(body, str):
            body = body.encode("latin-1")
        if body:
            with open(os.path.join(folder, "part-%d" % index), "wb") as f:
                f.write(body)


def part_line(k, cls, enc, disp, subtype, charset, file=""):
    return "part %d: class=%d encoding=%d disposition=%d subtype=%s charset=%s file=%s" % (
        k, cls, enc, disp, subtype, charset, file)


# 1. multipart/alternative: quoted-printable text and base64 HTML, encoded
#    words in UTF-8 (subject) and ISO-8859-1 (sender's name).
plain = "Ciao Jörg,\nil prezzo è 10 € — a presto.\n" + "Una riga molto lunga " * 6 + "fine."
html = "<html><body><p>Ciao J&ouml;rg,</p>\r\n<p>il prezzo &egrave; 10 &euro;</p></body></html>\r\n"
subject = "Prezzo aggiornato: 10 € per voi"
lines = [
    "Return-Path: <anna@example.it>",
    "Received: from mail.example.it (mail.example.it [192.0.2.1])",
    "\tby mx.example.org with ESMTP id 12345",
    "\tfor <joerg@example.org>; Mon, 5 Jan 2004 10:00:00 +0100",
    "From: =?ISO-8859-1?Q?Anna_Bianchi_=E0_casa?= <anna@example.it>",
    "To: =?utf-8?Q?J=C3=B6rg?= <joerg@example.org>",
    "Subject: =?UTF-8?B?" + base64.b64encode(subject.encode()[:16]).decode() + "?=",
    " =?UTF-8?B?" + base64.b64encode(subject.encode()[16:]).decode() + "?=",
    "Date: Mon, 5 Jan 2004 10:00:00 +0100 (CET)",
    "Message-ID: <alt.1@example.it>",
    "MIME-Version: 1.0",
    "Content-Type: multipart/alternative;",
    "\tboundary=\"----=_NextPart_000_0001\"",
    "",
    "This is a multi-part message in MIME format.",
    "",
    "------=_NextPart_000_0001",
    "Content-Type: text/plain; charset=\"utf-8\"",
    "Content-Transfer-Encoding: quoted-printable",
    "",
] + qp_lines(plain.encode("utf-8")) + [
    "",
    "------=_NextPart_000_0001",
    "Content-Type: text/html; charset=\"utf-8\"",
    "Content-Transfer-Encoding: base64",
    "",
] + b64_lines(html.encode("utf-8")) + [
    "",
    "------=_NextPart_000_0001--",
    "",
]
write("alternative-html", lines, [
    "subject: " + subject,
    "from: Anna Bianchi à casa <anna@example.it>",
    "to: Jörg <joerg@example.org>",
    "date: 2004-01-05 09:00:00",
    "message-id: <alt.1@example.it>",
    "references: ",
    "newsgroups: ",
    "priority: 3",
    "multipart: 1 alternative: 1",
    part_line(0, 0, 3, 1, "alternative", "us-ascii"),
    part_line(1, 1, 4, 1, "plain", "utf-8"),
    part_line(2, 1, 1, 1, "html", "utf-8"),
], [
    crlf("This is a multi-part message in MIME format."),
    crlf(plain).encode("utf-8"),
    html.encode("utf-8"),
])

# 2. multipart/mixed holding a multipart/alternative, a base64 binary
#    attachment with an encoded-word name and a quoted-printable attachment
#    named the RFC 2231 way.
binary = bytes(rng.randrange(256) for _ in range(3000))
csv = "nome;città;importo\nAnna;Milano;10,50\nJörg;Köln;=20 \n" + "x" * 90
latin = "Buongiorno,\nin allegato il resoconto.\n\nSaluti,\nAnna"
lines = [
    "From: Anna Bianchi <anna@example.it>",
    "To: joerg@example.org, \"Rossi, Mario\" <mario@example.it>",
    "Cc: =?iso-8859-1?q?Fran=E7ois?= <f@example.fr>",
    "Subject: =?iso-8859-1?Q?Resoconto_pi=F9_allegati?=",
    "Date: Tue, 06 Jan 04 08:15:30 EST",
    "Message-ID: <mixed.2@example.it>",
    "X-Priority: 1 (Highest)",
    "MIME-Version: 1.0",
    "Content-Type: multipart/mixed; boundary=\"outer-b\"",
    "",
    "--outer-b",
    "Content-Type: multipart/alternative; boundary=\"inner-b\"",
    "",
    "--inner-b",
    "Content-Type: text/plain; charset=iso-8859-1",
    "Content-Transfer-Encoding: 8bit",
    "",
] + latin.split("\n") + [
    "",
    "--inner-b",
    "Content-Type: text/html; charset=us-ascii",
    "Content-Transfer-Encoding: quoted-printable",
    "",
    "<p>Buongiorno,<br>in allegato il resoconto.</p>",
    "",
    "--inner-b--",
    "",
    "--outer-b",
    "Content-Type: application/pdf;",
    " name=\"=?utf-8?Q?Resoconto_2004_=E2=80=93_gennaio.pdf?=\"",
    "Content-Transfer-Encoding: base64",
    "Content-Disposition: attachment",
    "",
] + b64_lines(binary) + [
    "",
    "--outer-b",
    "Content-Type: text/csv; charset=utf-8",
    "Content-Transfer-Encoding: quoted-printable",
    "Content-Disposition: attachment;",
    " filename*=utf-8''tabella%20citt%C3%A0.csv",
    "",
] + qp_lines(csv.encode("utf-8")) + [
    "",
    "--outer-b--",
    "",
    "epilogue text that nobody reads",
]
write("nested-mixed", lines, [
    "subject: Resoconto più allegati",
    "from: Anna Bianchi <anna@example.it>",
    "to: joerg@example.org | \"Rossi, Mario\" <mario@example.it>",
    "cc: François <f@example.fr>",
    "date: 2004-01-06 13:15:30",
    "message-id: <mixed.2@example.it>",
    "references: ",
    "newsgroups: ",
    "priority: 1",
    "multipart: 1 alternative: 1",
    part_line(0, 0, 3, 1, "mixed", "us-ascii"),
    part_line(1, 0, 3, 1, "alternative", "us-ascii"),
    part_line(2, 1, 3, 1, "plain", "iso-8859-1"),
    part_line(3, 1, 4, 1, "html", "us-ascii"),
    part_line(4, 0, 3, 1, "", "us-ascii"),
    part_line(5, 2, 1, 2, "pdf", "us-ascii", "Resoconto 2004 – gennaio.pdf"),
    part_line(6, 1, 4, 2, "csv", "utf-8", "tabella città.csv"),
], [
    b"",
    b"",
    crlf(latin).encode("latin-1"),
    crlf("<p>Buongiorno,<br>in allegato il resoconto.</p>").encode(),
    b"",
    binary,
    crlf(csv).encode("utf-8"),
])

# 3. A plain message carrying a uuencoded file between two texts.
attachment = bytes(rng.randrange(256) for _ in range(200))
lines = [
    "From: old@example.net",
    "Newsgroups: alt.binaries.test",
    "Subject: file",
    "Date: 1 Feb 1999 23:00:00 -0800",
    "Message-ID: <uu.3@example.net>",
    "",
    "Here is the file:",
    "",
    "begin 644 data.bin",
] + uu_lines(attachment) + [
    "end",
    "",
    "-- ",
    "old",
]
write("uuencoded", lines, [
    "subject: file",
    "from: old@example.net",
    "to: alt.binaries.test",
    "date: 1999-02-02 07:00:00",
    "message-id: <uu.3@example.net>",
    "references: ",
    "newsgroups: alt.binaries.test",
    "priority: 3",
    "multipart: 0 alternative: 0",
    part_line(0, 0, 3, 1, "", "us-ascii"),
    part_line(1, 2, 6, 2, "", "us-ascii", "data.bin"),
    part_line(2, 1, 3, 1, "plain", "us-ascii"),
], [
    crlf("Here is the file:\n"),
    attachment,
    crlf("\n-- \nold"),
])

# 4. No header block at all.
lines = ["  indented first line, so no header", "Subject: not a header here", "", "last line"]
write("no-header", lines, [
    "subject: ",
    "from: ",
    "to: ",
    "date: 0000-00-00 00:00:00",
    "message-id: ",
    "references: ",
    "newsgroups: ",
    "priority: 3",
    "multipart: 0 alternative: 0",
    part_line(0, 1, 3, 1, "plain", "us-ascii"),
], [crlf("\n".join(lines))])

# 5. A header and no body.
lines = [
    "From: \"Only, Header\" <only@example.com>",
    "To: undisclosed-recipients:;",
    "Subject: =?utf-8?B?8J+Ygg==?= nothing below",
    "Date: Sat, 31 Dec 2005 23:59:59 +0000",
]
write("no-body", lines, [
    "subject: \U0001F602 nothing below",
    "from: \"Only, Header\" <only@example.com>",
    "to: undisclosed-recipients:;",
    "date: 2005-12-31 23:59:59",
    "message-id: ",
    "references: ",
    "newsgroups: ",
    "priority: 3",
    "multipart: 0 alternative: 0",
    part_line(0, 0, 3, 1, "", "us-ascii"),
], [b""])

# 6. A news reply: references, an ISO-8859-1 subject, 8-bit body with quotes.
body = "Mario Rossi ha scritto:\n> Qualcuno sa perché?\n> Grazie\n\nPerché sì."
lines = [
    "Path: news.example.org!not-for-mail",
    "From: Luca <luca@example.it> (Luca Verdi)",
    "Newsgroups: it.comp.lang.c,it.test",
    "Followup-To: it.comp.lang.c",
    "Subject: Re: =?ISO-8859-1?Q?perch=E9=3F?=",
    "Date: 2004-02-29T12:00:00+01:00",
    "Message-ID: <reply.6@example.it>",
    "References: <q.1@example.it>",
    " <q.2@example.it>",
    "In-Reply-To: <q.2@example.it>",
    "Importance: low",
    "Content-Type: text/plain; charset=ISO-8859-1",
    "Content-Transfer-Encoding: 8bit",
    "",
] + body.split("\n")
write("news-reply", lines, [
    "subject: Re: perché?",
    "from: Luca <luca@example.it> (Luca Verdi)",
    "to: it.comp.lang.c | it.test",
    "date: 2004-02-29 11:00:00",
    "message-id: <reply.6@example.it>",
    "references: <q.1@example.it> <q.2@example.it>",
    "newsgroups: it.comp.lang.c,it.test",
    "priority: 5",
    "multipart: 0 alternative: 0",
    part_line(0, 1, 3, 1, "plain", "ISO-8859-1"),
], [crlf(body).encode("latin-1")])
