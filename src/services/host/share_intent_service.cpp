#include "services/host/share_intent_service.h"

#include "platform/host_channel.h"
#include "platform/preferences.h"

#include <QFileInfo>
#include <QPointer>

namespace tamrix {

ShareIntentService::ShareIntentService(platform::HostChannel& host, platform::Preferences& preferences, QObject* parent)
    : QObject(parent), _host(host), _preferences(preferences) {}

void ShareIntentService::setPending(SharePayload payload) {
  _pending = std::move(payload);
  Q_EMIT changed();
}

QCoro::Task<void> ShareIntentService::sendPendingToChat(Sender& sender, Toasts& toasts, int64_t chatId,
                                                        std::function<bool()> mounted) {
  // One send at a time: a second tap while the first is on its way would send everything twice.
  if (!_pending || _sending) co_return;
  _sending = true;
  // A copy: the payload stays pending until the send is done.
  const SharePayload payload = *_pending;
  QPointer<ShareIntentService> self(this);
  const int n = static_cast<int>(payload.files.size());
  // What already went out (or can never go: a file that is gone), dropped from the payload when a
  // later step fails, so that trying again sends only the rest.
  int handled = 0;
  bool textSent = false;
  std::optional<QString> failure;
  toasts.loading(n < 2 ? QStringLiteral("Отправка...") : QStringLiteral("Отправка 1/%1...").arg(n));
  try {
    if (payload.hasFiles()) {
      for (int i = 0; i < n; ++i) {
        const ShareFile& file = payload.files[i];
        if (!QFileInfo::exists(file.path)) {
          handled = i + 1;
          continue;
        }
        if (n > 1) {
          toasts.dismissLoading();
          toasts.loading(QStringLiteral("Отправка %1/%2...").arg(i + 1).arg(n));
        }
        const bool carriesText = i == 0 && payload.hasText();
        const QString text = carriesText ? payload.text->trimmed() : file.name;
        auto send = sender.sendFile(chatId, text, file.path, file.name, file.mimeType);
        co_await send;
        handled = i + 1;
        textSent = textSent || carriesText;
      }
    } else if (payload.hasText()) {
      auto send = sender.sendText(chatId, payload.text->trimmed());
      co_await send;
      textSent = true;
    }
  } catch (const std::exception& e) {
    failure = QString::fromUtf8(e.what());
  } catch (...) {
    failure = QStringLiteral("unknown error");
  }
  toasts.dismissLoading();
  if (!self) co_return;
  self->_sending = false;
  // A payload shared anew while this one was on its way is not this send's to change.
  const bool unchanged = self->_pending == payload;
  if (failure) {
    if (unchanged && (handled > 0 || textSent)) {
      SharePayload rest;
      if (!textSent) rest.text = payload.text;
      rest.files.assign(payload.files.begin() + handled, payload.files.end());
      self->_pending = std::move(rest);
      Q_EMIT self->changed();
    }
    if (!mounted || mounted()) toasts.error(QStringLiteral("Ошибка отправки: ") + *failure);
    co_return;
  }
  // Sent: never pending again, whether or not the view that started it is still shown.
  if (unchanged) {
    auto clear = self->clearPendingShare();
    co_await clear;
  }
  if (mounted && !mounted()) co_return;
  toasts.success(QStringLiteral("Отправлено"));
}

QCoro::Task<void> ShareIntentService::clearPendingShare() {
  _pending.reset();
  _preferences.remove(QLatin1String(kPendingPref));
  QPointer<ShareIntentService> self(this);
  try {
    auto call = _host.invoke(QLatin1String(kChannel), QStringLiteral("clearSharePayload"));
    co_await call;
  } catch (const std::exception&) {
    // The host keeps nothing that matters once the program forgot the share.
  }
  if (self) Q_EMIT self->changed();
}

}  // namespace tamrix
