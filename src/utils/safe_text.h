#pragma once

#include <QString>

namespace tamrix {

// Makes a text safe to lay out: every UTF-16 surrogate without its partner becomes U+FFFD, one
// for one, so the length stays. Text without a broken surrogate comes back as the same string
// (sharing its data).
class SafeText {
public:
  SafeText() = delete;

  static QString sanitize(const QString& text);
};

}  // namespace tamrix
