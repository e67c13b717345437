#pragma once

#include "platform/desktop/platform_brightness.h"

#include <QDBusVariant>

#include <optional>

namespace tamrix::platform {

// Follows the desktop's colour scheme through the settings portal (`org.freedesktop.appearance`
// `color-scheme`: 1 prefers dark, 2 prefers light). Until the portal answers, or when it is
// missing or has no preference, the application palette decides: a dark window colour is dark.
class DesktopColorScheme : public PlatformBrightness {
  Q_OBJECT
public:
  explicit DesktopColorScheme(QObject* parent = nullptr);
  ~DesktopColorScheme() override;

  Brightness brightness() const override;

  // The portal's value as a preference: nullopt for "no preference" and unknown values.
  static std::optional<Brightness> fromPortalValue(uint32_t value);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private Q_SLOTS:
  void _onSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);

private:
  void _queryPortal();
  void _setPortalPreference(std::optional<Brightness> preference);
  Brightness _paletteBrightness() const;

  std::optional<Brightness> _portal;
  Brightness _last;
};

}  // namespace tamrix::platform
