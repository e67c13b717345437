/*
 * Builds the two bottom sheets that ask whether to install an app and turns their outcome into a
 * bool. Each opener fills a content column, and `openWith` adds a footer, puts the sheet on an
 * overlay and opens it. A button closes the overlay with true or false, and `answer` waits for
 * that value. The overlay is returned still open, so the caller passes it on to `answer` to learn
 * the choice.
 */
#include "features/mini_apps/screens/mini_app_info_sheets.h"

#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/mini_apps/controllers/mini_apps_catalog_controller.h"
#include "features/mini_apps/screens/mini_app_avatar.h"
#include "features/settings/widgets/settings_page_frame.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/surfaces/glass_bottom_sheet.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <memory>

namespace tamrix {

namespace {

QWidget* headerOf(const MiniApp& app, const QString& under, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(12);
  // Top alignment keeps the badge beside the name when a long description wraps to several lines.
  line->addWidget(new MiniAppAvatar(app.name, 48, row), 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->addWidget(SettingsPageFrame::text(app.name, 18, row, true));
  QLabel* description = SettingsPageFrame::text(under, 13, row, false, true);
  description->setWordWrap(true);
  texts->addWidget(description);
  line->addLayout(texts, 1);
  return row;
}

// A sheet of `content` with the two buttons; the first closes with true, the second with false.
GlassOverlay* openWith(QWidget* window, const QString& title, QWidget* content, const QString& confirmLabel,
                       const QString& cancelLabel) {
  auto* overlay = new GlassOverlay(window, withAlpha(Qt::black, 0.5));
  // Both button handlers and the resize handler go through this guard, which turns null once the
  // overlay is deleted, so a late click does nothing.
  QPointer<GlassOverlay> guard(overlay);
  auto* footer = new QWidget;
  auto* buttons = new QHBoxLayout(footer);
  buttons->setContentsMargins(20, 8, 20, 16);
  auto* cancel = new AppButton(cancelLabel, [guard] { if (guard) guard->close(false); }, AppButtonType::tertiary);
  auto* confirm = new AppButton(confirmLabel, [guard] { if (guard) guard->close(true); }, AppButtonType::primary);
  cancel->setObjectName(QStringLiteral("miniAppSheetCancel"));
  confirm->setObjectName(QStringLiteral("miniAppSheetConfirm"));
  SettingsPageFrame::keyboard(cancel);
  SettingsPageFrame::keyboard(confirm);
  buttons->addStretch();
  buttons->addWidget(cancel);
  buttons->addWidget(confirm);
  GlassBottomSheet::Options options;
  options.icon = GlassIcon::appGrid;
  options.title = title;
  options.maxSize = 0.8;
  options.minSize = 0.4;
  options.initialSize = 0.6;
  options.contentPadding = QMargins(20, 8, 20, 8);
  options.footer = footer;
  auto* sheet = new GlassBottomSheet(options, content);
  overlay->setCard(sheet, [sheet](const QSize& size, QWidget*) { return sheet->placement(size); });
  overlay->setCardShadows(22, GlassBottomSheet::frameShadows(glassStyleOf(window)));
  // Repeats the placement rule given to `setCard` when the sheet itself changes size, using the
  // overlay's present size as the bounds.
  QObject::connect(sheet, &GlassBottomSheet::sizeChanged, overlay, [guard, sheet] {
    if (guard) sheet->setGeometry(sheet->placement(guard->size()));
  });
  overlay->open();
  return overlay;
}

}  // namespace

GlassOverlay* MiniAppInfoSheets::openDetail(QWidget* window, const MiniApp& app) {
  auto* content = new QWidget(window);  // under the theme host until the sheet takes it
  content->setObjectName(QStringLiteral("miniAppDetail"));
  auto* column = new QVBoxLayout(content);
  column->setSpacing(8);
  // A missing description and an empty one become the same case, so both get the fallback text.
  const QString description = app.description.value_or(QString());
  column->addWidget(headerOf(app, description.isEmpty() ? QStringLiteral("Без описания") : description, content));
  const auto developer = app.manifest.find("developer");
  // The order of the tests matters: the key must exist before it is dereferenced, and be a string
  // before it is read as one. A number or an empty string leaves the line out.
  if (developer != app.manifest.end() && developer->is_string() && !developer->get<std::string>().empty())
    column->addWidget(SettingsPageFrame::text(QStringLiteral("Разработчик: ") + toQString(developer->get<std::string>()),
                                              13, content, false, true));
  column->addWidget(SettingsPageFrame::text(QStringLiteral("Разрешения"), 15, content, true));
  // Scopes appear as raw identifiers here, while `openPermissions` passes them through
  // `scopeLabel`.
  for (const QString& scope : app.availableScopes)
    column->addWidget(SettingsPageFrame::text(QStringLiteral("• ") + scope, 13, content));
  column->addStretch();
  return openWith(window, app.name, content, QStringLiteral("Установить и открыть"), QStringLiteral("Закрыть"));
}

GlassOverlay* MiniAppInfoSheets::openPermissions(QWidget* window, const MiniApp& app) {
  auto* content = new QWidget(window);  // under the theme host until the sheet takes it
  content->setObjectName(QStringLiteral("miniAppPermissions"));
  auto* column = new QVBoxLayout(content);
  column->setSpacing(8);
  const QString description = app.description.value_or(QString());
  column->addWidget(headerOf(
      app, description.isEmpty() ? QStringLiteral("Приложение запросит доступ через Tamrix.") : description, content));
  column->addWidget(SettingsPageFrame::text(QStringLiteral("Разрешения"), 15, content, true));
  QLabel* note = SettingsPageFrame::text(
      QStringLiteral("Установка привязана к аккаунту. Если открыть приложение из чата, оно получит контекст этого чата."),
      12, content, false, true);
  note->setWordWrap(true);
  column->addWidget(note);
  QStringList rows;
  for (const QString& scope : app.availableScopes) rows << MiniAppsCatalogController::scopeLabel(scope);
  // An app without scopes still gets one row, so the heading is not left with nothing under it;
  // two scopes give two rows.
  if (rows.isEmpty()) rows << QStringLiteral("Базовый запуск внутри чата");
  for (const QString& row : rows) column->addWidget(SettingsPageFrame::text(QStringLiteral("✓  ") + row, 13, content));
  column->addStretch();
  return openWith(window, app.name, content, QStringLiteral("Установить и открыть"), QStringLiteral("Отмена"));
}

QCoro::Task<bool> MiniAppInfoSheets::answer(QPointer<GlassOverlay> overlay) {
  const std::optional<QVariant> result = co_await GlassOverlay::result(overlay);
  // An empty result, from a sheet that ended without a button, is tested first because
  // dereferencing it would be undefined. So no value gives false, `close(false)` gives false and
  // `close(true)` gives true.
  const bool agreed = result && result->toBool();
  co_return agreed;
}

}  // namespace tamrix
