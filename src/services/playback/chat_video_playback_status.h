#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace tamrix {

enum class ChatVideoPlaybackStage { checkingCache, downloading, decrypting, ready, error };

// One step of turning a chat video into a playable file, with its Russian label and, while
// downloading a file of known size, the share received (0..1).
struct ChatVideoPlaybackStatus {
  ChatVideoPlaybackStage stage = ChatVideoPlaybackStage::checkingCache;
  QString text;
  std::optional<double> progress;
  bool operator==(const ChatVideoPlaybackStatus&) const = default;

  static ChatVideoPlaybackStatus checkingCache() {
    return {ChatVideoPlaybackStage::checkingCache, QStringLiteral("Проверка кэша"), {}};
  }
  static ChatVideoPlaybackStatus decrypting() {
    return {ChatVideoPlaybackStage::decrypting, QStringLiteral("Расшифровка видео"), {}};
  }
  static ChatVideoPlaybackStatus ready() { return {ChatVideoPlaybackStage::ready, QStringLiteral("Готово"), 1.0}; }
  static ChatVideoPlaybackStatus error() {
    return {ChatVideoPlaybackStage::error, QStringLiteral("Не удалось загрузить видео"), {}};
  }
  // "Скачивание видео" without a known total, else "Скачивание <whole percent>%".
  static ChatVideoPlaybackStatus downloading(int64_t received = 0, std::optional<int64_t> total = std::nullopt);
};

}  // namespace tamrix
