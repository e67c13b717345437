/*
 * Builds the end-to-end encryption screen and the call security screen from the window's services.
 * Both functions copy `embedded` and the back action into the screen's options and give the new
 * widget to `parent`. The encryption screen is built even without a session graph, and its session
 * closures then answer empty. The call security screen needs a CallSecurityControl in the
 * registry.
 */
#include "app_shell/widgets/security_settings_pages.h"

#include "app_shell/process_services.h"
#include "app_shell/service_graph.h"
#include "app_shell/service_registry.h"
#include "app_shell/widgets/contact_qr_scan.h"
#include "features/settings/data/encryption_keys_api.h"
#include "providers/call_security_control.h"
#include "providers/session/auth_provider.h"
#include "screens/settings/call_security_settings_screen.h"
#include "screens/settings/e2e_encryption_settings_screen.h"
#include "services/api/api_service.h"

namespace tamrix {

QWidget* createE2eSettingsScreen(const SecuritySettingsServices& services, bool embedded, std::function<void()> onBack,
                                 QWidget* parent) {
  ProcessServices& process = services.process;
  ServiceGraph* graph = services.graph;
  E2EEncryptionSettingsScreen::Services screen;
  screen.encryption = &process.encryption();
  screen.contactKeys = &process.contactKeys();
  screen.keys = &process.keys();
  // Without an ApiService in the registry the server side stays unset, and the screen is still
  // built on the local services.
  if (auto* api = services.registry.read<ApiService>()) screen.server = std::make_shared<EncryptionKeysApi>(*api);
  screen.deviceIds = &process.deviceIds();
  screen.preferences = &process.preferences();
  screen.clock = &process.clock();
  // The pointer turns null when the graph is destroyed and is null from the start without one. The
  // closures below check it at each call, so a screen that outlives its session gets an empty slot
  // id and no user.
  QPointer<ServiceGraph> session(graph);
  screen.slotId = [session] { return session ? session->auth().userId().value_or(QString()) : QString(); };
  screen.user = [session]() -> std::optional<Json> { return session ? session->auth().currentUser() : std::nullopt; };
  screen.openQrScanner = [session](QPointer<QWidget> window, std::function<void()> handled) {
    ContactQrScan::Ports ports = ContactQrScan::portsOf(session, window);
    ports.onHandled = std::move(handled);
    ContactQrScan::open(std::move(ports));
  };
  E2EEncryptionSettingsScreen::Options options;
  options.embedded = embedded;
  options.onBack = std::move(onBack);
  return new E2EEncryptionSettingsScreen(std::move(screen), std::move(options), parent);
}

QWidget* createCallSecurityScreen(const SecuritySettingsServices& services, bool embedded, std::function<void()> onBack,
                                  QWidget* parent) {
  auto* calls = services.registry.read<CallSecurityControl>();
  // Callers have to expect null here and must not take a page for granted.
  if (!calls) return nullptr;
  CallSecuritySettingsScreen::Options options;
  options.embedded = embedded;
  options.onBack = std::move(onBack);
  options.openQuicSettings = services.openQuicSettings;
  return new CallSecuritySettingsScreen(*calls, services.process.preferences(), std::move(options), parent);
}

}  // namespace tamrix
