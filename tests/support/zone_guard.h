#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <ctime>

namespace tamrix::testing {

// The process's time zone for the life of a test (by default one far from UTC, so that local and
// UTC times never agree by chance); the previous zone, or none, is put back after it.
class ZoneGuard {
public:
  explicit ZoneGuard(const char* zone = "Asia/Novosibirsk")
      : _had(qEnvironmentVariableIsSet("TZ")), _old(qgetenv("TZ")) {
    qputenv("TZ", zone);
    tzset();
  }
  ~ZoneGuard() {
    if (_had)
      qputenv("TZ", _old);
    else
      qunsetenv("TZ");
    tzset();
  }
  ZoneGuard(const ZoneGuard&) = delete;
  ZoneGuard& operator=(const ZoneGuard&) = delete;

private:
  bool _had;
  QByteArray _old;
};

}  // namespace tamrix::testing
