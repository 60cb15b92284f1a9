#!/usr/bin/env python3
"""Writes the benchmark corpus: messages shaped like real mail, the same bytes
on every run (fixed seed, no clock). Message i depends on i alone, so a
maildrop can be extended with more of the same corpus.

    gen_corpus.py OUTPUT_DIR [COUNT]

Each message is OUTPUT_DIR/NNNNN.eml. The mix: plain text (8bit and
quoted-printable), multipart/alternative with HTML, multipart/mixed with
base64 attachments, nested multiparts, uuencoded files; subjects and names
as encoded words in UTF-8, ISO-8859-1/2/15, windows-1251/1252, KOI8-R,
ISO-2022-JP, Shift_JIS, GB2312, Big5 and EUC-KR (B and Q, long ones split
over folded lines, UTF-8 sometimes split inside a character as some mailers
do); long folded Received, To and References headers; discussion threads.

The module is also imported by check_bench.sh (Corpus(seed).message(i)).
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


# Names and subjects in other scripts, with the charsets their mailers use.
FOREIGN = [
    ("iso-2022-jp", "B", ["山田 太郎", "佐藤 花子"], ["会議の資料について", "来週の予定の確認", "請求書を送付します"]),
    ("shift_jis", "B", ["鈴木 一郎", "田中 美咲"], ["見積もりのお願い", "打ち合わせ議事録"]),
    ("koi8-r", "B", ["Иван Петров", "Ольга Смирнова"], ["Отчёт за квартал", "Встреча в понедельник"]),
    ("windows-1251", "Q", ["Сергей Иванов"], ["Счёт на оплату", "Новости проекта"]),
    ("gb2312", "B", ["王伟", "李娜"], ["关于项目进度的报告", "明天的会议安排"]),
    ("big5", "B", ["陳大文"], ["會議記錄與附件"]),
    ("euc-kr", "B", ["김민준"], ["회의 일정 안내", "견적서 송부"]),
    ("iso-8859-2", "Q", ["Paweł Nowak", "Jiří Novák"], ["Zpráva o stavu projektu", "Spotkanie w środę"]),
    ("iso-8859-15", "Q", ["Hélène Lefèvre"], ["Facture n° 2024 à régler (€)"]),
    ("windows-1252", "Q", ["Jörg Weiß"], ["Angebot für Ihr Büro – Frühjahr"]),
]


def encoded_words(text, charset, method, rng, limit=75):
    """RFC 2047 words for text, each at most limit characters, split between
    characters (or, for UTF-8 in B now and then, inside one)."""
    words = []
    raw = text.encode(charset)
    if charset == "utf-8" and method == "B" and len(raw) > 12 and rng.random() < 0.3:
        cut = len(raw) // 2
        while cut < len(raw) and (raw[cut] & 0xC0) != 0x80:
            cut += 1  # inside a character, as some mailers cut
        pieces = [raw[:cut], raw[cut:]] if cut < len(raw) else [raw]
        return ["=?UTF-8?B?%s?=" % base64.b64encode(p).decode() for p in pieces]
    prefix = "=?%s?%s?" % (charset.upper(), method)
    chunk = ""
    for c in text:
        trial = chunk + c
        if charset == "iso-2022-jp":
            body = base64.b64encode(trial.encode(charset)).decode()
        elif method == "B":
            body = base64.b64encode(trial.encode(charset)).decode()
        else:
            body = "".join(ch if ch.isalnum() and ord(ch) < 128 else ("_" if ch == " " else "".join("=%02X" % b for b in ch.encode(charset))) for ch in trial)
        if len(prefix) + len(body) + 2 > limit and chunk:
            words.append(encode_one(chunk, charset, method))
            chunk = c
        else:
            chunk = trial
    if chunk:
        words.append(encode_one(chunk, charset, method))
    return words


def encode_one(text, charset, method):
    if method == "B":
        return "=?%s?B?%s?=" % (charset.upper(), base64.b64encode(text.encode(charset)).decode())
    q = "".join(ch if ch.isalnum() and ord(ch) < 128 else ("_" if ch == " " else "".join("=%02X" % b for b in ch.encode(charset))) for ch in text)
    return "=?%s?Q?%s?=" % (charset.upper(), q)


class Corpus:
    def __init__(self, seed):
        self.seed = seed
        self.rng = random.Random(seed)

    def start(self, index):
        """Makes message index independent of the messages before it."""
        self.rng = random.Random(self.seed * 1000003 + index)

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

    def foreign_name(self):
        charset, method, names, _ = self.rng.choice(FOREIGN)
        return " ".join(encoded_words(self.rng.choice(names), charset, method, self.rng))

    def encoded_name(self, name):
        if self.rng.random() < 0.15:
            return self.foreign_name()
        if all(ord(c) < 128 for c in name):
            return name if self.rng.random() < 0.5 else '"%s"' % name
        if self.rng.random() < 0.5:
            return "=?UTF-8?B?%s?=" % base64.b64encode(name.encode()).decode()
        q = "".join(c if c.isalnum() and ord(c) < 128 else ("_" if c == " " else "".join("=%02X" % b for b in c.encode("latin-1"))) for c in name)
        return "=?ISO-8859-1?Q?%s?=" % q

    def subject(self):
        if self.rng.random() < 0.25:
            charset, method, _, subjects = self.rng.choice(FOREIGN)
            text = self.rng.choice(subjects)
            if self.rng.random() < 0.3:
                text = text + " " + text  # long enough to need several words
            words = encoded_words(text, charset, method, self.rng)
            prefix = "Re: " if self.rng.random() < 0.2 else ""
            return [prefix + words[0]] + [" " + w for w in words[1:]]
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
            "Message-ID: <%d@example.org>" % index,
            "MIME-Version: 1.0",
        ]
        if index % 3 == 0 and index > 0:
            # A discussion: the thread's earlier messages, folded as mailers do.
            depth = min(index, self.rng.randint(1, 12))
            refs = ["<%d@example.org>" % (index - k) for k in range(depth, 0, -1)]
            lines.append("References: " + "\r\n\t".join(refs))
            lines.append("In-Reply-To: %s" % refs[-1])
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

    def message_bytes(self, index):
        """Message index of the corpus, CRLF line ends."""
        self.start(index)
        return (CRLF.join(self.message(index)) + CRLF).encode("latin-1", "replace")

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
        data = corpus.message_bytes(index)
        total += len(data)
        with open(os.path.join(folder, "%05d.eml" % index), "wb") as f:
            f.write(data)
    print("%d messages, %.1f MB in %s" % (count, total / 1e6, folder))


if __name__ == "__main__":
    main()
