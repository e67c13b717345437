#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <ctime>

namespace tamrix::testing {

// A fixed zone far from UTC for the life of a test, so that local and UTC times never agree by
// chance; the previous zone is put back after it.
class CallHistoryZone {
public:
  explicit CallHistoryZone(const char* zone = "Asia/Novosibirsk")
      : _had(qEnvironmentVariableIsSet("TZ")), _old(qgetenv("TZ")) {
    qputenv("TZ", zone);
    tzset();
  }
  ~CallHistoryZone() {
    if (_had)
      qputenv("TZ", _old);
    else
      qunsetenv("TZ");
    tzset();
  }
  CallHistoryZone(const CallHistoryZone&) = delete;
  CallHistoryZone& operator=(const CallHistoryZone&) = delete;

private:
  bool _had;
  QByteArray _old;
};

}  // namespace tamrix::testing
