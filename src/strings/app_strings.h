#pragma once

#include <QHash>
#include <QString>

#include <map>
#include <utility>
#include <vector>

namespace tamrix {

// Placeholder values, filled in this order: {"name", "Anna"} replaces every "{name}".
using StringArgs = std::vector<std::pair<QString, QString>>;

// The built-in texts of the interface by key, per language: a main table and an extra table.
// A lookup tries the language's main table, its extra table, then English, then Russian, and
// gives the key itself when no table has it.
class AppStrings {
public:
  // language code -> key -> text; built once, at first use.
  using Table = std::map<QString, QHash<QString, QString>>;

  static QString get(const QString& key, const QString& languageCode, const StringArgs& args = {});
  // Plain text replacement of "{name}" by each value in turn; unmatched placeholders stay.
  static QString fill(QString text, const StringArgs& args);

  static const Table& mainTable();
  static const Table& extraTable();
};

}  // namespace tamrix
