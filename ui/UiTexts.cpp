#include "ui/UiTexts.h"

#include "foundation/GBabele.h"
#include "foundation/GWinApp.h"

namespace uitext {

QString Q(const GString& text) { return QString::fromUtf8(text.Buffer()); }

QString Tr(GWinApp* app, const char* text) {
  if (app != nullptr) return Q(app->Translate(text));
  return Q(GBabele::TranslateText(text));
}

QString Tr(GWinApp* app, const char* text, const GString& one) {
  GString translated = app != nullptr ? app->Translate(text) : GBabele::TranslateText(text);
  return Q(GString::Format(translated, one));
}

}  // namespace uitext
