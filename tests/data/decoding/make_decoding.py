#!/usr/bin/env python3
"""Writes the decoding cases and what Python's email package (policy=default)
makes of them.

For each NAME.eml this writes NAME.expected (UTF-8): the mailboxes of From,
To and Cc, the subject, one "leaf" line per part that is not a multipart (in
the order of the parts, enclosed messages not entered) with its decoded text
or, for other content, the name of a NAME.leaf-K.bin file holding its bytes,
and after "shown:" the text a reader is shown below the header (rules in
shown() below). Run it again only to change the cases; the test reads the
files it wrote.
"""

import email
import email.policy
import os
import re

HERE = os.path.dirname(os.path.abspath(__file__))
CASES = {}


def case(name, lines, lists=True):
    """lists: compare the address lists too. The structured parser of
    policy=default decodes each encoded word of a display name on its own, so
    for display names with split characters only the whole header text (as
    unstructured text, whose decoder joins them) is compared."""
    data = b"\r\n".join(l if isinstance(l, bytes) else l.encode("latin-1") for l in lines) + b"\r\n"
    CASES[name] = (data, lists)


def unfold(value):
    """A folded header value on one line, each fold one space."""
    return re.sub(r"\r?\n[ \t]", " ", value).strip()


def raw_header(msg, name):
    for key, value in msg.raw_items():
        if key.lower() == name:
            return unfold(value)
    return None


def esc(text):
    return text.replace("\\", "\\\\").replace("\n", "\\n").replace("\r", "\\r")


def norm(text):
    return text.replace("\r\n", "\n").rstrip("\n")


def mailbox(a):
    return "%s <%s>" % (a.display_name, a.addr_spec) if a.display_name else a.addr_spec


def header_lines(msg):
    out = []
    for name, label in (("from", "From"), ("to", "To"), ("cc", "Cc")):
        if msg[name] is not None and msg[name].addresses:
            out.append("%s: %s" % (label, ", ".join(mailbox(a) for a in msg[name].addresses)))
    if raw_header(msg, "date") is not None:
        out.append("Date: %s" % raw_header(msg, "date"))
    if msg["subject"] is not None and str(msg["subject"]):
        out.append("Subject: %s" % str(msg["subject"]))
    return "".join(l + "\n" for l in out)


def shown(msg):
    """The first inline text/plain part, and each enclosed message as its
    header lines, a blank line and its own shown text; blocks in part order,
    one blank line apart, each ending with one line end."""
    blocks = []
    state = {"text": False}

    def visit(part):
        if part.get_content_type() == "message/rfc822":
            inner = part.get_payload(0)
            block = header_lines(inner)
            text = shown(inner)
            if text:
                block += "\n" + text
            blocks.append(block)
        elif part.is_multipart():
            for sub in part.get_payload():
                visit(sub)
        elif (part.get_content_type() == "text/plain" and part.get_content_disposition() != "attachment"
              and not state["text"]):
            state["text"] = True
            text = norm(part.get_content())
            if text:
                blocks.append(text + "\n")

    visit(msg)
    return "\n".join(blocks)


def leaves(part, out):
    if part.get_content_type() == "message/rfc822":
        out.append(part)
    elif part.is_multipart():
        for sub in part.get_payload():
            leaves(sub, out)
    else:
        out.append(part)


def expected(name, data, lists):
    msg = email.message_from_bytes(data, policy=email.policy.default)
    lines = []
    raw = email.message_from_bytes(data, policy=email.policy.compat32)
    for h in ("from", "to", "cc"):
        if raw[h] is not None:
            value = email.policy.default.header_factory("comments", unfold(raw[h]))
            lines.append("%s-text: %s" % (h, esc(str(value))))
        if msg[h] is not None and lists:
            for a in msg[h].addresses:
                lines.append("%s: %s | %s" % (h, esc(a.display_name), a.addr_spec))
    lines.append("subject: %s" % esc(str(msg["subject"] or "")))
    found = []
    leaves(msg, found)
    for k, part in enumerate(found):
        maintype = part.get_content_maintype()
        cls = 1 if maintype in ("text", "message") else 2
        charset = (part.get_content_charset() or "us-ascii") if maintype == "text" else "-"
        filename = part.get_filename() or "-"
        lines.append("leaf: class=%d subtype=%s charset=%s file=%s" % (cls, part.get_content_subtype(), charset,
                                                                       esc(filename)))
        if maintype == "text":
            lines.append("text: %s" % esc(norm(part.get_content())))
        elif maintype != "message":
            binary = "%s.leaf-%d.bin" % (name, k)
            with open(os.path.join(HERE, binary), "wb") as f:
                f.write(part.get_content())
            lines.append("bytes: %s" % binary)
    lines.append("shown:")
    return "\n".join(lines) + "\n" + shown(msg)


# A character split between adjacent encoded words, in Q and in B words.
case("split-words", [
    "From: =?utf-8?Q?J=C3?= =?utf-8?Q?=B6rg_M=C3=BC?=",
    " =?utf-8?Q?ller?= <joerg@example.org>",
    "To: =?UTF-8?B?8J+Y?= =?utf-8?b?gCBTbWlsZXk=?= <smiley@example.org>",
    "Subject: =?utf-8?B?4oKs?= =?utf-8?B?IDEw?= =?utf-8?Q?_pi=C3?= =?utf-8?B?uQ==?= =?ISO-2022-JP?B?GyRCRnxLXBsoQg==?=",
    "Date: Tue, 6 Jan 2004 13:15:30 +0100",
    "Content-Type: text/plain; charset=utf-8",
    "Content-Transfer-Encoding: 8bit",
    "",
    "Gr\xc3\xbc\xc3\x9fe",
], lists=False)

# Charset names outside the table's spellings.
alias_parts = [
    ("latin1", "Caf\u00e9 cr\u00e8me"),
    ("cp1252", "10 \u20ac \u2013 \u201cquoted\u201d"),
    ("Shift_JIS", "\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8"),
    ("GBK", "\u4e2d\u6587\u90ae\u4ef6"),
    ("ISO_8859-1", "\u00c0 bient\u00f4t"),
    ("us", "plain ascii"),
    ("utf8", "\u0444\u0430\u0439\u043b"),
    ("ISO8859-15", "\u20ac uro"),
    ("SJIS", "\u30e1\u30fc\u30eb"),
]
lines = [
    "From: =?latin1?Q?Andr=E9?= <andre@example.fr>",
    "To: =?cp1252?Q?=93Quoted=94_Name?= <q@example.org>",
    "Subject: =?Shift_JIS?B?k/qWe4zq?= =?GBK?B?1tDOxA==?=",
    "MIME-Version: 1.0",
    "Content-Type: multipart/mixed; boundary=\"al\"",
    "",
]
for cs, text in alias_parts:
    lines += ["--al", "Content-Type: text/plain; charset=%s" % cs, "Content-Transfer-Encoding: 8bit", "",
              text.encode({"us": "ascii"}.get(cs, cs))]
lines += ["--al--"]
case("aliases", lines)

# Commas inside encoded display names.
case("encoded-commas", [
    "From: =?utf-8?Q?M=C3=BCller,_Hans?= <hans@example.de>",
    "To: =?utf-8?Q?M=C3=BCller,_Hans?= <hans@example.de>, \"Rossi, Mario\" <mario@example.it>,",
    "\t=?iso-8859-1?B?RnJhbudvaXMsIEou?= <f@example.fr>, plain@example.org",
    "Cc: =?utf-8?B?V2FuZywgTGk=?= <li@example.cn>, <bare@example.org>",
    "Subject: commas",
    "",
    "Body.",
])

# A part without its own charset is us-ascii, whatever the part before it said.
case("charset-per-part", [
    "From: a@example.org",
    "Subject: parts",
    "Content-Type: multipart/mixed; boundary=\"cp\"",
    "",
    "--cp",
    "Content-Type: text/html; charset=iso-8859-1",
    "",
    b"<p>caf\xe9</p>",
    "--cp",
    "Content-Type: text/plain",
    "",
    "ascii only",
    "--cp",
    "Content-Type: text/plain; charset=\"koi8-r\"",
    "",
    b"\xf0\xd2\xc9\xd7\xc5\xd4",
    "--cp",
    "Content-Type: text/csv; format=fixed",
    "",
    "a,b",
    "--cp--",
])

# A part with no header lines at all is text/plain.
case("headerless-part", [
    "From: a@example.org",
    "Subject: no header",
    "Content-Type: multipart/mixed; boundary=\"hp\"",
    "",
    "preamble",
    "--hp",
    "",
    "The text of a part without headers.",
    "Second line.",
    "--hp",
    "Content-Type: application/octet-stream",
    "Content-Transfer-Encoding: base64",
    "",
    "AAEC",
    "--hp--",
])

# A message forwarded as an attachment.
case("enclosed", [
    "From: Anna <anna@example.it>",
    "To: joerg@example.org",
    "Subject: Fwd: the original",
    "Content-Type: multipart/mixed; boundary=\"en\"",
    "",
    "--en",
    "Content-Type: text/plain; charset=us-ascii",
    "",
    "See the message below.",
    "",
    "--en",
    "Content-Type: message/rfc822",
    "Content-Disposition: attachment",
    "",
    "From: =?iso-8859-1?Q?Fran=E7ois?= <f@example.fr>",
    "To: =?utf-8?Q?M=C3=BCller,_Hans?= <hans@example.de>, anna@example.it",
    "Cc: \"Rossi, Mario\" <mario@example.it>",
    "Date: Mon, 5 Jan 2004 10:00:00 +0100",
    "Subject: =?utf-8?Q?L'originale_=E2=82=AC?=",
    "Content-Type: multipart/alternative; boundary=\"inner\"",
    "",
    "--inner",
    "Content-Type: text/plain; charset=iso-8859-1",
    "Content-Transfer-Encoding: quoted-printable",
    "",
    "Ciao, ecco il testo con l'accento: =E8 fatto.",
    "--inner",
    "Content-Type: text/html; charset=iso-8859-1",
    "",
    "<p>Ciao</p>",
    "--inner--",
    "",
    "--en--",
])

# A digest: its parts are messages unless they say otherwise.
case("digest", [
    "From: list@example.org",
    "Subject: Digest, vol 1",
    "Content-Type: multipart/digest; boundary=\"dg\"",
    "",
    "--dg",
    "",
    "From: one@example.org",
    "Subject: first",
    "",
    "First message.",
    "",
    "--dg",
    "Content-Type: message/rfc822",
    "",
    "From: =?utf-8?Q?Zo=C3=AB?= <two@example.org>",
    "Subject: =?utf-8?B?c2Vjb25kIOKYgw==?=",
    "Content-Type: text/plain; charset=utf-8",
    "Content-Transfer-Encoding: base64",
    "",
    "U2Vjb25kIG1lc3NhZ2Ugw6AgbGEgY2FydGUu",
    "",
    "--dg",
    "Content-Type: text/plain",
    "",
    "A text part of the digest.",
    "--dg--",
])

# RFC 2231: a boundary and file names in pieces, percent-encoded.
case("rfc2231", [
    "From: a@example.org",
    "Subject: names",
    "Content-Type: multipart/mixed;",
    " boundary*0=\"piece-one-\";",
    " boundary*1=\"piece-two\"",
    "",
    "--piece-one-piece-two",
    "Content-Type: text/plain; charset=us-ascii",
    "",
    "Attached.",
    "--piece-one-piece-two",
    "Content-Type: application/pdf",
    "Content-Disposition: attachment;",
    " filename*0*=utf-8''%E2%82%AC%20rapporto%20;",
    " filename*1*=di%20gennaio;",
    " filename*2=\".pdf\"",
    "Content-Transfer-Encoding: base64",
    "",
    "JVBERi0=",
    "--piece-one-piece-two",
    "Content-Type: text/csv; name*=iso-8859-1'it'caf%E9.csv",
    "Content-Disposition: attachment",
    "",
    "x,y",
    "--piece-one-piece-two--",
])

# A NUL inside a binary part.
case("nul-binary", [
    "From: a@example.org",
    "Subject: binary",
    "Content-Type: multipart/mixed; boundary=\"nb\"",
    "",
    "--nb",
    "Content-Type: text/plain",
    "",
    "Before the binary part.",
    "--nb",
    "Content-Type: application/octet-stream",
    "Content-Transfer-Encoding: binary",
    "",
    b"AB\x00CD\x00\xff after the NULs",
    b"\x00second line",
    "--nb--",
])

for old in os.listdir(HERE):
    if old.endswith((".eml", ".expected", ".bin")):
        os.remove(os.path.join(HERE, old))
for name, (data, lists) in CASES.items():
    with open(os.path.join(HERE, name + ".eml"), "wb") as f:
        f.write(data)
    with open(os.path.join(HERE, name + ".expected"), "w", encoding="utf-8", newline="\n") as f:
        f.write(expected(name, data, lists))
