/*
 * Opens the catalog sheet and the full-window app page as overlays and wires the catalog
 * controller to them. Through its ports the controller asks for permission, hands over a launch
 * session or reports an error; its `detailRequested` signal opens the detail sheet, which may send
 * an install order back. The window, an overlay or the controller can go while a sheet waits for
 * its answer, so the coroutines hold them through guarded pointers.
 */
#include "features/mini_apps/screens/mini_apps_launcher.h"

#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/mini_apps/controllers/mini_apps_catalog_controller.h"
#include "features/mini_apps/data/mini_apps_api.h"
#include "features/mini_apps/screens/mini_app_container_screen.h"
#include "features/mini_apps/screens/mini_app_info_sheets.h"
#include "features/mini_apps/screens/mini_apps_catalog_sheet.h"
#include "services/notifications/app_notification_service.h"
#include "widgets/glass/surfaces/glass_bottom_sheet.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QProgressBar>

namespace tamrix {

namespace {

// Runs the detail sheet of an app not installed; its "Установить и открыть" installs and opens.
QCoro::Task<void> detailThenOpen(QPointer<QWidget> window, QPointer<MiniAppsCatalogController> controller,
                                 MiniApp app) {
  // The parameters are taken by value because the coroutine outlives the signal call that started
  // it; a reference to `app` could dangle after the first suspension.
  if (!window) co_return;
  QPointer<GlassOverlay> overlay = MiniAppInfoSheets::openDetail(window, app);
  const bool agreed = co_await MiniAppInfoSheets::answer(overlay);
  // The controller may have gone with the catalog while the sheet was up, so it is tested after
  // the wait.
  if (agreed && controller) controller->installAndOpen(app);
}

QCoro::Task<bool> askPermissions(QPointer<QWidget> window, MiniApp app) {
  // With no window to ask in, the answer is a refusal rather than consent.
  if (!window) co_return false;
  QPointer<GlassOverlay> overlay = MiniAppInfoSheets::openPermissions(window, app);
  const bool agreed = co_await MiniAppInfoSheets::answer(overlay);
  co_return agreed;
}

}  // namespace

GlassOverlay* MiniAppsLauncher::open(QWidget* window, std::shared_ptr<MiniAppsApi> api, std::optional<int64_t> chatId,
                                     OpenContainer openContainer) {
  auto* overlay = new GlassOverlay(window, withAlpha(Qt::black, 0.5));
  QPointer<GlassOverlay> guard(overlay);
  QPointer<QWidget> windowGuard(window);
  MiniAppsCatalogController::Ports ports;
  // A bare pointer; the shared pointer captured by the `destroyed` connection below is what holds
  // the object.
  ports.api = api.get();
  ports.confirmInstall = [windowGuard](MiniApp app) { return askPermissions(windowGuard, app); };
  ports.openContainer = [guard, openContainer](MiniAppLaunchSession session) {
    // The catalog is told to close before the app page is opened. Both the overlay and the
    // callback may be absent, so each is tested on its own.
    if (guard) guard->close();
    if (openContainer) openContainer(session);
  };
  ports.showError = [](QString text) { AppNotificationService::error(text); };
  // The controller lives with the overlay, and holds the API for as long as it does.
  auto* controller = new MiniAppsCatalogController(std::move(ports), chatId, overlay);
  QObject::connect(overlay, &QObject::destroyed, overlay, [api] {});  // keeps the API until the sheet goes
  QPointer<MiniAppsCatalogController> controllerGuard(controller);
  // The returned task is dropped: a QCoro coroutine starts at once and carries on without anyone
  // awaiting it.
  QObject::connect(controller, &MiniAppsCatalogController::detailRequested, overlay,
                   [windowGuard, controllerGuard](const MiniApp& app) { detailThenOpen(windowGuard, controllerGuard, app); });

  auto* content = new MiniAppsCatalogSheet(*controller, overlay);  // under the theme host until the sheet takes it
  GlassBottomSheet::Options options;
  options.icon = GlassIcon::appGrid;
  options.title = QStringLiteral("MiniApps");
  options.maxSize = 0.9;
  options.minSize = 0.5;
  options.initialSize = 0.78;
  options.contentPadding = QMargins(0, 4, 0, 0);
  auto* sheet = new GlassBottomSheet(options, content);
  overlay->setCard(sheet, [sheet](const QSize& size, QWidget*) { return sheet->placement(size); });
  overlay->setCardShadows(22, GlassBottomSheet::frameShadows(glassStyleOf(window)));
  QObject::connect(sheet, &GlassBottomSheet::sizeChanged, overlay, [guard, sheet] {
    if (guard) sheet->setGeometry(sheet->placement(guard->size()));
  });
  // `destroyed` is emitted before a widget's children are deleted, so the controller, a child of
  // the overlay, is still there for `close()`.
  QObject::connect(overlay, &QObject::destroyed, controller, [controller] { controller->close(); });
  // Comes after the sheet has connected to `changed`, so the state changes of this load reach it.
  controller->reload();
  overlay->open();
  return overlay;
}

GlassOverlay* MiniAppsLauncher::openContainer(QWidget* window, MiniAppLaunchSession session, QString publicBaseUrl,
                                              VoicePersonaService* voicePersona) {
  // Not dismissed by a tap or Escape: the page closes through its button or its own "close".
  auto* overlay = new GlassOverlay(window, withAlpha(Qt::black, 0.0), false);
  QPointer<GlassOverlay> guard(overlay);
  // Under the theme host from the start, so its labels take the theme's colours.
  auto* container =
      new MiniAppContainerScreen(std::move(session), {nullptr, publicBaseUrl, voicePersona, true}, overlay);
  QObject::connect(container, &MiniAppContainerScreen::closeRequested, overlay, [guard] {
    if (guard) guard->close();
  });
  overlay->setCard(container, [](const QSize& size, QWidget*) { return QRect(QPoint(0, 0), size); });
  overlay->open();
  return overlay;
}

QCoro::Task<void> MiniAppsLauncher::show(QPointer<QWidget> window, std::shared_ptr<MiniAppsApi> api,
                                         std::optional<int64_t> chatId, OpenContainer openContainer) {
  if (!window) co_return;
  QPointer<GlassOverlay> overlay = open(window, std::move(api), chatId, std::move(openContainer));
  // The value is ignored; awaiting it only makes this task end when the catalog does.
  co_await GlassOverlay::result(overlay);
}

}  // namespace tamrix
