/*
 * Builds a channel candidate from a server map, one text lookup per field, without rejecting
 * fields of an unexpected type.
 */
#include "models/telegram_channel_candidate.h"

namespace tamrix {
namespace {

std::optional<QString> channelCandidateOptionalText(const Json& map, const char* key) {
  // A map that is no object yields a candidate with its fields empty or unset.
  if (!map.is_object()) return std::nullopt;
  const auto it = map.find(key);
  if (it == map.end() || it->is_null()) return std::nullopt;
  if (it->is_string()) return QString::fromStdString(it->get<std::string>());
  // Other kinds are kept as their JSON text, so a numeric source_ref of 42 becomes "42".
  return QString::fromUtf8(dumpJson(*it));
}

}  // namespace

TelegramChannelCandidate TelegramChannelCandidate::fromMap(const Json& map) {
  TelegramChannelCandidate candidate;
  candidate.sourceRef = channelCandidateOptionalText(map, "source_ref").value_or(QString());
  candidate.title = channelCandidateOptionalText(map, "title").value_or(QString());
  candidate.username = channelCandidateOptionalText(map, "username").value_or(QString());
  candidate.description = channelCandidateOptionalText(map, "description");
  candidate.avatarUrl = channelCandidateOptionalText(map, "avatar_url");
  candidate.summary = channelCandidateOptionalText(map, "summary");
  candidate.latestPostPreview = channelCandidateOptionalText(map, "latest_post_preview");
  return candidate;
}

}  // namespace tamrix
