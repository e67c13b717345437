/*
 * Builds a modal card around a wrapped, selectable label and two buttons, and returns the overlay
 * already opened. Both button callbacks reach the overlay through one guarded pointer, since they
 * are stored in the buttons and may outlast it.
 */
#include "features/conversation/widgets/media/file_name_dialog.h"

#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "services/notifications/app_notification_service.h"
#include "widgets/glass/glass_gradient_button.h"
#include "widgets/glass/glass_outline_button.h"
#include "widgets/glass/surfaces/glass_dialog.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>

namespace tamrix {

GlassOverlay* FileNameDialog::open(QWidget* window, const QString& fileName) {
  const GlassStyle& style = glassStyleOf(window);
  auto* overlay = new GlassOverlay(window, withAlpha(Qt::black, 0.54f));
  QPointer<GlassOverlay> guard(overlay);
  auto* close = new GlassOutlineButton(QStringLiteral("Закрыть"), [guard] {
    if (guard) guard->close(false);
  });
  // The name is captured by value, so the clipboard gets the plain name and not the label's
  // markup. Closing passes true here and false from the other button.
  auto* copy = new GlassGradientButton(GlassIcon::check, QStringLiteral("Копировать"), [guard, fileName] {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(fileName);
    if (guard) guard->close(true);
    AppNotificationService::success(QStringLiteral("Имя файла скопировано"));
  });
  // The plain text is replaced below by escaped markup, so a name such as a<b>.txt is shown
  // literally.
  auto* name = new QLabel(fileName);
  name->setObjectName(QStringLiteral("file_name_dialog_name"));
  name->setWordWrap(true);
  name->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  QPalette palette = name->palette();
  palette.setColor(QPalette::WindowText, style.scheme.onSurface);
  name->setPalette(palette);
  // Line height 1.35 for a name that wraps.
  name->setText(QStringLiteral("<div style=\"line-height:135%\">%1</div>").arg(fileName.toHtmlEscaped()));
  // Set explicitly, so that showing the markup does not depend on Qt's detection of rich text.
  name->setTextFormat(Qt::RichText);
  auto* dialog =
      new GlassDialog(GlassIcon::info, std::nullopt, QStringLiteral("Полное имя файла"), name, {close, copy});
  dialog->setObjectName(QStringLiteral("file_name_dialog"));
  overlay->setCard(dialog, [](const QSize& w, QWidget* card) { return GlassDialog::placement(w, card); });
  overlay->setCardShadows(24, GlassDialog::frameShadows(style));
  overlay->open();
  return overlay;
}

}  // namespace tamrix
