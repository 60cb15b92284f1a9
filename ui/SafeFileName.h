// File names that come from a message (an attachment's name) turned into a
// plain name for the user's folder: never a path, never an option, never a
// hidden file, never a device name, and short enough for any file system.
#pragma once

#include <QString>

// The name to offer when saving: the last path element only; control and
// invisible formatting characters removed; characters other systems refuse
// ("<>:\"|?*") replaced by "_"; leading dots, dashes and blanks and trailing
// dots and blanks removed; reserved device names ("CON", "NUL", "COM1" ...)
// prefixed with "_"; at most kMaxFileNameBytes bytes of UTF-8, the extension
// kept. fallback when nothing is left.
QString SanitizedFileName(const QString& name, const QString& fallback = QStringLiteral("attachment"));

constexpr int kMaxFileNameBytes = 200;
