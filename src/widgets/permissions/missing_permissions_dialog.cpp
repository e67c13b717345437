/*
 * Builds and opens a dialog that sends the user to the desktop's settings for permissions that
 * must be granted by hand. A single table drives it: rowsFor and content both walk kRows and keep
 * the entries named in the request. open wraps that content in a GlassDialog on a GlassOverlay and
 * returns at once, and show awaits the same overlay's result. The caller supplies the function
 * that opens a settings pane, and it is passed by value into the button callbacks because they run
 * after open has returned.
 */
#include "widgets/permissions/missing_permissions_dialog.h"

#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "logging/logger.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/glass_gradient_button.h"
#include "widgets/glass/glass_outline_button.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/surfaces/glass_dialog.h"
#include "widgets/glass/surfaces/glass_overlay.h"
#include "widgets/permissions/permission_symbol.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

namespace tamrix {

namespace {

// One permission. name is the key matched against the request and also the row's object name,
// while pane is the string handed to the PaneOpener. The two differ, as in "notification" and
// "Notifications", so they can't be swapped.
struct Row {
  const char* name;
  PermissionSymbol::Shape shape;
  const char* title;
  const char* subtitle;
  const char* pane;
};

// The order here is the order on screen and in rowsFor. The titles and subtitles are UTF-8 and are
// read with fromUtf8, whereas name and pane go through QLatin1String and must stay ASCII.
const Row kRows[] = {
    {"microphone", PermissionSymbol::Shape::microphone, "Микрофон", "Для голосовых звонков", "Microphone"},
    {"camera", PermissionSymbol::Shape::videoCamera, "Камера", "Для видеозвонков", "Camera"},
    {"notification", PermissionSymbol::Shape::bell, "Уведомления", "Для входящих звонков и сообщений", "Notifications"},
};

// The settings path, on a tint of the accent.
class PathBox : public QWidget {
public:
  explicit PathBox(const QString& text) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->addWidget(new GlassText(text, 14, 700, [](const GlassStyle& s) { return s.scheme.primary; }));
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const GlassStyle& s = glassStyleOf(this);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(s.scheme.primary, 0.12));
    p.drawRoundedRect(QRectF(rect()), 10, 10);
  }
};

}  // namespace

QStringList MissingPermissionsDialog::rowsFor(const QStringList& needsSettings) {
  QStringList out;
  // Walking the table and not the request gives a fixed order, drops unknown names and collapses
  // duplicates. A request of camera, storage, microphone, camera yields microphone, camera.
  for (const Row& row : kRows)
    if (needsSettings.contains(QLatin1String(row.name))) out << QLatin1String(row.name);
  return out;
}

QWidget* MissingPermissionsDialog::content(const QStringList& needsSettings, PaneOpener openPane) {
  auto* body = new QWidget;
  body->setObjectName(QStringLiteral("missing_permissions_content"));
  // The 48 taken off here is added back to the card's width in open: 420 - 48 = 372 for the
  // content, 420 + 48 = 468 for the card.
  body->setMinimumWidth(kContentWidth - 48);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  // This desktop's own settings, where such access is given.
  column->addWidget(new GlassText(kIntroText, 14, 400, [](const GlassStyle& s) { return s.scheme.onSurface; }));
  column->addWidget(new PathBox(kSettingsPath));
  for (const Row& row : kRows) {
    if (!needsSettings.contains(QLatin1String(row.name))) continue;
    auto* line = new QWidget;
    line->setObjectName(QLatin1String(row.name));
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(12);
    layout->addWidget(new PermissionSymbol(row.shape, 20, true));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(
        new GlassText(QString::fromUtf8(row.title), 15, 700, [](const GlassStyle& s) { return s.scheme.onSurface; }));
    texts->addWidget(new GlassText(QString::fromUtf8(row.subtitle), 12, 400,
                                   [](const GlassStyle& s) { return s.scheme.onSurfaceVariant; }));
    layout->addLayout(texts, 1);
    // The pane name and the opener are captured by value, so every button carries its own copies
    // after this function ends. With an empty opener the click does nothing.
    const QString pane = QLatin1String(row.pane);
    auto* button = new AppButton(
        QStringLiteral("Открыть"),
        [openPane, pane] {
          if (openPane) openPane(pane);
        },
        AppButtonType::secondary, AppButtonSize::small);
    // Gives each button a distinct name built from its key, for example open_camera.
    button->setObjectName(QStringLiteral("open_") + QLatin1String(row.name));
    layout->addWidget(button);
    column->addWidget(line);
  }
  return body;
}

GlassOverlay* MissingPermissionsDialog::open(QWidget* window, const QStringList& needsSettings, PaneOpener openPane) {
  if (!window) {
    AppLogger::instance().w(QStringLiteral("⚠️ macOS permissions dialog skipped: no Navigator in context"));
    return nullptr;
  }
  // Both tests come before anything is allocated, so a null return leaves nothing behind to
  // delete.
  if (!window->isVisible()) {
    AppLogger::instance().w(QStringLiteral("⚠️ macOS permissions dialog skipped: context not mounted"));
    return nullptr;
  }
  const GlassStyle& s = glassStyleOf(window);
  auto* overlay = new GlassOverlay(window, withAlpha(Qt::black, 0.54f));
  QPointer<GlassOverlay> guard(overlay);
  auto* later = new GlassOutlineButton(QStringLiteral("Позже"), [guard] {
    if (guard) guard->close();
  });
  later->setObjectName(QStringLiteral("later"));
  auto* settings = new GlassGradientButton(GlassIcon::settings, QStringLiteral("Открыть настройки"), [guard, openPane] {
    // The overlay is closed first and the pane opened second. The pane is opened even if the
    // overlay has already gone.
    if (guard) guard->close();
    if (openPane) openPane(QStringLiteral("Microphone"));
  });
  settings->setObjectName(QStringLiteral("open_settings"));
  auto* dialog =
      new GlassDialog(GlassIcon::warning, s.scheme.error, kTitle, content(needsSettings, openPane), {later, settings});
  dialog->setObjectName(QStringLiteral("missing_permissions_dialog"));
  overlay->setCard(dialog, [](const QSize& w, QWidget* card) {
    QRect place = GlassDialog::placement(w, card);
    // The content is 420 wide where the window allows it.
    const int width = std::min(w.width() - 48, kContentWidth + 48);
    // The default placement is only ever widened. In a window 1000 wide the target is min(952,
    // 468) = 468 with the left edge at 266; in one 400 wide it is 352. setLeft moves the left edge
    // without the right one and so alters the width, which is why setWidth must follow it. Top and
    // height stay as GlassDialog chose them.
    if (width > place.width()) {
      place.setLeft((w.width() - width) / 2);
      place.setWidth(width);
    }
    return place;
  });
  overlay->setCardShadows(24, GlassDialog::frameShadows(s));
  overlay->open();
  return overlay;
}

QCoro::Task<void> MissingPermissionsDialog::show(QWidget* window, QStringList needsSettings, PaneOpener openPane) {
  // The arguments of this coroutine are taken by value, so they live in its frame and not with the
  // caller. A null overlay means open refused, and the task then ends without waiting.
  QPointer<GlassOverlay> overlay = open(window, needsSettings, std::move(openPane));
  if (!overlay) co_return;
  co_await GlassOverlay::result(overlay);
}

}  // namespace tamrix
