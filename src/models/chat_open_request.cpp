/*
 * Carries a `ChatOpenRequest` through a route's extra map and back. `toExtra` writes the fields
 * that are set, and `fromExtra` reads the same names, leaving defaults where an entry is absent or
 * unusable. The chat id is not in the map, so whoever reads it must pass the id again.
 */
#include "models/chat_open_request.h"

#include "utils/json_text_form.h"

namespace tamrix {

namespace {

std::optional<QString> openRequestTextOf(const Json& map, const char* key) {
  const auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  return jsonTextForm(*it);
}

// An empty but present text is still written, unlike a blank title or type.
void putText(Json& map, const char* key, const std::optional<QString>& value) {
  if (value) map[key] = value->toStdString();
}

}  // namespace

ChatOpenRequest ChatOpenRequest::of(int64_t chatId, QString title, std::optional<QString> type) {
  ChatOpenRequest request;
  request.chatId = chatId;
  request.title = std::move(title);
  request.type = std::move(type);
  return request;
}

Json ChatOpenRequest::toExtra() const {
  Json extra = Json::object();
  const QString shownTitle = title.trimmed();
  if (!shownTitle.isEmpty()) extra["title"] = shownTitle.toStdString();
  if (type && !type->trimmed().isEmpty()) extra["type"] = type->trimmed().toStdString();
  // An empty list is written as well: it reads back as "no members", while a missing entry means
  // they are still to be loaded.
  if (members) {
    Json list = Json::array();
    for (const Json& member : *members) list.push_back(member);
    extra["members"] = std::move(list);
  }
  if (archived) extra["archived"] = true;
  putText(extra, "avatar_url", avatarUrl);
  putText(extra, "source_type", sourceType);
  putText(extra, "source_ref", sourceRef);
  putText(extra, "sync_status", syncStatus);
  putText(extra, "last_synced_at", lastSyncedAt);
  putText(extra, "last_error", lastError);
  if (backToRoot) extra["back_to_root_on_pop"] = true;
  // `fromExtra` takes the null as no map and returns the bare id.
  return extra.empty() ? Json() : extra;
}

ChatOpenRequest ChatOpenRequest::fromExtra(int64_t chatId, const Json& extra) {
  ChatOpenRequest request;
  request.chatId = chatId;
  if (!extra.is_object()) return request;
  request.title = openRequestTextOf(extra, "title").value_or(QString());
  if (const auto it = extra.find("type"); it != extra.end()) request.type = jsonString(*it);
  if (const auto it = extra.find("members"); it != extra.end() && it->is_array()) {
    std::vector<Json> copied;
    for (const Json& member : *it) {
      // Elements that are not maps are dropped one by one, so a list of nothing else becomes an
      // empty list, not none.
      if (member.is_object()) copied.push_back(member);
    }
    request.members = std::move(copied);
  }
  // The kind is tested first because `get<bool>` throws on anything but a boolean; 1 or "true"
  // therefore reads as false.
  if (const auto it = extra.find("archived"); it != extra.end()) request.archived = it->is_boolean() && it->get<bool>();
  request.avatarUrl = openRequestTextOf(extra, "avatar_url");
  request.sourceType = openRequestTextOf(extra, "source_type");
  request.sourceRef = openRequestTextOf(extra, "source_ref");
  request.syncStatus = openRequestTextOf(extra, "sync_status");
  request.lastSyncedAt = openRequestTextOf(extra, "last_synced_at");
  request.lastError = openRequestTextOf(extra, "last_error");
  if (const auto it = extra.find("back_to_root_on_pop"); it != extra.end())
    request.backToRoot = it->is_boolean() && it->get<bool>();
  return request;
}

}  // namespace tamrix
