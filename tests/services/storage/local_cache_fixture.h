#pragma once

#include "core/clock.h"
#include "platform/box_store.h"
#include "services/storage/current_identity.h"
#include "services/storage/local_cache_service.h"
#include "support/temp_dir.h"

#include <QSignalSpy>

#include <memory>

namespace tamrix::testing {

// A local store over a temporary box store, with a settable identity and the manual clock.
struct LocalCacheFixture {
  TempDir dir;
  std::unique_ptr<platform::BoxStore> store = platform::BoxStore::open(dir.path());
  ManualIdentity identity;
  ManualClock clock;
  std::unique_ptr<LocalCacheService> cache;

  platform::Box& box(const QString& name) { return *store->openBox(name); }

  // A message list as it is on disk: its rows in order, as one JSON list.
  Json storedRows(const QString& boxName, const QString& list) {
    std::vector<platform::BoxRow> rows;
    if (!store->readRows(boxName, list, rows)) return nullptr;
    Json out = Json::array();
    for (const auto& row : rows) out.push_back(Json::parse(row.value));
    return out;
  }
  // Whether a box holds nothing at all: no values, no rows.
  bool boxHoldsNothing(const QString& name) { return box(name).isEmpty() && store->rowLists(name)->isEmpty(); }

  void markPerSlot() { box("cache_meta").put("multi_account_stage_b_migration_v1_applied", true); }

  LocalCacheService& start(std::optional<QString> slot) {
    identity.setActiveSlot(slot);
    cache = std::make_unique<LocalCacheService>(*store, identity, clock);
    cache->initialize();
    return *cache;
  }

  // A process restart over the same directory.
  LocalCacheService& restart() {
    cache.reset();
    store.reset();
    store = platform::BoxStore::open(dir.path());
    cache = std::make_unique<LocalCacheService>(*store, identity, clock);
    cache->initialize();
    return *cache;
  }
};

}  // namespace tamrix::testing
