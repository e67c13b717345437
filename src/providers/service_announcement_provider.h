#pragma once

#include "core/json.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace tamrix {

namespace platform {
class Preferences;
}

// A notice the service pushes to every client (for example that calls need a newer program).
struct ServiceAnnouncement {
  QString title;
  QString body;
  QString downloadUrl;
  bool operator==(const ServiceAnnouncement&) const = default;
};

// The one current service announcement and whether the user closed it. The announcement lives in
// memory only; the closed flag is kept in `service_announcement_dismissed_v1`.
class ServiceAnnouncementProvider : public QObject {
  Q_OBJECT
public:
  static constexpr const char* kDismissedKey = "service_announcement_dismissed_v1";
  static constexpr const char* kDefaultSiteUrl = "https://tamrix.app";

  explicit ServiceAnnouncementProvider(platform::Preferences& preferences, QObject* parent = nullptr);

  const std::optional<ServiceAnnouncement>& current() const { return _current; }
  bool dismissed() const { return _dismissed; }
  // An announcement is held and not closed.
  bool isVisible() const { return _current.has_value() && !_dismissed; }

  // The data map of a `service_announcement` event; every value as text, defaults for missing keys.
  void showAnnouncement(const Json& data);
  void dismiss();

  // Opens `url` in the browser when it is an http or https link; any other link is only logged.
  // Returns whether it was handed to the opener.
  static bool openSiteLink(const QString& url, const std::function<bool(const QUrl&)>& opener);

Q_SIGNALS:
  void changed();

private:
  platform::Preferences& _preferences;
  std::optional<ServiceAnnouncement> _current;
  bool _dismissed = false;
};

}  // namespace tamrix
