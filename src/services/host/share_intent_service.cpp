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
  if (!_pending) co_return;
  // A copy: the payload stays pending until the send is done.
  const SharePayload payload = *_pending;
  QPointer<ShareIntentService> self(this);
  const int n = static_cast<int>(payload.files.size());
  toasts.loading(n < 2 ? QStringLiteral("Отправка...") : QStringLiteral("Отправка 1/%1...").arg(n));
  try {
    if (payload.hasFiles()) {
      for (int i = 0; i < n; ++i) {
        const ShareFile& file = payload.files[i];
        if (!QFileInfo::exists(file.path)) continue;
        if (n > 1) {
          toasts.dismissLoading();
          toasts.loading(QStringLiteral("Отправка %1/%2...").arg(i + 1).arg(n));
        }
        const QString text = i == 0 && payload.hasText() ? payload.text->trimmed() : file.name;
        auto send = sender.sendFile(chatId, text, file.path, file.name, file.mimeType);
        co_await send;
      }
    } else if (payload.hasText()) {
      auto send = sender.sendText(chatId, payload.text->trimmed());
      co_await send;
    }
    toasts.dismissLoading();
    if (mounted && !mounted()) co_return;
    toasts.success(QStringLiteral("Отправлено"));
    if (self) {
      auto clear = self->clearPendingShare();
      co_await clear;
    }
  } catch (const std::exception& e) {
    toasts.dismissLoading();
    if (!mounted || mounted()) toasts.error(QStringLiteral("Ошибка отправки: ") + QString::fromUtf8(e.what()));
  }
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
