/*
 * Reads and writes a text style record field by field in the file's fixed order, storing each
 * byte-sized font field as a Bool8.
 */
#include "config/GFont.h"

#include "config/ConfigFileIO.h"

namespace {

// Reads a byte field stored as Bool8; any true value becomes 1, so a stored 2 reads back as 1.
bool ReadByteField(ConfigReader& reader, uint8_t& value) {
  bool flag = false;
  if (!reader.Bool8(flag)) return false;
  value = flag ? 1 : 0;
  return true;
}

}  // namespace

bool GFont::Read(ConfigReader& reader) {
  GFontDescription d;
  GString face;
  // The scalar members are read straight into the object, so a failure part way leaves those read
  // so far changed, while font is replaced only once every field has been read.
  if (!reader.Int32(recordVersion) || !reader.Bool8(useFont) || !ReadByteField(reader, d.charSet) ||
      !ReadByteField(reader, d.clipPrecision) || !reader.Int32(d.escapement) || !reader.Str(face) ||
      !reader.Int32(d.height) || !ReadByteField(reader, d.italic) || !reader.Int32(d.orientation) ||
      !ReadByteField(reader, d.outPrecision) || !ReadByteField(reader, d.pitchAndFamily) ||
      !ReadByteField(reader, d.quality) || !ReadByteField(reader, d.strikeOut) ||
      !ReadByteField(reader, d.underline) || !reader.Int32(d.weight) || !reader.Int32(d.width) ||
      !reader.Bool8(useTextColour) || !reader.Int32(textColour) || !reader.Bool8(useBackgroundColour) ||
      !reader.Int32(backgroundColour)) {
    return false;
  }
  // The platform's face name field holds 32 bytes with the terminator.
  if (face.Length() <= kMaxFaceNameLength) d.faceName = face;
  // A face name longer than kMaxFaceNameLength leaves the description with an empty face name
  // rather than failing the read.
  font = d;
  return true;
}

bool GFont::Write(ConfigWriter& writer) const {
  const GFontDescription& d = font;
  // Each byte field is written as whether it is non-zero, matching ReadByteField.
  return writer.Int32(recordVersion) && writer.Bool8(useFont) && writer.Bool8(d.charSet != 0) &&
         writer.Bool8(d.clipPrecision != 0) && writer.Int32(d.escapement) && writer.Str(d.faceName) &&
         writer.Int32(d.height) && writer.Bool8(d.italic != 0) && writer.Int32(d.orientation) &&
         writer.Bool8(d.outPrecision != 0) && writer.Bool8(d.pitchAndFamily != 0) && writer.Bool8(d.quality != 0) &&
         writer.Bool8(d.strikeOut != 0) && writer.Bool8(d.underline != 0) && writer.Int32(d.weight) &&
         writer.Int32(d.width) && writer.Bool8(useTextColour) && writer.Int32(textColour) &&
         writer.Bool8(useBackgroundColour) && writer.Int32(backgroundColour);
}
