/*
 * Assembles the contact details page from a route: a controller fed by the window's services, a
 * set of callbacks for what the page cannot do alone, and the screen that holds both. The
 * callbacks are built before the screen exists, so they reach it through a shared box that is
 * filled right after construction. They may also run late, so the router, the window's services
 * and the screen are tested before use.
 */
#include "app_shell/screens/contact_details_screen_factory.h"

#include "app_shell/active_slot_identity.h"
#include "app_shell/chat_info_navigation.h"
#include "app_shell/page_ports.h"
#include "app_shell/process_services.h"
#include "app_shell/screens/contact_call_starter.h"
#include "features/contacts/controllers/contact_details_sources.h"
#include "features/contacts/screens/contact_details_navigation.h"
#include "features/contacts/screens/contact_details_screen.h"
#include "router/app_router.h"
#include "router/navigator_entry.h"
#include "router/router.h"
#include "services/keys/contact_keys_service.h"
#include "widgets/avatars/avatar_viewer_screen.h"
#include "widgets/glass/surfaces/confirm_dialog.h"
#include "widgets/qr/authorized_contact_qr_dialog.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>

namespace tamrix {
namespace {

// The answer arrives only while the window lives: if it closes during the question, `answer` is
// not called at all. A dialog that ends without a choice counts as false, so nothing is deleted by
// dismissing it.
QCoro::Task<void> confirmThen(QPointer<QWidget> window, std::function<void(bool)> answer) {
  if (!window) co_return;
  ConfirmDialog::Options options;
  options.title = QStringLiteral("Удалить контакт?");
  options.message = QStringLiteral("Контакт будет удалён из вашего списка.");
  auto asking = ConfirmDialog::show(window, options);
  const std::optional<bool> confirmed = co_await asking;
  if (!window) co_return;
  answer(confirmed.value_or(false));
}

}  // namespace

QWidget* ContactDetailsScreenFactory::pushedPage(const PagePorts& pages, Router& router, const NavigatorEntry& route,
                                                 QWidget* parent) {
  ContactDetailsSources::Services services = pages.contactDetails();
  auto* controller = new ContactDetailsController(ContactDetailsNavigation::personOf(route.extra),
                                                  ContactDetailsSources::ports(services));

  QPointer<Router> routes(&router);
  // Copied out of the route, because the close callback runs long after this function has returned
  // and `route` is only a reference.
  const QString key = route.key;
  PagePorts weak(pages);
  // The callbacks share this one box. Capturing the inner pointer by value instead would give each
  // a copy that stays null.
  auto shown = std::make_shared<QPointer<QWidget>>();
  ContactDetailsScreen::Actions actions;
  actions.close = [routes, key] {
    if (routes) routes->removeRoute(key);
  };
  // A call is offered once the window has a call service to place it.
  if (pages.callNavigation()) {
    // Read from the route now and captured by value, so the call does not depend on the route
    // entry later.
    const Json person = ContactDetailsNavigation::personOf(route.extra);
    actions.call = [weak, shown, person] { ContactCallStarter::start(weak, *shown, person); };
  }
  actions.openChat = [weak](const PersonChatEntry& entry) {
    ChatInfoNavigation::openChatFromOverlay(
        [weak] {
          NavigationContext context;
          if (weak) context.router = &weak.router();
          return context;
        },
        entry.id, entry.title);
  };
  actions.showQr = [shown](const QString& name, const ContactPublicKey& key, const QString& slot) {
    if (*shown) showAuthorizedContactQrDialog((*shown)->window(), name, key, slot);
  };
  actions.copyFingerprint = [](const QString& text) {
    if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
  };
  actions.shareExternal = [](const QString& name, const QString& slot) {
    QDesktopServices::openUrl(QUrl(PersonProfileRules::shareMailto(name, slot)));
  };
  actions.openGallery = [shown, routes, weak](const std::vector<AvatarItem>& items, int index, const QString& name) {
    if (!*shown || !weak) return;
    AvatarViewerController::Options options;
    options.avatars = items;
    options.initialIndex = index;
    options.userName = name;
    AvatarViewerScreen::showGallery((*shown)->window(), routes.data(), options, weak.process().avatarCache());
  };
  actions.confirmDelete = [shown](std::function<void(bool)> answer) {
    if (*shown) confirmThen((*shown)->window(), std::move(answer));
  };

  auto* screen = new ContactDetailsScreen(controller, std::move(actions), pages.process().avatarCache(), parent);
  *shown = screen;
  // The controller was made without a parent, as the screen's constructor needs it first. From
  // here it is deleted with the screen, and the refresh starts only once that ownership and the
  // box are in place.
  controller->setParent(screen);
  controller->refresh();
  return screen;
}

}  // namespace tamrix
