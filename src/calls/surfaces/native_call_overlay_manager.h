#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>

namespace tamrix {

namespace platform {
class HostChannel;
}

// The host's native call overlay on "com.tamrix.app/native_overlay" (`showOverlay`,
// `hideOverlay`, each answering whether the overlay is now in that state). Showing needs the
// platform's overlay permission, checked before each show; host errors never leave it, they are
// false results and lines of the call's log.
class NativeCallOverlayManager : public QObject {
  Q_OBJECT
public:
  static constexpr const char* kChannel = "native_overlay";

  // `permission`: whether the platform grants the overlay window; it may raise.
  NativeCallOverlayManager(platform::HostChannel* host, std::function<QCoro::Task<bool>()> permission,
                           std::function<void(const QString&)> log, QObject* parent = nullptr);
  ~NativeCallOverlayManager() override;

  QCoro::Task<bool> show();
  QCoro::Task<bool> hide();
  bool isShowing() const { return _isShowing; }
  bool hasPermission() const { return _hasPermission; }

Q_SIGNALS:
  void changed();

private:
  QCoro::Task<void> _checkPermission();
  void _log(const QString& line) const;

  platform::HostChannel* _host;
  std::function<QCoro::Task<bool>()> _permission;
  std::function<void(const QString&)> _logLine;
  bool _isShowing = false;
  bool _hasPermission = false;
};

}  // namespace tamrix
