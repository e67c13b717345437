/*
 * Turns a page spec into the own QR screen and wires it both ways: name changes flow in from the
 * auth provider, back requests flow out to the router.
 */
#include "screens/qr/my_qr_page.h"

#include "providers/session/auth_provider.h"
#include "router/router.h"
#include "screens/qr/my_qr_code_screen.h"
#include "services/contacts/own_contact_card_service.h"

#include <QPointer>

namespace tamrix {

QWidget* createMyQrPage(const PageSpec& page, QWidget* parent, MyQrPageServices& services) {
  if (page.screen != ScreenKind::myQrCode || !services.cards) return nullptr;
  const MyQrPageArgs* args = page.argsAs<MyQrPageArgs>();
  QPointer<AuthProvider> auth = services.auth;
  // One lambda serves the first build and later changes; through the guarded pointer it gives no
  // name once the provider is gone.
  auto name = [auth]() -> std::optional<QString> {
    return auth ? OwnContactCardService::profileDisplayName(auth->currentUser()) : std::nullopt;
  };
  auto* screen = new MyQrCodeScreen(services.cards, {args ? args->accountId : QString(), false, name()}, parent);
  if (auth) QObject::connect(auth, &AuthProvider::changed, screen, [screen, name] { screen->setDisplayName(name()); });
  Router* router = &services.router;
  QObject::connect(screen, &MyQrCodeScreen::backRequested, router,
                   [router] { router->popOrGoLater(QStringLiteral("/")); });
  return screen;
}

}  // namespace tamrix
