#pragma once

#include "core/json.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tamrix {

// One app of the server's mini app catalog, as the catalog, install and launch answers carry it.
struct MiniApp {
  QString id;
  QString slug;
  QString name = QStringLiteral("Mini App");
  std::optional<QString> description;
  QStringList availableScopes;  // sent back unchanged on install
  bool installed = false;
  Json manifest = Json::object();

  // Every text field takes the value's text form, so a number arrives as its decimal text; only
  // the JSON `true` counts as installed.
  static MiniApp fromJson(const Json& json);
  // A JSON list as texts: each element's text form (null as ""), trimmed, empties dropped; any
  // other value gives an empty list.
  static QStringList stringList(const Json& value);

  // The catalog's filter key: the manifest's own `category` when it says one, else a word found in
  // the slug, else "other".
  QString catalogCategory() const;

  bool operator==(const MiniApp&) const = default;
};

}  // namespace tamrix
