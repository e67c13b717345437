#include "models/telegram_channel_candidate.h"

namespace tamrix {
namespace {

std::optional<QString> optionalText(const Json& map, const char* key) {
  if (!map.is_object()) return std::nullopt;
  const auto it = map.find(key);
  if (it == map.end() || it->is_null()) return std::nullopt;
  if (it->is_string()) return QString::fromStdString(it->get<std::string>());
  return QString::fromUtf8(dumpJson(*it));
}

}  // namespace

TelegramChannelCandidate TelegramChannelCandidate::fromMap(const Json& map) {
  TelegramChannelCandidate candidate;
  candidate.sourceRef = optionalText(map, "source_ref").value_or(QString());
  candidate.title = optionalText(map, "title").value_or(QString());
  candidate.username = optionalText(map, "username").value_or(QString());
  candidate.description = optionalText(map, "description");
  candidate.avatarUrl = optionalText(map, "avatar_url");
  candidate.summary = optionalText(map, "summary");
  candidate.latestPostPreview = optionalText(map, "latest_post_preview");
  return candidate;
}

}  // namespace tamrix
