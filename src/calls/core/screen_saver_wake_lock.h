#pragma once

#include <QCoroTask>
#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <optional>

namespace tamrix {

// Keeps the display awake during a video call through the desktop's screen saver service
// (`org.freedesktop.ScreenSaver` `Inhibit` / `UnInhibit` on the session bus). Switching it on
// twice holds one inhibition; a failed call raises with the bus's error.
class ScreenSaverWakeLock : public QObject {
  Q_OBJECT
public:
  static inline const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
  static inline const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");

  explicit ScreenSaverWakeLock(QDBusConnection bus, QString appName = QStringLiteral("Tamrix"),
                               QObject* parent = nullptr);
  ~ScreenSaverWakeLock() override;

  QCoro::Task<void> set(bool on);
  bool held() const { return _cookie.has_value(); }

private:
  QDBusConnection _bus;
  QString _appName;
  std::optional<uint> _cookie;
};

}  // namespace tamrix
