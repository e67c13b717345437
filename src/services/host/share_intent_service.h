#pragma once

#include "models/share_intent_payload.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <optional>

namespace tamrix {

namespace platform {
class HostChannel;
class Preferences;
}  // namespace platform

// Content shared into the program, held until the user picks a chat, sent there once and cleared.
// The program is in share mode while a payload is pending. Nothing is shared in on this desktop
// yet, but what a failed send did not deliver stays pending.
class ShareIntentService : public QObject {
  Q_OBJECT
public:
  static constexpr const char* kChannel = "share_intent";
  static constexpr const char* kPendingPref = "tamrix_pending_share_payload";

  // How a share reaches a chat (the chat service of the view that started the send).
  class Sender {
  public:
    virtual ~Sender() = default;
    virtual QCoro::Task<void> sendFile(int64_t chatId, QString text, QString path, QString name, QString mimeType) = 0;
    virtual QCoro::Task<void> sendText(int64_t chatId, QString text) = 0;
  };
  // The toasts of the view that started the send.
  class Toasts {
  public:
    virtual ~Toasts() = default;
    virtual void loading(const QString& text) = 0;
    virtual void dismissLoading() = 0;
    virtual void success(const QString& text) = 0;
    virtual void error(const QString& text) = 0;
  };

  ShareIntentService(platform::HostChannel& host, platform::Preferences& preferences, QObject* parent = nullptr);

  const std::optional<SharePayload>& pending() const { return _pending; }
  bool isShareMode() const { return _pending.has_value(); }
  // What the share intake does when content arrives.
  void setPending(SharePayload payload);

  // Sends the pending payload to `chatId`: its files one after the other (the first carries the
  // trimmed text), else its text, then clears it. A failure keeps pending only what was not sent;
  // a call while a send is on its way does nothing. `mounted` tells whether the starting view is
  // still shown (only its toasts depend on it).
  QCoro::Task<void> sendPendingToChat(Sender& sender, Toasts& toasts, int64_t chatId, std::function<bool()> mounted);
  QCoro::Task<void> clearPendingShare();

Q_SIGNALS:
  void changed();

private:
  platform::HostChannel& _host;
  platform::Preferences& _preferences;
  std::optional<SharePayload> _pending;
  bool _sending = false;
};

}  // namespace tamrix
