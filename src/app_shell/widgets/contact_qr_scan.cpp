/*
 * Carries one text read by the scanner sheet through to a contact result shown over the window.
 * portsOf binds the graph and the window behind guarded pointers, open shows the sheet with those
 * ports, and a text from the sheet comes back through scanned into handle. There the device-link
 * and sign-in routing sees the text first; what it declines is parsed as a contact code. The
 * sheet's pointer sits in a shared slot because the callback that closes the sheet has to exist
 * before the sheet does.
 */
#include "app_shell/widgets/contact_qr_scan.h"

#include "app_shell/process_services.h"
#include "app_shell/service_graph.h"
#include "app_shell/service_registry.h"
#include "features/devices/screens/qr_scanner_sheet.h"
#include "router/app_router.h"
#include "router/router.h"
#include "services/account/device_link_qr_reader.h"
#include "services/account/qr_login_handler.h"
#include "services/api/api_service.h"
#include "services/contacts/qr_contact_service.h"
#include "services/notifications/app_notification_service.h"
#include "widgets/glass/surfaces/glass_overlay.h"
#include "widgets/qr/window_qr_key_confirmation.h"

namespace tamrix {

namespace {

// Takes everything by value: the sheet that called it goes away while it runs.
QCoro::Task<void> scanned(ContactQrScan::Ports ports, std::shared_ptr<QPointer<GlassOverlay>> sheet, QString text,
                          bool fromCamera) {
  // The sheet goes first: the confirmation and the routes open over the window.
  if (*sheet) (*sheet)->close();
  const QrContactSource source = fromCamera ? QrContactSource::cameraScan : QrContactSource::image;
  // Copied out before ports is moved into handle; afterwards the member would be moved-from.
  const std::function<void()> handled = ports.onHandled;
  auto handling = ContactQrScan::handle(std::move(ports), std::move(text), source);
  co_await std::move(handling);
  if (handled) handled();
}

}  // namespace

ContactQrScan::Ports ContactQrScan::portsOf(QPointer<ServiceGraph> graph, QPointer<QWidget> window) {
  Ports ports;
  ports.window = window;
  if (graph) ports.clock = &graph->processServices().clock();
  // Runs once per scanned text, so the two readers come from the registry as it is at that moment,
  // not as it was when the ports were made.
  ports.special = [graph, window] {
    QrScanContext context;
    context.isShown = [window] { return !window.isNull(); };
    context.push = [graph](const QString& location, const Json& extra) {
      if (graph) graph->appRouter().router().push(location, extra);
    };
    if (graph) {
      if (ServiceRegistry* registry = graph->registry()) {
        context.deviceLink = registry->read<DeviceLinkQrReader>();
        context.qrLogin = registry->read<QrLoginHandler>();
      }
    }
    return context;
  };
  // The service keeps the raw `confirm` it is given, so the caller must hold that object at least
  // as long as the service.
  ports.contacts = [graph](QrKeyConfirmationPort* confirm) -> std::unique_ptr<QRContactService> {
    if (!graph) return nullptr;
    return std::make_unique<QRContactService>(QRContactService::Deps{
        &graph->api(), &graph->processServices().e2eSecrets(), confirm, &graph->processServices().clock()});
  };
  return ports;
}

QCoro::Task<bool> ContactQrScan::handle(Ports ports, QString text, QrContactSource source) {
  QrScanContext context = ports.special ? ports.special() : QrScanContext{};
  // text is passed on without a move because it is parsed again below when the routing declines
  // it.
  auto routing = QrScanRouter::tryHandleSpecialQr(std::move(context), text);
  const bool special = co_await std::move(routing);
  if (special) co_return true;
  std::optional<QRParsedData> parsed = QRContactService::parseQRCode(text);
  if (!parsed) {
    AppNotificationService::warning(QStringLiteral("Этот QR-код не похож на код контакта Tamrix"));
    co_return false;
  }
  // The confirmation dialog opens over the window: without it no scanned key would be trusted.
  auto confirm = std::make_shared<WindowQrKeyConfirmation>(ports.window ? ports.window->window() : nullptr);
  // Declared after confirm, so it is destroyed before it when the coroutine ends.
  std::unique_ptr<QRContactService> contacts = ports.contacts ? ports.contacts(confirm.get()) : nullptr;
  if (!contacts) co_return false;
  auto adding = contacts->addContactFromQR(std::move(*parsed), source);
  const QRContactResult result = co_await std::move(adding);
  if (ports.window && ports.clock) QRContactService::showResultSnackBar(ports.window, result, *ports.clock);
  // True even when adding failed: the answer says that the code was recognised, not that a contact
  // was stored.
  co_return true;
}

GlassOverlay* ContactQrScan::open(Ports ports) {
  if (!ports.window || !ports.clock) return nullptr;
  auto sheet = std::make_shared<QPointer<GlassOverlay>>();
  QWidget* window = ports.window->window();
  Clock& clock = *ports.clock;
  QrScannerSheet::OnScanned onScanned = [ports, sheet](QString text, bool fromCamera) {
    return scanned(ports, sheet, std::move(text), fromCamera);
  };
  *sheet = QrScannerSheet::open(window, clock, std::move(onScanned));
  return *sheet;
}

}  // namespace tamrix
