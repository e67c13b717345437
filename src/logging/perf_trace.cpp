/*
 * Measures named spans against a stopwatch and keeps the results in one process-wide State.
 * start() stores a stopwatch reading under the span's name, and end() takes it out, turns it into
 * a duration, records it and reports important names to the remote log at once. flush() later
 * sends a summary of the end records added since the previous flush, driven by the timer that
 * startRemoteFlush() creates. configure() replaces the whole State, so spans open at that moment
 * are forgotten.
 */
#include "logging/perf_trace.h"

#include "core/clock.h"
#include "logging/log_entry.h"
#include "logging/logger.h"
#include "logging/remote_logger_service.h"

#include <QElapsedTimer>
#include <QPointer>

#include <cmath>
#include <deque>
#include <map>

namespace tamrix {
namespace {

const QStringList kImportant = {
    "ttff",
    "splash_check",
    "chat_open",
    "chat_messages_load",
    "chat_list_refresh",
    "encrypt_message",
    "decrypt_messages",
    "quic_rt_connect",
    "quic_api_request",
};

// The count begins at the first call, so only the difference between two readings means anything.
int64_t systemMicros() {
  static QElapsedTimer timer = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return timer.nsecsElapsed() / 1000;
}

// 12.34 becomes 123.4, then 123, then 12.3.
double roundedToTenth(double value) { return std::round(value * 10.0) / 10.0; }

struct State {
  Clock* clock = &Clock::system();
  RemoteLoggerService* sink = nullptr;  // the process-wide remote log unless configured
  std::function<int64_t()> micros = systemMicros;
  std::map<QString, int64_t> active;  // span name -> start in microseconds
  std::deque<PerfTrace::Record> records;
  // These totals keep growing while old records are dropped, so their difference still tells how
  // many are new.
  uint64_t added = 0;    // records ever added
  uint64_t flushed = 0;  // value of `added` at the previous flush
  QPointer<ClockTimer> flushTimer;

  RemoteLoggerService& remote() { return sink ? *sink : remoteLogger(); }
  void add(PerfTrace::Record record) {
    records.push_back(std::move(record));
    ++added;
    while (static_cast<int>(records.size()) > PerfTrace::kMaxRecords) records.pop_front();
  }
};

State& state() {
  static State s;
  return s;
}

}  // namespace

Json PerfTrace::Record::toJson() const {
  Json json = Json::object();
  json["at"] = toStd(LogEntry::formatTimestamp(at));
  json["type"] = toStd(type);
  json["name"] = toStd(name);
  if (durationMs) json["duration_ms"] = *durationMs;
  if (extra) json["extra"] = *extra;
  return json;
}

bool PerfTrace::isImportant(const QString& name) { return kImportant.contains(name); }

void PerfTrace::start(const QString& name, const std::optional<Json>& extra) {
  State& s = state();
  // Starting a name that is already running overwrites its start: end() then measures from the
  // latest one.
  s.active[name] = s.micros();
  s.add(Record{s.clock->nowUtc(), QStringLiteral("start"), name, std::nullopt, extra});
}

void PerfTrace::end(const QString& name, const std::optional<Json>& extra) {
  State& s = state();
  auto it = s.active.find(name);
  // An end without a matching start leaves no record and no report.
  if (it == s.active.end()) return;
  const double durationMs = static_cast<double>(s.micros() - it->second) / 1000.0;
  s.active.erase(it);

  Json details = Json::object();
  details["duration_ms"] = roundedToTenth(durationMs);
  if (extra && extra->is_object()) {
    // The caller's keys win: an extra "duration_ms" replaces the measured one here, but not in the
    // record's durationMs.
    for (const auto& [key, value] : extra->items()) details[key] = value;
  }
  s.add(Record{s.clock->nowUtc(), QStringLiteral("end"), name, durationMs, details});
#ifndef NDEBUG
  AppLogger::instance().d(QStringLiteral("⏱️ PERF end: %1 (%2ms)").arg(name, QString::number(durationMs, 'f', 1)));
#endif

  if (!isImportant(name)) return;
  try {
    // Built only when the remote log keeps the entry: an important span may end on every request.
    s.remote().i(QStringLiteral("PERF_TRACE"), RemoteLoggerService::ExtraBuilder([&name, durationMs, &details] {
                   Json report = Json::object();
                   report["metric"] = toStd(name);
                   report["duration_ms"] = roundedToTenth(durationMs);
                   for (const auto& [key, value] : details.items()) report[key] = value;
                   return report;
                 }));
  } catch (...) {
    // A report that cannot be made is not worth disturbing the measured work for.
  }
}

void PerfTrace::startRemoteFlush() {
  State& s = state();
  if (s.flushTimer) s.flushTimer->deleteLater();
  ClockTimer* timer = s.clock->createTimer(nullptr);
  timer->setSingleShot(false);
  // The timer is also the connection's context, so the connection goes away with it.
  QObject::connect(timer, &ClockTimer::timeout, timer, [] { flush(); });
  timer->start(std::chrono::milliseconds(kFlushIntervalMs));
  s.flushTimer = timer;
}

void PerfTrace::flush() {
  State& s = state();
  // Records may have been dropped since the last flush: with 250 added and 200 kept, only the last
  // 200 can be read.
  const uint64_t fresh = std::min<uint64_t>(s.added - s.flushed, s.records.size());
  if (fresh == 0) return;
  // Marked before the sending, so a report that fails is not repeated by the next flush.
  s.flushed = s.added;
  int count = 0;
  Json traces = Json::object();
  for (auto it = s.records.end() - static_cast<std::ptrdiff_t>(fresh); it != s.records.end(); ++it) {
    if (it->type != QLatin1String("end")) continue;
    ++count;
    Json trace = Json::object();
    trace["ms"] = toStd(QString::number(it->durationMs.value_or(0.0), 'f', 1));
    if (it->extra && it->extra->is_object()) {
      for (const auto& [key, value] : it->extra->items()) trace[key] = value;
    }
    // A name that ended more than once keeps its last record.
    traces.erase(toStd(it->name));
    traces[toStd(it->name)] = std::move(trace);
  }
  // A batch holding only start records sends nothing, yet it counts as flushed.
  if (count == 0) return;
  try {
    s.remote().i(QStringLiteral("PERF_FLUSH"), Json{{"count", count}, {"traces", traces}});
  } catch (...) {
    // Flushing is best effort; the next one carries the following records.
  }
}

std::vector<PerfTrace::Record> PerfTrace::recentRecords() {
  const State& s = state();
  return {s.records.begin(), s.records.end()};
}

void PerfTrace::configure(Clock& clock, RemoteLoggerService& sink, std::function<int64_t()> monotonicMicros) {
  State& s = state();
  // The timer has no parent and the reset below drops the pointer to it, so it is deleted first.
  if (s.flushTimer) delete s.flushTimer.data();
  s = State{};
  s.clock = &clock;
  s.sink = &sink;
  // Without a stopwatch the fresh State keeps systemMicros.
  if (monotonicMicros) s.micros = std::move(monotonicMicros);
}

}  // namespace tamrix
