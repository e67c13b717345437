// The remembered zone offsets give the same wall-clock time as Qt's own conversion, on ordinary
// days and on the days the offset changes, and follow a changed zone after a refresh.
#include "core/local_time_offsets.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <ctime>

namespace tamrix {
namespace {

// Runs the test under `zone`, and puts the process's zone back afterwards.
class ZoneScope {
public:
  explicit ZoneScope(const char* zone) : _had(qEnvironmentVariableIsSet("TZ")), _old(qgetenv("TZ")) {
    qputenv("TZ", zone);
    tzset();
  }
  ~ZoneScope() {
    if (_had)
      qputenv("TZ", _old);
    else
      qunsetenv("TZ");
    tzset();
  }

private:
  bool _had;
  QByteArray _old;
};

QDateTime utc(const char* text) { return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate); }

TEST(LocalTimeOffsets, MatchQtsConversionAcrossChangeovers) {
  ZoneScope zone("Europe/Berlin");
  LocalTimeOffsets offsets;
  const char* instants[] = {
      "2024-01-15T12:00:00Z",  // winter, +1
      "2024-07-15T23:30:00Z",  // summer, +2, past local midnight
      "2024-03-31T00:59:59Z",  // the spring changeover day, before and after it
      "2024-03-31T01:00:00Z",
      "2024-10-27T00:30:00Z",  // the autumn one: the same local hour twice
      "2024-10-27T01:30:00Z",
      "1969-12-31T23:00:00Z",  // before 1970 and after 2038: Qt's own conversion
      "2040-06-01T10:00:00Z",
  };
  for (const char* instant : instants) {
    SCOPED_TRACE(instant);
    const QDateTime time = utc(instant);
    ASSERT_TRUE(time.isValid());
    const QDateTime expected = time.toLocalTime();
    const QDateTime local = offsets.toLocal(time.toMSecsSinceEpoch());
    EXPECT_EQ(local.toMSecsSinceEpoch(), time.toMSecsSinceEpoch());
    EXPECT_EQ(local.date(), expected.date());
    EXPECT_EQ(local.time(), expected.time());
  }
}

TEST(LocalTimeOffsets, FollowAChangedZoneAfterARefresh) {
  LocalTimeOffsets offsets;
  const int64_t noon = utc("2024-01-15T12:00:00Z").toMSecsSinceEpoch();
  {
    ZoneScope zone("Asia/Tokyo");
    offsets.refresh();
    EXPECT_EQ(offsets.toLocal(noon).time().hour(), 21);
  }
  ZoneScope zone("America/New_York");
  EXPECT_EQ(offsets.toLocal(noon).time().hour(), 21);  // remembered until the refresh
  offsets.refresh();
  EXPECT_EQ(offsets.toLocal(noon).time().hour(), 7);
}

}  // namespace
}  // namespace tamrix
