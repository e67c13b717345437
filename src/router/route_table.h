#pragma once

#include "router/page_spec.h"

#include <QMap>
#include <QString>

#include <optional>
#include <vector>

namespace tamrix {

struct RouteDefinition {
  RouteId id;
  QString path;  // with `:name` path parameters
  PageTransitionKind transition = PageTransitionKind::none;
  QString fixedPageKey;  // empty: the router's page key (the matched location)
  bool redirectOnly = false;
};

struct RouteMatch {
  const RouteDefinition* route = nullptr;
  QString matchedLocation;  // the path that matched, without query
  QMap<QString, QString> pathParameters;

  std::optional<QString> pathParameter(const QString& name) const;
};

// The window's route table, in declaration order (the first route that matches a path wins).
class RouteTable {
public:
  static const std::vector<RouteDefinition>& routes();
  static const RouteDefinition& definition(RouteId id);
  static std::optional<RouteMatch> match(const QString& path);
};

}  // namespace tamrix
