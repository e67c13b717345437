#pragma once

#include "providers/app_icon_provider.h"

#include <QIcon>
#include <QObject>
#include <QPointer>

namespace tamrix {

// The window's and the launcher's icon follow the icon variant the person chose: the
// application's window icon (its windows and their taskbar entries) now and on every change and,
// for the instance the launcher starts (the default profile), the launcher's desktop entry
// (platform::LinuxLauncherEntryIcon), written a turn later so that the start does not wait for it.
class AppIconFollower : public QObject {
  Q_OBJECT
public:
  struct Options {
    bool launcherEntry = false;
  };

  AppIconFollower(AppIconProvider& icons, Options options, QObject* parent = nullptr);

  // The window icon of a variant: the installed "tamrix" icon of the theme for the default one
  // when there is one, else the variant's artwork at the usual icon sizes.
  static QIcon iconOf(AppIconType variant);
  // The launcher picture's file name of a variant ("tamrix-mint"); empty for the default one,
  // whose picture is the installed entry's own.
  static QString launcherPictureName(AppIconType variant);

Q_SIGNALS:
  // The launcher's entry was brought in line with the variant (or left, where it is not ours).
  void launcherEntryApplied();

private:
  void _apply();
  void _applyLauncherEntry();

  QPointer<AppIconProvider> _icons;
  Options _options;
  bool _launcherQueued = false;
};

}  // namespace tamrix
