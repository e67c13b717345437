#pragma once

#include "platform/sqlite_db.h"

#include <QString>

#include <gtest/gtest.h>

namespace tamrix::testing {

// Makes every write of one SQLite table fail from now on (as a full disk would), through a
// trigger installed over a second connection to the same database file.
inline void failWritesTo(const QString& databasePath, const char* table, const char* condition = "1") {
  auto db = platform::SqliteDb::open(databasePath);
  ASSERT_TRUE(db);
  const std::string when = std::string(" WHEN ") + condition;
  for (const char* op : {"INSERT", "UPDATE", "DELETE"}) {
    const std::string rowRef = std::string(op) == "DELETE" ? "OLD" : "NEW";
    std::string cond = when;
    for (auto pos = cond.find("ROW."); pos != std::string::npos; pos = cond.find("ROW."))
      cond.replace(pos, 4, rowRef + ".");
    const std::string sql = std::string("CREATE TRIGGER fail_") + op + "_" + table + " BEFORE " + op + " ON " + table +
                            cond + " BEGIN SELECT RAISE(ABORT, 'disk is full'); END";
    ASSERT_TRUE(db->exec(sql.c_str())) << sql;
  }
}

}  // namespace tamrix::testing
