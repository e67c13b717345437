/*
 * Runs the static row functions of `BoxStore` on a second connection, with a mutex around each
 * call.
 */
#include "platform/box_row_writer.h"

#include "platform/sqlite_db.h"

namespace tamrix::platform {

BoxRowWriter::BoxRowWriter(std::unique_ptr<SqliteDb> db) : _db(std::move(db)) {}

BoxRowWriter::~BoxRowWriter() = default;

std::unique_ptr<BoxRowWriter> BoxRowWriter::open(const QString& databasePath, QString* error) {
  auto db = SqliteDb::open(databasePath, error);
  if (!db) return nullptr;
  // The constructor is private, out of reach of `std::make_unique`.
  return std::unique_ptr<BoxRowWriter>(new BoxRowWriter(std::move(db)));
}

bool BoxRowWriter::write(const QString& box, const QString& list, const std::vector<BoxRow>& upserts,
                         const std::vector<int64_t>& removes, QString* error) {
  std::lock_guard lock(_mutex);
  // The last argument keeps the list's other rows: this path never empties a list first.
  const bool ok = BoxStore::writeRowsWith(*_db, box, list, upserts, removes, false);
  // Still under the lock, so another thread's call cannot replace the message before it is copied.
  if (!ok && error) *error = _db->lastError();
  return ok;
}

bool BoxRowWriter::read(const QString& box, const QString& list, std::vector<BoxRow>& out, QString* error) {
  std::lock_guard lock(_mutex);
  const bool ok = BoxStore::readRowsWith(*_db, box, list, out);
  if (!ok && error) *error = _db->lastError();
  return ok;
}

}  // namespace tamrix::platform
