/*
 * Turns a caught exception into the text a sheet displays, with a fallback message handed to the
 * lookup.
 */
#include "features/chat_creation/controllers/sheet_error_text.h"

#include "core/errors/app_exception.h"

namespace tamrix {

QString stripExceptionLabel(const QString& text) {
  static const QLatin1String label("Exception:");
  // Case matters and one label is removed: "Exception:  no net" becomes "no net".
  if (!text.startsWith(label)) return text;
  QString rest = text.mid(label.size());
  qsizetype blanks = 0;
  while (blanks < rest.size() && rest.at(blanks).isSpace()) ++blanks;
  return rest.mid(blanks);
}

QString sheetErrorText(std::exception_ptr error) {
  return stripExceptionLabel(exceptionMessage(error, QStringLiteral("Неизвестная ошибка")));
}

}  // namespace tamrix
