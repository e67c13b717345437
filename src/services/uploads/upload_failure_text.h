#pragma once

#include <QString>

namespace tamrix {

// What the user reads of an upload's failure. The row keeps the failure as it was raised (the
// transport's words, an HTTP status, the queue's uuid) for the logs; the interface shows this
// instead: a Russian sentence chosen by the kind of failure, the HTTP status kept as a number.
class UploadFailureText {
public:
  UploadFailureText() = delete;

  // Empty for an empty failure; a text already in Russian is kept (trimmed, cut at 160).
  static QString present(const QString& failure);
  // The HTTP status a failure text carries as "[404]", else 0.
  static int httpStatus(const QString& failure);
};

}  // namespace tamrix
