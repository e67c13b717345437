#pragma once

#include "core/json.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <vector>

namespace tamrix {

class Clock;
class RemoteLoggerService;

// Times named spans of work (start-up steps, opening a chat, encryption, QUIC requests), keeps
// the recent records, reports the important spans to the remote log as "PERF_TRACE" when they
// end and a "PERF_FLUSH" summary of every finished span each 30 s. All state is process-wide.
class PerfTrace {
public:
  struct Record {
    QDateTime at;
    QString type;  // "start" or "end"
    QString name;
    std::optional<double> durationMs;  // end records only, not rounded
    std::optional<Json> extra;
    // {at, type, name, duration_ms?, extra?}
    Json toJson() const;
  };

  static constexpr int kMaxRecords = 200;
  static constexpr int kFlushIntervalMs = 30'000;

  static void start(const QString& name, const std::optional<Json>& extra = std::nullopt);
  static void end(const QString& name, const std::optional<Json>& extra = std::nullopt);

  // Runs `work` inside the span `name`; the span ends also when `work` throws, and the error
  // goes on to the caller.
  template <typename T>
  static QCoro::Task<T> measure(QString name, std::function<QCoro::Task<T>()> work,
                                std::optional<Json> extra = std::nullopt) {
    start(name, extra);
    std::exception_ptr failure;
    if constexpr (std::is_void_v<T>) {
      try {
        co_await work();
      } catch (...) {
        failure = std::current_exception();
      }
      end(name, extra);
      if (failure) std::rethrow_exception(failure);
    } else {
      std::optional<T> result;
      try {
        result = co_await work();
      } catch (...) {
        failure = std::current_exception();
      }
      end(name, extra);
      if (failure) std::rethrow_exception(failure);
      co_return std::move(*result);
    }
  }

  // (Re)starts the 30 s flush to the remote log.
  static void startRemoteFlush();
  // One flush now (what the timer runs).
  static void flush();

  static bool isImportant(const QString& name);
  static std::vector<Record> recentRecords();

  // The clock, the remote log and the microsecond stopwatch the traces use. The program keeps
  // the defaults (system clock, process-wide remote log); tests bring their own. Clears every
  // span, record and the flush timer.
  static void configure(Clock& clock, RemoteLoggerService& sink, std::function<int64_t()> monotonicMicros = {});
};

}  // namespace tamrix
