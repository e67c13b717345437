#pragma once

#include "core/json.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace tamrix {

// What creating an external channel chat from a Telegram channel gave.
struct TelegramPublicImportResult {
  int64_t chatId = 0;
  QString title;
  int importedCount = 0;
  int updatedCount = 0;
  std::optional<QString> syncStatus;
  std::optional<Json> chat;
  bool syncStarted = false;
};

}  // namespace tamrix
