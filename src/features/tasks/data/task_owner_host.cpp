/*
 * Reduces the host texts found in tasks and messages to one comparable form and puts that form
 * into requests. The readers and the request helpers all go through `normalize`, so callers may
 * pass a raw or an already reduced host. "No host" is none throughout, and then no "owner_host" is
 * added.
 */
#include "features/tasks/data/task_owner_host.h"

#include "services/api/api_service.h"
#include "utils/map_readers.h"

#include <QRegularExpression>
#include <QUrl>

namespace tamrix {

// Example: "Host:8080/a, other" is cut to "Host:8080/a", gets a scheme, loses the path and then
// the port, and ends as "host".
std::optional<QString> TaskOwnerHost::normalize(const std::optional<QString>& value) {
  if (!value) return std::nullopt;
  const QString text = value->trimmed();
  if (text.isEmpty()) return std::nullopt;
  const QString first = text.section(QLatin1Char(','), 0, 0).trimmed();
  if (first.isEmpty()) return std::nullopt;
  const QString candidate = first.contains(QStringLiteral("://")) ? first : QStringLiteral("https://") + first;
  if (QUrl(candidate, QUrl::StrictMode).isValid()) {
    // The host as written: the parser's own form would turn "42" into "0.0.0.42".
    QString authority = candidate.mid(candidate.indexOf(QStringLiteral("://")) + 3);
    const qsizetype end = authority.indexOf(QRegularExpression(QStringLiteral("[/?#]")));
    if (end >= 0) authority.truncate(end);
    // Drops user info before an "@"; without one `lastIndexOf` gives -1 and the text is kept from
    // position 0.
    authority = authority.mid(authority.lastIndexOf(QLatin1Char('@')) + 1);
    QString host = authority;
    // The colons inside a bracketed IPv6 address are no port separators, so the text is kept up to
    // the closing bracket and the port after it falls away.
    if (authority.startsWith(QLatin1Char('['))) {
      host = authority.left(authority.indexOf(QLatin1Char(']')) + 1);
    } else if (const qsizetype colon = authority.lastIndexOf(QLatin1Char(':')); colon >= 0) {
      host = authority.left(colon);
    }
    host = host.trimmed().toLower();
    if (host.isEmpty()) return std::nullopt;
    return host;
  }
  // Reached only when the text is no valid URL, such as "my host:80" with its blank, which becomes
  // "my host".
  static const QRegularExpression port(QStringLiteral(":\\d+$"));
  QString bare = first;
  bare.remove(port);
  bare = bare.trimmed().toLower();
  if (bare.isEmpty()) return std::nullopt;
  return bare;
}

std::optional<QString> TaskOwnerHost::normalize(const Json& value) { return normalize(mapread::textForm(&value)); }

std::optional<QString> TaskOwnerHost::fromMetadata(const MessageMetadata& metadata) {
  return normalize(metadata.linkedTaskOwnerHost);
}

std::optional<QString> TaskOwnerHost::fromTaskPayload(const Json& task) {
  if (!task.is_object() || task.empty()) return std::nullopt;
  for (const char* key : {"owner_host", "task_owner_host"}) {
    // The first key present decides: when its value normalizes to none, the second key is not
    // tried.
    if (const Json* value = mapread::present(task, key)) return normalize(*value);
  }
  return std::nullopt;
}

std::optional<Json> TaskOwnerHost::queryParams(const std::optional<QString>& host) {
  const auto normal = normalize(host);
  if (!normal) return std::nullopt;
  return Json{{"owner_host", toStd(*normal)}};
}

Json TaskOwnerHost::withHost(const Json& body, const std::optional<QString>& host) {
  Json copy = body.is_object() ? body : Json::object();
  // Without a host the copy stays as it is, including an "owner_host" the body already had.
  if (const auto normal = normalize(host)) copy["owner_host"] = toStd(*normal);
  return copy;
}

// The lambdas capture nothing, so the returned routing depends on no object's lifetime.
TaskOwnerRouting TaskOwnerHost::routing() {
  TaskOwnerRouting routing;
  routing.queryParams = [](const std::optional<QString>& host) { return queryParams(host); };
  routing.withOwnerHost = [](const Json& body, const std::optional<QString>& host) { return withHost(body, host); };
  return routing;
}

}  // namespace tamrix
