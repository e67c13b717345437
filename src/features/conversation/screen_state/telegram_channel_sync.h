#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

namespace tamrix {

class ChatConversationScreenState;
class Clock;
class ClockTimer;

// The small banner over the list of a Telegram channel copy.
struct TelegramSyncBannerVM {
  bool visible = false;
  // The sync icon in the primary colour; otherwise the error icon in the error colour.
  bool running = false;
  QString line;
  // The smaller second line: the last error, else the last sync time.
  std::optional<QString> detail;
  bool operator==(const TelegramSyncBannerVM&) const = default;
};

// Keeps the open copy of a Telegram channel fresh while the program is in the foreground: every
// 5 s it re-reads the chat meta, follows the server's sync status, reloads the newest messages
// when a server-side sync finished, and asks for an import of new posts when the last sync is
// older than 25 s and none is running. The manual refresh runs the same import with toasts. The
// import itself runs on the server.
class TelegramChannelSync : public QObject {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds kTickInterval{5000};
  static constexpr std::chrono::milliseconds kRecentSync{25000};
  static constexpr std::chrono::milliseconds kAutoImportInterval{25000};
  static constexpr int kImportLimit = 20;

  TelegramChannelSync(ChatConversationScreenState& state, Clock& clock, QObject* parent = nullptr);
  ~TelegramChannelSync() override;

  // A "channel" or "external_channel" whose source is "telegram" (both trimmed, any case).
  static bool isTelegramChannel(const std::optional<QString>& chatType, const std::optional<QString>& sourceType);
  bool isTelegramChannelRuntime() const;
  static std::optional<QDateTime> parseDateTimeSafe(const std::optional<QString>& text);
  static TelegramSyncBannerVM bannerFor(const std::optional<QString>& sourceType,
                                        const std::optional<QString>& syncStatus,
                                        const std::optional<QString>& lastError,
                                        const std::optional<QString>& lastSyncedAt);
  TelegramSyncBannerVM banner() const;
  // The toast of a manual import that found changes; none when it found none.
  static std::optional<QString> changesToast(int imported, int updated);
  static QString noChangesToast(int unchanged);

  void ensureLoop();
  void stopLoop();
  bool loopRunning() const { return _timer != nullptr; }
  QCoro::Task<void> handleTick();
  QCoro::Task<void> runImport(bool manual);

  bool tickInFlight() const { return _tickInFlight; }
  bool importInFlight() const { return _importInFlight; }
  bool initialSyncHandled() const { return _initialSyncHandled; }

private:
  static QCoro::Task<void> _tick(QPointer<TelegramChannelSync> self);
  static QCoro::Task<void> _import(QPointer<TelegramChannelSync> self, bool manual);
  bool _alive() const;

  ChatConversationScreenState& _state;
  Clock& _clock;
  ClockTimer* _timer = nullptr;
  bool _tickInFlight = false;
  bool _importInFlight = false;
  bool _initialSyncHandled = false;
  std::optional<int64_t> _lastAutoImportAt;
  std::optional<QString> _syncStatusKey;
};

}  // namespace tamrix
