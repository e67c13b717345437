#pragma once

#include "core/json.h"

#include <QString>

#include <optional>

namespace tamrix {

// A public Telegram channel the server found for a query.
struct TelegramChannelCandidate {
  QString sourceRef;  // identifies the channel across lookups
  QString title;
  QString username;  // without "@"
  std::optional<QString> description;
  std::optional<QString> avatarUrl;
  std::optional<QString> summary;
  std::optional<QString> latestPostPreview;

  // One element of the server's `candidates`; absent texts are empty or none.
  static TelegramChannelCandidate fromMap(const Json& map);
  bool operator==(const TelegramChannelCandidate&) const = default;
};

}  // namespace tamrix
