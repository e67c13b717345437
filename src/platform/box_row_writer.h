#pragma once

#include "platform/box_store.h"

#include <QString>

#include <memory>
#include <mutex>
#include <vector>

namespace tamrix::platform {

class SqliteDb;

// A connection of its own to a box store's database for writing row lists off the event loop, and
// for reading a whole list there. Kept open for the life of its owner, so a write costs only its
// transaction. Callers on several threads are served one at a time.
class BoxRowWriter {
public:
  // nullptr (and `error`) when the database cannot be opened.
  static std::unique_ptr<BoxRowWriter> open(const QString& databasePath, QString* error = nullptr);
  ~BoxRowWriter();

  bool write(const QString& box, const QString& list, const std::vector<BoxRow>& upserts,
             const std::vector<int64_t>& removes, QString* error = nullptr);
  // Every row of `list`, in order.
  bool read(const QString& box, const QString& list, std::vector<BoxRow>& out, QString* error = nullptr);

private:
  explicit BoxRowWriter(std::unique_ptr<SqliteDb> db);

  std::mutex _mutex;
  std::unique_ptr<SqliteDb> _db;
};

}  // namespace tamrix::platform
