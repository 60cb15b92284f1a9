/*
 * Reduces a file name taken from a message to one plain name. SanitizedFileName keeps the last
 * path element, drops characters Invisible reports and replaces forbidden ones, turns Blank
 * characters into spaces, trims the ends, prefixes names Reserved reports, and shortens the result
 * to kMaxFileNameBytes of UTF-8 with FitBytes.
 */
#include "ui/SafeFileName.h"

#include <QChar>
#include <QList>

namespace {

bool Invisible(char32_t c) {
  const QChar::Category category = QChar::category(c);
  return category == QChar::Other_Control || category == QChar::Other_Format ||
         category == QChar::Separator_Line || category == QChar::Separator_Paragraph ||
         category == QChar::Other_NotAssigned || category == QChar::Other_Surrogate ||
         category == QChar::Other_PrivateUse;
}

bool Blank(char32_t c) { return c == U' ' || QChar::isSpace(c); }

// Device names other systems reserve, with or without an extension.
bool Reserved(const QString& name) {
  // The stem is the part before the first dot, trimmed and uppercased, so "nul.tar.gz" and " Com1
  // .txt" both count.
  QString stem = name.section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
  static const char* const kNames[] = {"CON", "PRN", "AUX", "NUL"};
  for (const char* n : kNames) {
    if (stem == QLatin1String(n)) return true;
  }
  if (stem.size() == 4 && (stem.startsWith(QLatin1String("COM")) || stem.startsWith(QLatin1String("LPT"))) &&
      stem[3] >= QLatin1Char('1') && stem[3] <= QLatin1Char('9')) {
    return true;
  }
  return false;
}

// The longest prefix of text whose UTF-8 form fits in bytes, cut between
// whole characters.
QString FitBytes(const QString& text, int bytes) {
  QString out;
  int used = 0;
  // Works on whole code points, so a surrogate pair is never split. With 5 bytes allowed, "ab€"
  // (1+1+3 bytes) fits and any further character does not.
  for (char32_t c : text.toUcs4()) {
    const QString one = QString::fromUcs4(&c, 1);
    const int size = static_cast<int>(one.toUtf8().size());
    if (used + size > bytes) break;
    used += size;
    out += one;
  }
  return out;
}

}  // namespace

QString SanitizedFileName(const QString& name, const QString& fallback) {
  // Only the last element of a path, whichever separator it uses.
  QString base = name;
  // Either separator counts: "a\b/c.txt" gives "c.txt".
  const int cut = std::max(base.lastIndexOf(QLatin1Char('/')), base.lastIndexOf(QLatin1Char('\\')));
  if (cut >= 0) base = base.mid(cut + 1);

  QString clean;
  for (char32_t c : base.toUcs4()) {
    if (Invisible(c)) continue;
    if (c == U'<' || c == U'>' || c == U':' || c == U'"' || c == U'|' || c == U'?' || c == U'*') {
      clean += QLatin1Char('_');
      continue;
    }
    clean += Blank(c) ? QString(QLatin1Char(' ')) : QString::fromUcs4(&c, 1);
  }

  // No hidden file, no option, no name of dots only.
  int start = 0;
  while (start < clean.size() && (clean[start] == QLatin1Char('.') || clean[start] == QLatin1Char('-') ||
                                  clean[start] == QLatin1Char(' '))) {
    ++start;
  }
  int end = clean.size();
  while (end > start && (clean[end - 1] == QLatin1Char('.') || clean[end - 1] == QLatin1Char(' '))) --end;
  clean = clean.mid(start, end - start);
  // Falls back when nothing is left, for example for "..." or "- .".
  if (clean.isEmpty()) return fallback;
  // Checked after trimming, so " con." is caught as "con".
  if (Reserved(clean)) clean.prepend(QLatin1Char('_'));

  // A 230-byte name ending in ".pdf" keeps ".pdf" and fits its stem into 196 bytes. An extension
  // over 16 bytes is treated as none, and then the whole name is cut.
  if (clean.toUtf8().size() > kMaxFileNameBytes) {
    // Keep a short extension; shorten the stem.
    const int dot = clean.lastIndexOf(QLatin1Char('.'));
    QString extension = dot > 0 ? clean.mid(dot) : QString();
    if (extension.toUtf8().size() > 16) extension.clear();
    const QString stem = extension.isEmpty() ? clean : clean.left(dot);
    clean = FitBytes(stem, kMaxFileNameBytes - static_cast<int>(extension.toUtf8().size())).trimmed() + extension;
  }
  return clean;
}
