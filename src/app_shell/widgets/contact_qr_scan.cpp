#include "app_shell/widgets/contact_qr_scan.h"

#include "app_shell/page_ports.h"
#include "app_shell/process_services.h"
#include "app_shell/service_graph.h"
#include "app_shell/service_registry.h"
#include "features/devices/screens/qr_scanner_sheet.h"
#include "navigation/qr_scan_router.h"
#include "router/app_router.h"
#include "router/router.h"
#include "services/account/device_link_qr_reader.h"
#include "services/account/qr_login_handler.h"
#include "services/api/api_service.h"
#include "services/contacts/qr_contact_service.h"
#include "services/notifications/app_notification_service.h"
#include "widgets/glass/surfaces/glass_overlay.h"
#include "widgets/qr/window_qr_key_confirmation.h"

#include <memory>

namespace tamrix {

namespace {

// Takes everything by value: the sheet that called it goes away while it runs.
QCoro::Task<void> scanned(QPointer<ServiceGraph> graph, QPointer<QWidget> window,
                          std::shared_ptr<QPointer<GlassOverlay>> sheet, QString text, bool fromCamera) {
  // The sheet goes first: the confirmation and the routes open over the window.
  if (*sheet) (*sheet)->close();
  const QrContactSource source = fromCamera ? QrContactSource::cameraScan : QrContactSource::image;
  auto handling = ContactQrScan::handle(graph, window, std::move(text), source);
  co_await std::move(handling);
}

}  // namespace

QCoro::Task<bool> ContactQrScan::handle(QPointer<ServiceGraph> graph, QPointer<QWidget> window, QString text,
                                        QrContactSource source) {
  if (!graph) co_return false;
  QrScanContext context;
  context.isShown = [window] { return !window.isNull(); };
  context.push = [graph](const QString& location, const Json& extra) {
    if (graph) graph->appRouter().router().push(location, extra);
  };
  if (ServiceRegistry* registry = graph->registry()) {
    context.deviceLink = registry->read<DeviceLinkQrReader>();
    context.qrLogin = registry->read<QrLoginHandler>();
  }
  auto routing = QrScanRouter::tryHandleSpecialQr(std::move(context), text);
  const bool special = co_await std::move(routing);
  if (special || !graph) co_return special;
  std::optional<QRParsedData> parsed = QRContactService::parseQRCode(text);
  if (!parsed) {
    AppNotificationService::warning(QStringLiteral("Этот QR-код не похож на код контакта Tamrix"));
    co_return false;
  }
  // The confirmation dialog opens over the window: without it no scanned key would be trusted.
  auto confirm = std::make_shared<WindowQrKeyConfirmation>(window ? window->window() : nullptr);
  QRContactService contacts(QRContactService::Deps{&graph->api(), &graph->processServices().e2eSecrets(), confirm.get(),
                                                   &graph->processServices().clock()});
  auto adding = contacts.addContactFromQR(std::move(*parsed), source);
  const QRContactResult result = co_await std::move(adding);
  if (!graph) co_return true;
  QRContactService::showResultSnackBar(graph, result, graph->processServices().clock());
  co_return true;
}

void ContactQrScan::open(QPointer<ServiceGraph> graph, QPointer<QWidget> window) {
  if (!graph || !window) return;
  auto sheet = std::make_shared<QPointer<GlassOverlay>>();
  QrScannerSheet::OnScanned onScanned = [graph, window, sheet](QString text, bool fromCamera) {
    return scanned(graph, window, sheet, std::move(text), fromCamera);
  };
  *sheet = QrScannerSheet::open(window->window(), graph->processServices().clock(), std::move(onScanned));
}

}  // namespace tamrix
