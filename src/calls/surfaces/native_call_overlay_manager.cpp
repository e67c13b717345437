/*
 * Asks the host over one channel to show or hide the call overlay and keeps `_isShowing` in step
 * with the host's confirmed answers. The flag flips only after a Bool true reply, and the flip is
 * logged before changed() goes out. Showing first awaits a fresh permission query, while hiding
 * needs none. The coroutines hold a QPointer to the manager and test it after a suspension,
 * because the manager can be destroyed while the host is still working.
 */
#include "calls/surfaces/native_call_overlay_manager.h"

#include "core/errors/app_exception.h"
#include "platform/host_channel.h"

#include <QPointer>

namespace tamrix {

namespace {

// Reads the exception being handled, so it may be called only from inside a catch block.
QString errorText() { return exceptionMessage(std::current_exception(), QStringLiteral("unknown")); }

}  // namespace

NativeCallOverlayManager::NativeCallOverlayManager(platform::HostChannel* host,
                                                   std::function<QCoro::Task<bool>()> permission,
                                                   std::function<void(const QString&)> log, QObject* parent)
    : QObject(parent), _host(host), _permission(std::move(permission)), _logLine(std::move(log)) {
  // The first answer is ready before anyone asks for the overlay.
  _checkPermission();
}

NativeCallOverlayManager::~NativeCallOverlayManager() = default;

QCoro::Task<void> NativeCallOverlayManager::_checkPermission() {
  QPointer<NativeCallOverlayManager> self(this);
  bool granted = false;
  try {
    if (_permission) {
      auto asking = _permission();
      granted = co_await asking;
    }
  } catch (...) {
    if (self) _log(QStringLiteral("⚠️ Ошибка проверки разрешения overlay: ") + errorText());
    granted = false;
  }
  // A missing callback or a raised error counts as not granted. The result overwrites the earlier
  // answer, so a permission withdrawn since the last check is noticed by the next show().
  if (self) _hasPermission = granted;
}

QCoro::Task<bool> NativeCallOverlayManager::show() {
  if (_isShowing) co_return true;
  QPointer<NativeCallOverlayManager> self(this);
  auto checking = _checkPermission();
  co_await checking;
  if (!self) co_return false;
  if (!_hasPermission) {
    _log(QStringLiteral("⚠️ Нет разрешения SYSTEM_ALERT_WINDOW для native overlay"));
    co_return false;
  }
  if (!_host) co_return false;
  try {
    auto invoking = _host->invoke(QLatin1String(kChannel), QStringLiteral("showOverlay"));
    const QVariant answer = co_await invoking;
    if (!self) co_return false;
    // The type is tested because toBool() alone would also turn an integer 1 or the string "true"
    // into true; such replies leave the state unchanged.
    const bool shown = answer.typeId() == QMetaType::Bool && answer.toBool();
    if (shown) {
      _isShowing = true;
      _log(QStringLiteral("✅ Native call overlay показан"));
      Q_EMIT changed();
    }
    co_return shown;
  } catch (...) {
    if (self) _log(QStringLiteral("❌ Ошибка показа native overlay: ") + errorText());
  }
  co_return false;
}

QCoro::Task<bool> NativeCallOverlayManager::hide() {
  if (!_isShowing) co_return true;
  if (!_host) co_return false;
  QPointer<NativeCallOverlayManager> self(this);
  try {
    auto invoking = _host->invoke(QLatin1String(kChannel), QStringLiteral("hideOverlay"));
    const QVariant answer = co_await invoking;
    if (!self) co_return false;
    const bool hidden = answer.typeId() == QMetaType::Bool && answer.toBool();
    if (hidden) {
      _isShowing = false;
      _log(QStringLiteral("✅ Native call overlay скрыт"));
      Q_EMIT changed();
    }
    co_return hidden;
  } catch (...) {
    if (self) _log(QStringLiteral("❌ Ошибка скрытия native overlay: ") + errorText());
  }
  co_return false;
}

void NativeCallOverlayManager::_log(const QString& line) const {
  if (_logLine) _logLine(line);
}

}  // namespace tamrix
