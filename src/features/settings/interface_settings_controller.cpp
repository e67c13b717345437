/*
 * Turns slider values and theme configurations into Russian labels and carries the user's changes
 * to the theme and interface providers. The controller keeps no settings of its own: a setter
 * writes to a provider, the provider's changed signal is passed on as the controller's, and the
 * getters then read the providers afresh. The background pick is the longest path, because the
 * image is checked, decoded, shrunk and written as a new file before the theme provider hears of
 * it. Outcomes of such actions are told in toasts.
 */
#include "features/settings/interface_settings_controller.h"

#include "core/clock.h"
#include "features/settings/chat_background_picker.h"
#include "providers/app_icon_provider.h"
#include "providers/interface_settings_provider.h"
#include "providers/theme_provider.h"
#include "services/notifications/app_notification_service.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <cmath>

namespace tamrix {

// The providers and the clock are held by reference, so they must outlive the controller.
InterfaceSettingsController::InterfaceSettingsController(ThemeProvider& theme, InterfaceSettingsProvider& interface,
                                                         Clock& clock, QObject* parent)
    : QObject(parent), _theme(theme), _interface(interface), _clock(clock) {
  // Signal to signal: a change made elsewhere in either provider also reaches the listeners here,
  // without telling which setting changed.
  connect(&_theme, &ThemeProvider::changed, this, &InterfaceSettingsController::changed);
  connect(&_interface, &InterfaceSettingsProvider::changed, this, &InterfaceSettingsController::changed);
}

// Each bound is an exclusive upper limit and they are tested in rising order, so a value on a
// bound takes the next level: 0.95 is already "Стандартный", and 1.13 is "Большой".
QString InterfaceSettingsController::uiScaleLevel(double value) {
  if (value < 0.85) return QStringLiteral("Очень маленький");
  if (value < 0.95) return QStringLiteral("Маленький");
  if (value < 1.05) return QStringLiteral("Стандартный");
  if (value < 1.25) return QStringLiteral("Большой");
  return QStringLiteral("Очень большой");
}

QString InterfaceSettingsController::cornerShapeName(double value) {
  if (value < 0.2) return QStringLiteral("Квадратные");
  if (value < 0.4) return QStringLiteral("Слегка скругленные");
  if (value < 0.6) return QStringLiteral("Средние");
  if (value < 0.8) return QStringLiteral("Скругленные");
  return QStringLiteral("Очень круглые");
}

// The bounds differ from those of uiScaleLevel: 1.2 is "Очень крупные" here but still "Большой"
// there.
QString InterfaceSettingsController::iconScaleLevel(double value) {
  if (value < 0.95) return QStringLiteral("Компактные");
  if (value < 1.05) return QStringLiteral("Стандарт");
  if (value < 1.2) return QStringLiteral("Крупные");
  return QStringLiteral("Очень крупные");
}

QString InterfaceSettingsController::bubbleStyleLabel(MessageBubbleStyle style) {
  switch (style) {
    case MessageBubbleStyle::classic:
      return QStringLiteral("Классический");
    case MessageBubbleStyle::modern:
      return QStringLiteral("Современный");
    case MessageBubbleStyle::bubble:
      return QStringLiteral("Пузырьки");
    case MessageBubbleStyle::minimal:
      return QStringLiteral("Минимализм");
  }
  // Reached only by a value outside the four styles. With no default case, a compiler can warn
  // when a new style is not handled above.
  return {};
}

// Rounds instead of cutting off: 1.13 * 100 can land just below 113 in binary floating point, and
// a bare cast would then show "112%".
QString InterfaceSettingsController::percentText(double value) {
  return QString::number(static_cast<long long>(std::llround(value * 100))) + QLatin1Char('%');
}

bool InterfaceSettingsController::isUntouched(const CustomThemeConfig& config) {
  // The tolerance absorbs small slider deviations: a scale of 1.04 still counts as standard, 1.1
  // does not. A background that is set counts as a change even when its path is empty.
  return !config.isCustomColor && !config.chatBackgroundImage.has_value() &&
         config.messageBubbleStyle == MessageBubbleStyle::classic && std::abs(config.uiScale - 1.0) < 0.05 &&
         std::abs(config.cornerRadius - 0.5) < 0.05;
}

SavedThemeRowTexts InterfaceSettingsController::savedThemeRow(const CustomThemeConfig& config) {
  SavedThemeRowTexts row;
  row.name = config.themeName;
  // Unlike in isUntouched, an empty path counts as no background here.
  const bool withBackground = config.chatBackgroundImage.has_value() && !config.chatBackgroundImage->isEmpty();
  row.styleLine = bubbleStyleLabel(config.messageBubbleStyle) + QStringLiteral(" · ") +
                  (withBackground ? QStringLiteral("С фоном") : QStringLiteral("Без фона"));
  row.scaleText = percentText(config.uiScale);
  // The limit lies inside the "Слегка скругленные" range, so two rows with that name can differ in
  // icon: 0.25 gives a square, 0.35 a circle.
  row.roundIcon = config.cornerRadius >= 0.3;
  row.cornerName = cornerShapeName(config.cornerRadius);
  return row;
}

bool InterfaceSettingsController::showsSaveCard() const { return !isUntouched(_theme.config()); }

// Compared exactly, without the tolerance of isUntouched, so even a slight deviation can be reset.
bool InterfaceSettingsController::canResetIconScale() const { return _theme.config().iconScale != 1.0; }

bool InterfaceSettingsController::expressiveAnimations() const { return _interface.useFluidUI(); }

QString InterfaceSettingsController::expressiveSubtitle() const {
  return expressiveAnimations() ? QStringLiteral("Плавные переходы и эффекты в чатах и звонках")
                                : QStringLiteral("Классические анимации (быстрее и экономичнее)");
}

void InterfaceSettingsController::chooseBubbleStyle(MessageBubbleStyle style) { _theme.setMessageBubbleStyle(style); }

void InterfaceSettingsController::setExpressiveAnimations(bool value) { _interface.setUseFluidUI(value); }

void InterfaceSettingsController::setUiScale(double value) { _theme.setUiScale(value); }

void InterfaceSettingsController::setCornerRadius(double value) { _theme.setCornerRadius(value); }

void InterfaceSettingsController::setIconScale(double value) { _theme.setIconScale(value); }

void InterfaceSettingsController::resetIconScale() {
  if (canResetIconScale()) _theme.setIconScale(1.0);
}

void InterfaceSettingsController::clearBackground() { _theme.clearChatBackground(); }

void InterfaceSettingsController::chooseAppIcon(AppIconProvider& icons, AppIconType type) {
  if (icons.current() == type) return;
  if (icons.setIcon(type)) {
    AppNotificationService::success(QStringLiteral("Иконка приложения изменена"));
  } else {
    AppNotificationService::error(QStringLiteral("Не удалось сменить иконку приложения"));
  }
}

void InterfaceSettingsController::applySavedTheme(const CustomThemeConfig& config) { _theme.loadSavedTheme(config); }

void InterfaceSettingsController::pickChatBackground(ChatBackgroundPicker& picker) {
  const std::optional<QString> picked = picker.pickImage();
  if (!picked) return;
  const QFileInfo source(*picked);
  // Must come before the size test: a missing file reports size 0 and would pass it. A folder is
  // turned away here too.
  if (!source.isFile()) {
    AppNotificationService::error(QStringLiteral("❌ Ошибка: ") + QStringLiteral("файл не найден"));
    return;
  }
  // Tested on the encoded file before decoding, so an oversized one is never read. Exactly
  // 10,485,760 bytes still pass.
  if (source.size() > kMaxBackgroundBytes) {
    AppNotificationService::error(QStringLiteral("❌ Файл слишком большой (>10 МБ)"));
    return;
  }
  QImageReader reader(*picked);
  // Has to be set before read(). It applies the orientation stored with a photo to the pixels,
  // which are all that is written later; otherwise the background could lie on its side.
  reader.setAutoTransform(true);
  QImage image = reader.read();
  if (image.isNull()) {
    AppNotificationService::error(QStringLiteral("❌ Ошибка: ") + reader.errorString());
    return;
  }
  // Fits the image into the square and keeps its proportions: 4000 × 3000 becomes 1920 × 1440.
  // Smaller images are not enlarged.
  if (image.width() > kMaxBackgroundSide || image.height() > kMaxBackgroundSide)
    image = image.scaled(kMaxBackgroundSide, kMaxBackgroundSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  const QString folder = _theme.backgroundDir();
  // An empty folder is ruled out first, since the path built below would then start at the file
  // system root. mkpath also succeeds when the folder exists already.
  if (folder.isEmpty() || !QDir().mkpath(folder)) {
    AppNotificationService::error(QStringLiteral("❌ Ошибка: ") + QStringLiteral("нет папки для фона"));
    return;
  }
  // The time in the name gives a new pick its own path, so the background in use is not
  // overwritten while the new one is being written.
  const QString destination =
      folder + QStringLiteral("/chat_background_") + QString::number(_clock.nowMs()) + QStringLiteral(".jpg");
  QImageWriter writer(destination, "jpg");
  writer.setQuality(85);
  // JPEG holds no transparency, so the image is brought to an opaque format first.
  if (!writer.write(image.convertToFormat(QImage::Format_RGB32))) {
    AppNotificationService::error(QStringLiteral("❌ Ошибка: ") + writer.errorString());
    return;
  }
  // The provider deletes the previous background of ours.
  if (!_theme.setChatBackground(destination)) {
    AppNotificationService::error(QStringLiteral("❌ Ошибка: ") + QStringLiteral("не удалось сохранить настройки"));
    return;
  }
  AppNotificationService::success(QStringLiteral("✅ Фон чата установлен"));
}

void InterfaceSettingsController::saveThemeAs(const std::optional<QString>& name) {
  // A name of spaces only counts as blank. The test for none comes first because the second one
  // dereferences the name.
  if (!name || name->trimmed().isEmpty()) return;
  if (!_theme.saveCurrentThemeAs(name->trimmed())) return;
  AppNotificationService::success(QStringLiteral("✅ Тема \"") + *name + QStringLiteral("\" сохранена"));
}

void InterfaceSettingsController::deleteTheme(const QString& name) {
  _theme.deleteSavedTheme(name);
  AppNotificationService::success(QStringLiteral("✅ Тема удалена"));
}

}  // namespace tamrix
