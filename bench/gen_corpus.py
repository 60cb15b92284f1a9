#!/usr/bin/env python3
"""Writes the message-parsing benchmark corpus: 10,000 messages shaped like
real mail, the same bytes on every run (fixed seed, no clock).

    gen_corpus.py OUTPUT_DIR [COUNT]

Each message is OUTPUT_DIR/NNNNN.eml. The mix: plain text (8bit and
quoted-printable), multipart/alternative with HTML, multipart/mixed with
base64 attachments, nested multiparts, uuencoded files, encoded words in
UTF-8 and ISO-8859-1 subjects and names, folded headers.
"""

import base64
import binascii
import os
import quopri
import random
import sys

CRLF = "\r\n"
WORDS = ("il la di che e a per un una non con sono questo quello messaggio posta "
         "allegato riunione domani oggi progetto cliente prezzo ordine fattura "
         "the of and to in is that for it with as was on be by this are from "
         "meeting report invoice please attached thanks regards schedule update").split()
ACCENTED = ["città", "perché", "così", "già", "più", "Jörg", "Müller", "François", "Señor", "naïve", "café"]
NAMES = ["Anna Bianchi", "Mario Rossi", "Luca Verdi", "John Smith", "Jane Doe", "Jörg Müller",
         "François Dupont", "Zoë Clarke", "Paolo Neri", "Chiara Gallo"]
DOMAINS = ["example.com", "example.org", "example.it", "mail.example.net", "posta.example.it"]


class Corpus:
    def __init__(self, seed):
        self.rng = random.Random(seed)

    def sentence(self, accented=0.1):
        words = []
        for _ in range(self.rng.randint(6, 18)):
            words.append(self.rng.choice(ACCENTED) if self.rng.random() < accented else self.rng.choice(WORDS))
        return " ".join(words).capitalize() + "."

    def paragraph_lines(self, lines, accented=0.1, width=72):
        out = []
        for _ in range(lines):
            text = self.sentence(accented)
            while len(text) > width:
                cut = text.rfind(" ", 0, width)
                if cut <= 0:
                    break
                out.append(text[:cut])
                text = text[cut + 1:]
            out.append(text)
        return out

    def address(self):
        name = self.rng.choice(NAMES)
        local = name.lower().replace(" ", ".").encode("ascii", "ignore").decode()
        return name, "%s@%s" % (local, self.rng.choice(DOMAINS))

    def encoded_name(self, name):
        if all(ord(c) < 128 for c in name):
            return name if self.rng.random() < 0.5 else '"%s"' % name
        if self.rng.random() < 0.5:
            return "=?UTF-8?B?%s?=" % base64.b64encode(name.encode()).decode()
        q = "".join(c if c.isalnum() and ord(c) < 128 else ("_" if c == " " else "".join("=%02X" % b for b in c.encode("latin-1"))) for c in name)
        return "=?ISO-8859-1?Q?%s?=" % q

    def subject(self):
        text = self.sentence(0.3)[:-1]
        if self.rng.random() < 0.2:
            text = "Re: " + text
        if all(ord(c) < 128 for c in text):
            return [text]
        raw = text.encode()
        if self.rng.random() < 0.6:
            # Two encoded words on a folded line, split between characters.
            cut = len(text) // 2
            first, second = text[:cut].encode(), text[cut:].encode()
            return ["=?UTF-8?B?%s?=" % base64.b64encode(first).decode(), " =?UTF-8?B?%s?=" % base64.b64encode(second).decode()]
        try:
            latin = text.encode("latin-1")
        except UnicodeEncodeError:
            return ["=?UTF-8?B?%s?=" % base64.b64encode(raw).decode()]
        q = "".join(chr(b) if (chr(b).isalnum() and b < 128) else ("_" if b == 32 else "=%02X" % b) for b in latin)
        return ["=?ISO-8859-1?Q?%s?=" % q]

    def header(self, index, content_type, extra=()):
        name, addr = self.address()
        to = [self.address() for _ in range(self.rng.randint(1, 4))]
        day = 1 + index % 28
        lines = [
            "Return-Path: <%s>" % addr,
            "Received: from mx%d.%s (mx%d.%s [192.0.2.%d])" % (index % 7, DOMAINS[index % 5], index % 7, DOMAINS[index % 5], index % 250),
            "\tby mail.example.org (Postfix) with ESMTPS id %08X" % (index * 2654435761 & 0xFFFFFFFF),
            "\tfor <%s>; Mon, %d Mar 2024 10:%02d:%02d +0100" % (to[0][1], day, index % 60, (index * 7) % 60),
            "From: %s <%s>" % (self.encoded_name(name), addr),
            "To: " + (",\r\n\t".join("%s <%s>" % (self.encoded_name(n), a) for n, a in to)),
        ]
        subject = self.subject()
        lines.append("Subject: " + subject[0])
        lines.extend(subject[1:])
        lines += [
            "Date: %s, %d Mar 2024 %02d:%02d:%02d %s" % (["Mon", "Tue", "Wed", "Thu", "Fri"][index % 5], day, index % 24,
                                                        index % 60, (index * 13) % 60, ["+0100", "-0500", "GMT", "+0530"][index % 4]),
            "Message-ID: <%d.%d@%s>" % (index, self.rng.randint(1, 10 ** 9), DOMAINS[index % 5]),
            "MIME-Version: 1.0",
        ]
        if index % 3 == 0:
            lines.append("References: <%d@example.org> <%d@example.org>" % (index - 1, index - 2))
            lines.append("In-Reply-To: <%d@example.org>" % (index - 1))
        lines += list(extra)
        lines += content_type
        return lines

    def text_part(self, lines, qp):
        text = "\n".join(lines)
        if qp:
            body = quopri.encodestring(text.encode("utf-8")).decode("ascii").split("\n")
            return ["Content-Type: text/plain; charset=\"utf-8\"", "Content-Transfer-Encoding: quoted-printable", ""] + body
        return ["Content-Type: text/plain; charset=\"iso-8859-1\"", "Content-Transfer-Encoding: 8bit", ""] + \
            [line.encode("latin-1", "replace").decode("latin-1") for line in lines]

    def html_part(self, lines):
        html = "<html><body>" + "".join("<p>%s</p>\n" % l for l in lines) + "</body></html>"
        if self.rng.random() < 0.5:
            body = quopri.encodestring(html.encode("utf-8")).decode("ascii").split("\n")
            cte = "quoted-printable"
        else:
            encoded = base64.b64encode(html.encode("utf-8")).decode()
            body = [encoded[i:i + 76] for i in range(0, len(encoded), 76)]
            cte = "base64"
        return ["Content-Type: text/html; charset=\"utf-8\"", "Content-Transfer-Encoding: " + cte, ""] + body

    def attachment(self):
        size = int(self.rng.choice([1, 4, 10, 25, 60]) * 1024 * self.rng.uniform(0.5, 1.5))
        data = self.rng.randbytes(size)
        encoded = base64.b64encode(data).decode()
        name, ext = self.rng.choice([("report", "pdf"), ("photo", "jpg"), ("data", "zip"), ("città", "xlsx")])
        filename = "%s_%d.%s" % (name, size, ext)
        if any(ord(c) > 127 for c in filename):
            filename = "=?UTF-8?Q?%s?=" % "".join(c if c.isalnum() and ord(c) < 128 else "".join("=%02X" % b for b in c.encode()) for c in filename)
        return ["Content-Type: application/octet-stream;", "\tname=\"%s\"" % filename,
                "Content-Transfer-Encoding: base64",
                "Content-Disposition: attachment;", "\tfilename=\"%s\"" % filename, ""] + \
            [encoded[i:i + 76] for i in range(0, len(encoded), 76)]

    def message(self, index):
        kind = self.rng.random()
        lines_text = self.paragraph_lines(self.rng.randint(3, 40))
        if kind < 0.40:
            qp = self.rng.random() < 0.5
            part = self.text_part(lines_text, qp)
            return self.header(index, part[:2]) + part[2:]
        if kind < 0.70:
            b = "=_alt_%d" % index
            body = ["This is a multi-part message in MIME format.", ""]
            body += ["--" + b] + self.text_part(lines_text, True) + [""]
            body += ["--" + b] + self.html_part(lines_text) + ["", "--" + b + "--", ""]
            return self.header(index, ["Content-Type: multipart/alternative;", "\tboundary=\"%s\"" % b, ""]) + body
        if kind < 0.95:
            outer = "=_mixed_%d" % index
            inner = "=_alt_%d" % index
            body = ["This is a multi-part message in MIME format.", "", "--" + outer]
            if self.rng.random() < 0.5:
                body += ["Content-Type: multipart/alternative; boundary=\"%s\"" % inner, "", "--" + inner]
                body += self.text_part(lines_text, True) + ["", "--" + inner] + self.html_part(lines_text)
                body += ["", "--" + inner + "--", ""]
            else:
                body += self.text_part(lines_text, False) + [""]
            for _ in range(self.rng.randint(1, 3)):
                body += ["--" + outer] + self.attachment() + [""]
            body += ["--" + outer + "--", ""]
            return self.header(index, ["Content-Type: multipart/mixed; boundary=\"%s\"" % outer, ""]) + body
        data = self.rng.randbytes(self.rng.randint(1000, 30000))
        uu = [binascii.b2a_uu(data[i:i + 45]).decode("ascii").rstrip("\n") for i in range(0, len(data), 45)]
        body = lines_text[:5] + ["", "begin 644 file%d.bin" % index] + uu + ["`", "end", ""] + lines_text[5:]
        return self.header(index, ["Content-Type: text/plain; charset=us-ascii", ""]) + body


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    folder = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
    os.makedirs(folder, exist_ok=True)
    corpus = Corpus(5)
    total = 0
    for index in range(count):
        data = (CRLF.join(corpus.message(index)) + CRLF).encode("latin-1", "replace")
        total += len(data)
        with open(os.path.join(folder, "%05d.eml" % index), "wb") as f:
            f.write(data)
    print("%d messages, %.1f MB in %s" % (count, total / 1e6, folder))


if __name__ == "__main__":
    main()
