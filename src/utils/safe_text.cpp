#include "utils/safe_text.h"

namespace tamrix {

namespace {

bool isHigh(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLow(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Index of the first unpaired surrogate, or -1.
qsizetype firstUnpaired(const QString& text) {
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t unit = text.at(i).unicode();
    if (isHigh(unit)) {
      if (i + 1 < n && isLow(text.at(i + 1).unicode())) {
        ++i;
        continue;
      }
      return i;
    }
    if (isLow(unit)) return i;
  }
  return -1;
}

}  // namespace

QString SafeText::sanitize(const QString& text) {
  if (text.isEmpty()) return text;
  const qsizetype start = firstUnpaired(text);
  if (start < 0) return text;

  QString out = text;  // detaches on the first write; length never changes
  const qsizetype n = out.size();
  for (qsizetype i = start; i < n; ++i) {
    const char16_t unit = out.at(i).unicode();
    if (isHigh(unit)) {
      if (i + 1 < n && isLow(out.at(i + 1).unicode())) {
        ++i;  // a valid pair stays as both units
        continue;
      }
      out[i] = QChar(0xFFFD);  // the next unit is looked at on its own
    } else if (isLow(unit)) {
      out[i] = QChar(0xFFFD);
    }
  }
  return out;
}

}  // namespace tamrix
