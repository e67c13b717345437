/*
 * Sets the application's window icon on construction and on each provider change, and leaves the
 * launcher's entry to a queued call on the same object. Both steps read the provider's current
 * variant afresh, and a flag keeps at most one launcher pass waiting. The provider is held weakly,
 * so either step does nothing once it is gone.
 */
#include "widgets/theme/app_icon_follower.h"

#include "logging/logger.h"
#include "platform/linux/linux_launcher_entry_icon.h"
#include "widgets/tamrix_logo.h"

#include <QGuiApplication>
#include <QPixmap>

namespace tamrix {

AppIconFollower::AppIconFollower(AppIconProvider& icons, Options options, QObject* parent)
    : QObject(parent), _icons(&icons), _options(options) {
  connect(&icons, &AppIconProvider::changed, this, &AppIconFollower::_apply);
  _apply();
}

QIcon AppIconFollower::iconOf(AppIconType variant) {
  if (variant == AppIconType::defaultIcon) {
    const QIcon installed = QIcon::fromTheme(QStringLiteral("tamrix"));
    if (!installed.isNull()) return installed;
  }
  // The default variant gets here too when the icon theme has no such icon. Each size is drawn on
  // its own, not scaled from one picture.
  QIcon icon;
  for (const int size : {16, 22, 24, 32, 48, 64, 128, 256})
    icon.addPixmap(QPixmap::fromImage(TamrixLogo::variantImage(variant, size)));
  return icon;
}

QString AppIconFollower::launcherPictureName(AppIconType variant) {
  switch (variant) {
    case AppIconType::defaultIcon:
      return {};
    case AppIconType::lavenderIcon:
      return QStringLiteral("tamrix-lavender");
    case AppIconType::mintIcon:
      return QStringLiteral("tamrix-mint");
    case AppIconType::blueIcon:
      return QStringLiteral("tamrix-blue");
  }
  return {};
}

void AppIconFollower::_apply() {
  if (!_icons) return;
  QGuiApplication::setWindowIcon(iconOf(_icons->current()));
  if (!_options.launcherEntry || _launcherQueued) return;
  // Changes made before the queued call runs share it: two in one turn set the window icon twice
  // but write the entry once, with the later variant.
  _launcherQueued = true;
  QMetaObject::invokeMethod(this, &AppIconFollower::_applyLauncherEntry, Qt::QueuedConnection);
}

void AppIconFollower::_applyLauncherEntry() {
  // Cleared before the work, so a change arriving during it queues another pass.
  _launcherQueued = false;
  if (!_icons) return;
  const AppIconType variant = _icons->current();
  const QString name = launcherPictureName(variant);
  using Entry = platform::LinuxLauncherEntryIcon;
  const Entry::Result result = Entry::apply(name, name.isEmpty() ? QImage() : TamrixLogo::variantImage(variant, 256));
  if (result == Entry::Result::failed) {
    AppLogger::instance().w(QStringLiteral("⚠️ LAUNCHER: the launcher's entry could not follow the icon: ") +
                            Entry::userEntry());
  } else if (result == Entry::Result::notOurs && !name.isEmpty()) {
    AppLogger::instance().d(QStringLiteral("ℹ️ LAUNCHER: an entry of our name that is not ours stands at ") +
                            Entry::userEntry() + QStringLiteral("; the launcher keeps its picture"));
  }
  Q_EMIT launcherEntryApplied();
}

}  // namespace tamrix
