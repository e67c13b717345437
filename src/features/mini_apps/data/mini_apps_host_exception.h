#pragma once

#include "core/errors/app_exception.h"

namespace tamrix {

// The mini app host refused a capability request, or answered something that is no JSON object.
// Text form "MiniAppsHostException(<status>): <message>".
class MiniAppsHostException : public AppException {
public:
  MiniAppsHostException(int status, const QString& message);

  int status() const { return _status; }
  QString toString() const override { return _text; }
  const char* what() const noexcept override { return _what.c_str(); }

private:
  int _status;
  QString _text;
  std::string _what;
};

}  // namespace tamrix
