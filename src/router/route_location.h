#pragma once

#include <QString>
#include <QUrl>

#include <optional>
#include <utility>
#include <vector>

namespace tamrix {

// A router location: a path with an optional query, as screens and services hand it to `go` and
// `push`. Query values are read the way web forms write them: "+" is a blank and percent escapes are
// decoded; a key given twice keeps its first position and its last value.
class RouteLocation {
public:
  using QueryItem = std::pair<QString, QString>;

  RouteLocation() = default;
  static RouteLocation parse(const QString& location);
  static RouteLocation fromUrl(const QUrl& url);

  // The path without query, trailing slashes removed ("/" stays "/").
  const QString& path() const { return _path; }
  const std::vector<QueryItem>& queryItems() const { return _query; }
  std::optional<QString> queryValue(const QString& key) const;
  bool hasQuery() const { return !_query.empty(); }

  // The location as text: the path, then "?" and the query as it was given (percent-encoded).
  QString toString() const;
  QUrl url() const { return QUrl(toString()); }

  // Query component coding: blank as "+", every byte outside `A-Z a-z 0-9 - . _ ~` percent-encoded (UTF-8).
  static QString encodeQueryComponent(const QString& text);
  static QString decodeQueryComponent(const QString& text);

private:
  QString _path;
  QString _rawQuery;
  std::vector<QueryItem> _query;
};

}  // namespace tamrix
