/*
 * Keeps call records in one list per account and serves them over HTTP, with one handler for both
 * the bare history path and the paths below it. The handler settles the account from the bearer
 * token first, then picks list, store or remove by method and path, so a request works only on the
 * list of the account that sent it. Times are compared as instants, not as text, both for the
 * since filter and for the newest-first order.
 */
#include "support/fake_call_history_server.h"

#include "support/fake_auth_server.h"

#include <QDateTime>

#include <algorithm>

namespace tamrix::testing {
namespace {

const QString kHistory = QStringLiteral("/api/v1/webrtc/calls/history");

FakeResponse error(int status, const char* detail) { return FakeResponse::json(Json{{"detail", detail}}, status); }

// The server reads a time without a zone as UTC, as it stores every time.
QDateTime instantOf(const QString& text) {
  QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
  // Changes the zone but keeps the clock reading: "10:00" without an offset becomes 10:00 UTC
  // whatever the zone of the test machine.
  if (time.isValid() && time.timeSpec() == Qt::LocalTime) time.setTimeSpec(Qt::UTC);
  return time;
}

// Gives an invalid time when started_at is absent, not a string or not parsable.
QDateTime startOf(const Json& item) {
  const Json& started = item.contains("started_at") ? item["started_at"] : Json();
  return started.is_string() ? instantOf(toQString(started.get<std::string>())) : QDateTime();
}

}  // namespace

void FakeCallHistoryServer::install(FakeService& service) {
  auto route = [this](const RecordedRequest& request) {
    const auto slot = _auth.slotOfBearer(request);
    if (!slot) return error(401, FakeAuthServer::kInvalidToken);
    if (request.method == QLatin1String("GET") && request.path == kHistory) return _list(*slot, request);
    if (request.method == QLatin1String("POST") && request.path == kHistory) return _post(*slot, request);
    if (request.method == QLatin1String("DELETE") && request.path != kHistory) return _delete(*slot, request);
    return error(405, "Method Not Allowed");
  };
  service.on("*", kHistory, route);
  service.on("*", kHistory + QStringLiteral("/*"), route);
}

FakeResponse FakeCallHistoryServer::_list(const QString& slot, const RecordedRequest& request) {
  bool limited = false;
  const int limit = request.query.queryItemValue(QStringLiteral("limit")).toInt(&limited);
  const QString sinceText = request.query.queryItemValue(QStringLiteral("since"), QUrl::FullyDecoded);
  QDateTime since;
  if (!sinceText.isEmpty()) {
    since = instantOf(sinceText);
    if (!since.isValid()) return error(422, "Invalid since");
  }
  std::vector<Json> items;
  for (const Json& item : _items[slot]) {
    // Strictly later: an item that began exactly at since is left out.
    if (since.isValid() && !(startOf(item) > since)) continue;
    items.push_back(item);
  }
  std::stable_sort(items.begin(), items.end(), [](const Json& a, const Json& b) { return startOf(a) > startOf(b); });
  // Cuts after the sort, so the newest items stay. A missing, unreadable or negative limit lists
  // everything, while limit=0 gives an empty list.
  if (limited && limit >= 0 && static_cast<size_t>(limit) < items.size()) items.resize(static_cast<size_t>(limit));
  Json history = Json::array();
  for (Json& item : items) history.push_back(std::move(item));
  return FakeResponse::json(Json{{"history", history}});
}

FakeResponse FakeCallHistoryServer::_post(const QString& slot, const RecordedRequest& request) {
  const std::optional<Json> body = request.json();
  if (!body || !body->is_object() || !body->contains("call_id") || !(*body)["call_id"].is_string() ||
      (*body)["call_id"].get<std::string>().empty())
    return error(422, "call_id required");
  if (body->contains("started_at") && !startOf(*body).isValid()) return error(422, "Invalid started_at");
  std::vector<Json>& items = _items[slot];
  Json item = *body;
  for (Json& earlier : items) {
    if (earlier["call_id"] == item["call_id"]) {
      // The new body carries no server id of its own choosing: it takes the stored one, so an id a
      // device has already learned still finds the item.
      item["id"] = earlier["id"];
      earlier = item;
      return FakeResponse::json(Json{{"ok", true}, {"id", item["id"]}});
    }
  }
  item["id"] = "h" + std::to_string(_nextId++);
  items.push_back(item);
  return FakeResponse::json(Json{{"ok", true}, {"id", item["id"]}});
}

FakeResponse FakeCallHistoryServer::_delete(const QString& slot, const RecordedRequest& request) {
  // The extra 1 skips the slash, so "…/history/h3" gives "h3".
  const QString id = request.path.mid(kHistory.size() + 1);
  std::vector<Json>& items = _items[slot];
  // A device names a call it recorded by its call id, one it downloaded by the server's id.
  const auto it = std::find_if(items.begin(), items.end(), [&id](const Json& item) {
    for (const char* key : {"id", "call_id"}) {
      if (item.contains(key) && item[key].is_string() && toQString(item[key].get<std::string>()) == id) return true;
    }
    return false;
  });
  if (it == items.end()) return error(404, "Not found");
  items.erase(it);
  return FakeResponse::json(Json{{"ok", true}});
}

}  // namespace tamrix::testing
