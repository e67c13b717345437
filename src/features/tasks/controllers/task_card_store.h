#pragma once

#include "core/json.h"
#include "core/single_flight.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace tamrix {

class Clock;
class TaskService;

// The tasks the task cards of a window's chats show, shared by all of them: a task loaded within
// the last 10 minutes costs no request, and cards that load one task at the same moment share one
// fetch. A failed fetch is not kept, so the next load asks again. Never pruned.
class TaskCardStore : public QObject {
  Q_OBJECT
public:
  // The `task` object of `GET /tasks/<id>`, or null when the answer has none; throws on failure.
  using Fetch = std::function<QCoro::Task<Json>(int64_t taskId, std::optional<QString> ownerHost)>;

  static constexpr std::chrono::seconds kFreshFor{600};

  TaskCardStore(Clock& clock, Fetch fetch, QObject* parent = nullptr);

  // `GET /tasks/<id>` through the task service, with `owner_host` in the query when the host is
  // known.
  static Fetch serviceFetch(QPointer<TaskService> tasks);

  // The task payload (null when the server had none), from the cache while fresh.
  QCoro::Task<Json> load(int64_t taskId, std::optional<QString> ownerHost);
  // A payload a change answered with; every card of the task hears of it.
  void store(int64_t taskId, Json payload);
  // The fresh payload of the task, without asking the server.
  std::optional<Json> fresh(int64_t taskId) const;
  bool inFlight(int64_t taskId) const { return _inFlight.count(taskId) > 0; }

Q_SIGNALS:
  void taskStored(int64_t taskId);

private:
  struct Entry {
    Json payload;
    QDateTime at;  // when the load that produced it began
  };
  static QCoro::Task<Json> _fetchAndKeep(QPointer<TaskCardStore> self, Fetch fetch, int64_t taskId,
                                         std::optional<QString> ownerHost, QDateTime startedAt);
  bool _isFresh(const Entry& entry, const QDateTime& now) const;

  Clock& _clock;
  Fetch _fetch;
  std::map<int64_t, Entry> _cache;
  std::map<int64_t, std::shared_ptr<SingleFlight<Json>>> _inFlight;
};

}  // namespace tamrix
