/*
 * Builds the device pages by wiring a controller and its screen to the window's services through
 * callbacks. A builder makes one shared DevicePorts, and the callbacks pass a copy of that pointer
 * into the coroutines above them, so a request still waiting keeps its link and device services
 * after the page has gone. The controller comes first because the screen's constructor takes it;
 * it is then parented to the screen and is deleted with it. Signals are connected before the
 * page's work is started.
 */
#include "app_shell/widgets/device_pages.h"

#include "app_shell/process_services.h"
#include "app_shell/service_graph.h"
#include "core/clock.h"
#include "features/devices/controllers/camera_qr_scanner.h"
#include "features/devices/controllers/device_link_new_device_controller.h"
#include "features/devices/controllers/device_link_scan_controller.h"
#include "features/devices/controllers/devices_controller.h"
#include "features/devices/screens/device_link_new_device_screen.h"
#include "features/devices/screens/device_link_scan_screen.h"
#include "features/devices/screens/devices_screen.h"
#include "platform/preferences.h"
#include "providers/session/auth_provider.h"
#include "router/router.h"
#include "services/account/account_devices_service.h"
#include "services/account/account_profiles_service.h"
#include "services/account/device_id_helper.h"
#include "services/account/device_link_service.h"
#include "services/notifications/app_notification_service.h"
#include "widgets/glass/surfaces/confirm_dialog.h"

#include <QPointer>

#include <memory>

namespace tamrix {

namespace {

// What a device page's controller talks through, living as long as the page.
struct DevicePorts {
  explicit DevicePorts(ServiceGraph& graph)
      : process(graph.processServices()),
        links(graph.api(), process.secureStorage(), process.tokens(), process.preferences()),
        devices(graph.api()) {}
  // Stays the first member: members are initialised in declaration order, and links is built from
  // it. Being a reference, it does not keep the process services alive, which the shared pointer
  // does for the two services below.
  ProcessServices& process;
  DeviceLinkService links;
  AccountDevicesService devices;
};

// The id and the name are read one after the other, and the session is requested once both are
// there. A throw from either read ends the coroutine before the server is asked for a session. The
// pointer is taken by value so that it lives in the coroutine's frame across the waits.
QCoro::Task<DeviceLinkSession> startSession(std::shared_ptr<DevicePorts> ports) {
  auto id = ports->process.deviceIds().getDeviceId();
  const QString deviceId = co_await std::move(id);
  auto name = ports->process.deviceIds().getDeviceName();
  const QString deviceName = co_await std::move(name);
  auto starting = ports->links.startNewDeviceSession(deviceId, deviceName);
  DeviceLinkSession session = co_await std::move(starting);
  co_return session;
}

QCoro::Task<Json> pull(std::shared_ptr<DevicePorts> ports, DeviceLinkSession session) {
  // The server address comes from the session itself, together with the id and the secret, so the
  // request goes to the address the session carries.
  auto pulling = ports->links.pull(session.pairingId, session.pairingSecret, session.serverUrl);
  Json reply = co_await std::move(pulling);
  co_return reply;
}

// The receiving end of approveWith: the package sealed there with the pairing secret is opened
// here with `secret`. Decrypting comes first, so a throw there leaves nothing installed.
QCoro::Task<void> importPackage(std::shared_ptr<DevicePorts> ports, QString encrypted, QString secret) {
  Json package = ports->links.decryptAccountPackage(encrypted, secret);
  auto installing = ports->links.importAccountPackage(std::move(package));
  co_await std::move(installing);
  // Set after the import has finished; a throw from decrypting or importing leaves the flag as it
  // was.
  ports->process.preferences().setBool(QStringLiteral("onboarding_completed"), true);
}

// Keeps the order in which the accounts are reported; with no active account the result is an
// empty vector.
QCoro::Task<std::vector<QString>> activeSlots(std::shared_ptr<DevicePorts> ports) {
  auto reading = ports->process.accountProfiles().getActiveAccounts();
  const QList<AccountProfileMeta> accounts = co_await std::move(reading);
  std::vector<QString> slots;
  for (const AccountProfileMeta& account : accounts) slots.push_back(account.slotId);
  co_return slots;
}

QCoro::Task<Json> statusOf(std::shared_ptr<DevicePorts> ports, DeviceLinkQrPayload payload) {
  auto asking = ports->links.getStatus(payload.pairingId, payload.pairingSecret, payload.serverUrl);
  Json reply = co_await std::move(asking);
  co_return reply;
}

QCoro::Task<void> approveWith(std::shared_ptr<DevicePorts> ports, DeviceLinkQrPayload payload) {
  auto building = ports->links.buildAccountPackage();
  const Json package = co_await std::move(building);
  // Sealed before it leaves this device, with the secret read from the other device's code. The
  // approval below carries the pairing id and the sealed text; the secret is not among its
  // arguments.
  const QString sealed = DeviceLinkService::encryptAccountPackage(package, payload.pairingSecret);
  auto sending = ports->links.approve(payload.pairingId, sealed, payload.serverUrl);
  (void)co_await std::move(sending);
}

QCoro::Task<Json> listDevices(std::shared_ptr<DevicePorts> ports) {
  auto listing = ports->devices.listDevices();
  Json reply = co_await std::move(listing);
  co_return reply;
}

QCoro::Task<void> revokeDevice(std::shared_ptr<DevicePorts> ports, QString id) {
  auto revoking = ports->devices.revokeDevice(std::move(id));
  co_await std::move(revoking);
}

QCoro::Task<QString> currentDeviceId(std::shared_ptr<DevicePorts> ports) {
  auto reading = ports->process.deviceIds().getDeviceId();
  const QString id = co_await std::move(reading);
  co_return id;
}

QCoro::Task<QString> currentDeviceName(std::shared_ptr<DevicePorts> ports) {
  auto reading = ports->process.deviceIds().getDeviceName();
  const QString name = co_await std::move(reading);
  co_return name;
}

QCoro::Task<bool> confirmOver(std::shared_ptr<QPointer<QWidget>> anchor, QString title, QString message,
                              QString confirmLabel) {
  // The slot is read when the question is asked, not when the port is made. An empty one means the
  // page is gone, which counts as a refusal.
  if (!*anchor) co_return false;
  ConfirmDialog::Options options;
  options.title = std::move(title);
  options.message = std::move(message);
  options.confirmLabel = std::move(confirmLabel);
  auto asking = ConfirmDialog::show((*anchor)->window(), std::move(options));
  const std::optional<bool> answer = co_await std::move(asking);
  // A dialog that ends without an answer gives nullopt and is taken as no, so a revocation is not
  // confirmed by dismissing the question.
  co_return answer.value_or(false);
}

// Callers pass a guarded pointer, so a request to go back that comes after the router has been
// destroyed does nothing.
void back(QPointer<Router> router) {
  if (router) router->popOrGoLater(QStringLiteral("/"));
}

QWidget* newDevicePage(ServiceGraph& graph, Router& router, QWidget* parent) {
  auto ports = std::make_shared<DevicePorts>(graph);
  QPointer<Router> nav(&router);
  QPointer<AuthProvider> auth(&graph.auth());
  DeviceLinkNewDeviceController::Ports p;
  p.startSession = [ports] { return startSession(ports); };
  p.pull = [ports](DeviceLinkSession session) { return pull(ports, std::move(session)); };
  p.importPackage = [ports](QString encrypted, QString secret) {
    return importPackage(ports, std::move(encrypted), std::move(secret));
  };
  // The signed-in user's id is handed on as the slot; nullopt when there is no user id or the
  // provider has been destroyed.
  p.currentSlot = [auth]() -> std::optional<QString> { return auth ? auth->userId() : std::nullopt; };
  p.activeAccountSlots = [ports] { return activeSlots(ports); };
  p.go = [nav](QString location) {
    if (nav) nav->go(location);
  };
  auto* controller = new DeviceLinkNewDeviceController(std::move(p), graph.processServices().clock());
  auto* screen = new DeviceLinkNewDeviceScreen(controller, parent);
  // The controller was created without a parent because the screen did not exist yet. From here on
  // the screen owns it.
  controller->setParent(screen);
  QObject::connect(screen, &DeviceLinkNewDeviceScreen::backRequested, screen, [nav] { back(nav); });
  // Comes last, when the controller has its ports and its owner and the back request is connected.
  controller->begin();
  return screen;
}

QWidget* scanPage(ServiceGraph& graph, Router& router, const PageSpec& page, QWidget* parent) {
  auto ports = std::make_shared<DevicePorts>(graph);
  QPointer<Router> nav(&router);
  auto* scanner = new CameraQrScanner(graph.processServices().clock());
  // The scanner and the controller both end up as children of the screen. The guarded pointer lets
  // the controller's camera callbacks do nothing if the scanner is deleted first.
  QPointer<CameraQrScanner> camera(scanner);
  DeviceLinkScanController::Ports p;
  p.isOwnServer = [ports](QString url) { return ports->links.isOwnServerUrl(url); };
  p.status = [ports](DeviceLinkQrPayload payload) { return statusOf(ports, std::move(payload)); };
  // Approval builds the account package at the moment it is called, so it holds the account's
  // state of then, not of the page's opening.
  p.approve = [ports](DeviceLinkQrPayload payload) { return approveWith(ports, std::move(payload)); };
  p.startCamera = [camera] {
    if (camera) camera->start();
  };
  p.stopCamera = [camera] {
    if (camera) camera->stop();
  };
  p.successToast = [](QString text) { AppNotificationService::success(text); };
  p.close = [nav] { back(nav); };
  auto* controller = new DeviceLinkScanController(std::move(p));
  const auto* args = page.argsAs<DeviceLinkScanPageArgs>();
  // Without page arguments the screen gets no initial code, the same as arguments whose initialQr
  // is unset.
  auto* screen = new DeviceLinkScanScreen(controller, scanner, args ? args->initialQr : std::nullopt, parent);
  controller->setParent(screen);
  scanner->setParent(screen);
  // Connected before the scanner is started below, so a code detected right away still reaches the
  // controller.
  QObject::connect(scanner, &CameraQrScanner::detected, controller, &DeviceLinkScanController::onDetected);
  QObject::connect(screen, &DeviceLinkScanScreen::backRequested, screen, [nav] { back(nav); });
  scanner->start();
  return screen;
}

QWidget* devicesPage(ServiceGraph& graph, Router& router, bool embedded, QWidget* parent) {
  auto ports = std::make_shared<DevicePorts>(graph);
  // Breaks a circle: the confirm port needs the screen's window, the controller needs its ports,
  // and the screen needs the controller. The port captures this empty slot, which is filled as
  // soon as the screen is built.
  auto anchor = std::make_shared<QPointer<QWidget>>();
  QPointer<Router> nav(&router);
  DevicesController::Ports p;
  p.listDevices = [ports] { return listDevices(ports); };
  p.revokeDevice = [ports](QString id) { return revokeDevice(ports, std::move(id)); };
  p.currentDeviceId = [ports] { return currentDeviceId(ports); };
  p.currentDeviceName = [ports] { return currentDeviceName(ports); };
  p.confirm = [anchor](QString title, QString message, QString label) {
    return confirmOver(anchor, std::move(title), std::move(message), std::move(label));
  };
  p.errorToast = [](QString text) { AppNotificationService::error(text); };
  auto* controller = new DevicesController(std::move(p));
  auto* screen = new DevicesScreen(controller, embedded, parent);
  *anchor = screen;
  controller->setParent(screen);
  QObject::connect(screen, &DevicesScreen::backRequested, screen, [nav] { back(nav); });
  QObject::connect(screen, &DevicesScreen::linkDeviceRequested, screen, [nav] {
    if (nav) nav->push(QStringLiteral("/device-link/new"));
  });
  // Starts after the anchor is filled, so a confirmation asked from here on finds its window.
  controller->load();
  return screen;
}

}  // namespace

QWidget* DevicePages::create(ServiceGraph& graph, Router& router, const PageSpec& page, QWidget* parent) {
  switch (page.screen) {
    case ScreenKind::deviceLinkNewDevice:
      return newDevicePage(graph, router, parent);
    case ScreenKind::deviceLinkScan:
      return scanPage(graph, router, page, parent);
    case ScreenKind::devices:
      return devicesPage(graph, router, false, parent);
    // Null tells the caller that the page is none of the device screens; nothing has been created
    // in that case.
    default:
      return nullptr;
  }
}

QWidget* DevicePages::embeddedDevices(ServiceGraph& graph, Router& router, QWidget* parent) {
  // The same builder as for the full page; the embedded flag handed to the screen is the whole
  // difference.
  return devicesPage(graph, router, true, parent);
}

}  // namespace tamrix
