/*
 * Caches task payloads by id and fetches those that are missing or too old. `load` answers from
 * the cache or goes through the `SingleFlight` kept for that id; `_fetchAndKeep` then puts the
 * result into the cache and emits `taskStored`, as `store` does for payloads handed in from
 * elsewhere. `fresh` only reads the cache and starts no fetch.
 */
#include "features/tasks/controllers/task_card_store.h"

#include "core/clock.h"
#include "features/tasks/data/task_service.h"
#include "logging/logger.h"
#include "utils/map_readers.h"

namespace tamrix {

TaskCardStore::TaskCardStore(Clock& clock, Fetch fetch, QObject* parent)
    : QObject(parent), _clock(clock), _fetch(std::move(fetch)) {}

TaskCardStore::Fetch TaskCardStore::serviceFetch(QPointer<TaskService> tasks) {
  return [tasks](int64_t taskId, std::optional<QString> ownerHost) -> QCoro::Task<Json> {
    // The inner lambda captures nothing: its parameters are copied into the coroutine's frame,
    // while captures would die with the lambda object if that went before the fetch ended.
    return [](QPointer<TaskService> tasks, int64_t taskId, std::optional<QString> ownerHost) -> QCoro::Task<Json> {
      if (!tasks) throw std::runtime_error("Сервер недоступен");
      auto fetching = tasks->task(taskId, std::move(ownerHost));
      const Json answer = co_await fetching;
      const Json* task = mapread::present(answer, "task");
      co_return task ? *task : Json();
    }(tasks, taskId, std::move(ownerHost));
  };
}

// An age of exactly `kFreshFor` still counts as fresh, and so does a negative one after the clock
// was set back.
bool TaskCardStore::_isFresh(const Entry& entry, const QDateTime& now) const {
  return entry.at.msecsTo(now) <= std::chrono::duration_cast<std::chrono::milliseconds>(kFreshFor).count();
}

std::optional<Json> TaskCardStore::fresh(int64_t taskId) const {
  const auto it = _cache.find(taskId);
  if (it == _cache.end() || !_isFresh(it->second, _clock.nowUtc())) return std::nullopt;
  return it->second.payload;
}

void TaskCardStore::store(int64_t taskId, Json payload) {
  _cache[taskId] = Entry{std::move(payload), _clock.nowUtc()};
  Q_EMIT taskStored(taskId);
}

QCoro::Task<Json> TaskCardStore::load(int64_t taskId, std::optional<QString> ownerHost) {
  // Taken before the fetch and kept as the entry's time, so waiting for the server counts towards
  // the payload's age.
  const QDateTime startedAt = _clock.nowUtc();
  if (const auto it = _cache.find(taskId); it != _cache.end() && _isFresh(it->second, startedAt)) {
    co_return it->second.payload;
  }
  std::shared_ptr<SingleFlight<Json>>& slot = _inFlight[taskId];
  if (!slot) slot = std::make_shared<SingleFlight<Json>>();
  // Held here: the fetch removes the entry from the table when it ends.
  const std::shared_ptr<SingleFlight<Json>> flight = slot;
  QPointer<TaskCardStore> self(this);
  Fetch fetch = _fetch;
  auto running = flight->run([self, fetch, taskId, ownerHost, startedAt]() {
    return _fetchAndKeep(self, fetch, taskId, ownerHost, startedAt);
  });
  Json payload = co_await running;
  co_return payload;
}

QCoro::Task<Json> TaskCardStore::_fetchAndKeep(QPointer<TaskCardStore> self, Fetch fetch, int64_t taskId,
                                               std::optional<QString> ownerHost, QDateTime startedAt) {
  std::exception_ptr failure;
  Json payload;
  try {
    if (!fetch) throw std::runtime_error("no task source");
    auto fetching = fetch(taskId, std::move(ownerHost));
    payload = co_await fetching;
  } catch (...) {
    failure = std::current_exception();
  }
  if (self) {
    // Removed on failure too, so the next `load` starts a new fetch; the error is rethrown only
    // after that and is not cached.
    self->_inFlight.erase(taskId);
    if (!failure) {
      self->_cache[taskId] = Entry{payload, startedAt};
      Q_EMIT self->taskStored(taskId);
    }
  }
  if (failure) std::rethrow_exception(failure);
  co_return payload;
}

}  // namespace tamrix
