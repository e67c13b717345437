#include "logging/perf_trace.h"

#include "core/clock.h"
#include "logging/remote_logger_service.h"
#include "support/event_loop.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace std::chrono_literals;
using tamrix::Json;
using tamrix::PerfTrace;

namespace {

class PerfTraceTest : public ::testing::Test {
protected:
  void SetUp() override {
    PerfTrace::configure(clock, remote, [this] { return micros; });
  }
  void TearDown() override { PerfTrace::configure(tamrix::Clock::system(), tamrix::remoteLogger()); }

  std::vector<tamrix::LogEntry> reports(const QString& message) const {
    std::vector<tamrix::LogEntry> out;
    for (const auto& entry : remote.queuedEntries()) {
      if (entry.message == message) out.push_back(entry);
    }
    return out;
  }

  tamrix::ManualClock clock;
  tamrix::testing::TempDir dir;
  tamrix::RemoteLoggerService remote{clock, dir.path() + "/tamrix_data",
                                     std::make_shared<tamrix::StaticRemoteLoggerContext>()};
  int64_t micros = 0;
};

TEST_F(PerfTraceTest, ImportantSpansReportAtOnceWithTheirRoundedDuration) {
  PerfTrace::start("chat_open", Json{{"chat_id", 7}});
  micros += 12'340;
  PerfTrace::end("chat_open", Json{{"source", "list"}});
  PerfTrace::start("hive_init");
  micros += 5'000;
  PerfTrace::end("hive_init");

  const auto records = PerfTrace::recentRecords();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[1].type, QString("end"));
  EXPECT_DOUBLE_EQ(*records[1].durationMs, 12.34);
  EXPECT_EQ(records[1].extra, (Json{{"duration_ms", 12.3}, {"source", "list"}}));
  const QByteArray at = clock.nowUtc().toLocalTime().toString(Qt::ISODateWithMs).toUtf8();
  EXPECT_EQ(tamrix::dumpJson(records[3].toJson()),
            R"({"at":")" + at + R"(","type":"end","name":"hive_init","duration_ms":5.0,"extra":{"duration_ms":5.0}})");

  const auto traces = reports("PERF_TRACE");
  ASSERT_EQ(traces.size(), 1u) << "only important metrics are reported";
  EXPECT_EQ(traces[0].level, tamrix::LogLevel::info);
  EXPECT_EQ(tamrix::dumpJson(*traces[0].extra),
            QByteArray(R"({"metric":"chat_open","duration_ms":12.3,"source":"list"})"));

  PerfTrace::flush();
  const auto flushes = reports("PERF_FLUSH");
  ASSERT_EQ(flushes.size(), 1u);
  EXPECT_EQ(tamrix::dumpJson(*flushes[0].extra),
            QByteArray(R"({"count":2,"traces":{"chat_open":{"ms":"12.3","duration_ms":12.3,"source":"list"},)"
                       R"("hive_init":{"ms":"5.0","duration_ms":5.0}}})"));
}

TEST_F(PerfTraceTest, EndWithoutAnOpenSpanRecordsNothing) {
  PerfTrace::end("ttff");
  PerfTrace::start("ttff");
  PerfTrace::end("ttff");
  PerfTrace::end("ttff");  // already ended
  EXPECT_EQ(PerfTrace::recentRecords().size(), 2u);
  EXPECT_EQ(reports("PERF_TRACE").size(), 1u);
}

TEST_F(PerfTraceTest, FlushSendsOnlyEndRecordsAddedSinceThePreviousFlush) {
  PerfTrace::start("a");
  PerfTrace::start("b");
  PerfTrace::flush();  // only start records: nothing
  EXPECT_TRUE(reports("PERF_FLUSH").empty());
  PerfTrace::end("a");
  PerfTrace::start("a");
  PerfTrace::end("a");
  PerfTrace::flush();
  PerfTrace::flush();  // nothing new
  auto flushes = reports("PERF_FLUSH");
  ASSERT_EQ(flushes.size(), 1u);
  EXPECT_EQ(flushes[0].extra->at("count"), 2) << "repeats count, the last record is kept";
  EXPECT_EQ(flushes[0].extra->at("traces").size(), 1u);

  // With the list overflowing, the end records since the last flush still go.
  for (int i = 0; i < 150; ++i) {
    PerfTrace::start(QString("s%1").arg(i));
    PerfTrace::end(QString("s%1").arg(i));
  }
  EXPECT_EQ(PerfTrace::recentRecords().size(), static_cast<size_t>(PerfTrace::kMaxRecords));
  PerfTrace::flush();
  flushes = reports("PERF_FLUSH");
  ASSERT_EQ(flushes.size(), 2u);
  EXPECT_EQ(flushes[1].extra->at("count"), 100);
  EXPECT_TRUE(flushes[1].extra->at("traces").contains("s149"));
}

TEST_F(PerfTraceTest, TheFlushTimerRunsEveryThirtySeconds) {
  PerfTrace::startRemoteFlush();
  PerfTrace::start("x");
  PerfTrace::end("x");
  clock.advance(29s);
  EXPECT_TRUE(reports("PERF_FLUSH").empty());
  clock.advance(1s);
  EXPECT_EQ(reports("PERF_FLUSH").size(), 1u);
  PerfTrace::start("y");
  PerfTrace::end("y");
  clock.advance(30s);
  EXPECT_EQ(reports("PERF_FLUSH").size(), 2u);
}

TEST_F(PerfTraceTest, MeasureEndsTheSpanAndPassesResultsAndErrorsOn) {
  const int value =
      tamrix::testing::runTask(PerfTrace::measure<int>("splash_check", [elapsed = &micros]() -> QCoro::Task<int> {
        *elapsed += 2'000;
        co_return 5;
      }));
  EXPECT_EQ(value, 5);
  EXPECT_THROW(tamrix::testing::runTask(PerfTrace::measure<void>("decrypt_messages",
                                                                 []() -> QCoro::Task<void> {
                                                                   throw std::runtime_error("bad");
                                                                   co_return;
                                                                 })),
               std::runtime_error);
  const auto traces = reports("PERF_TRACE");
  ASSERT_EQ(traces.size(), 2u);
  EXPECT_EQ(traces[0].extra->at("duration_ms"), 2.0);
  EXPECT_EQ(traces[1].extra->at("metric"), "decrypt_messages");
}

}  // namespace
