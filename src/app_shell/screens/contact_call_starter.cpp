/*
 * Turns a contact row into a call in two steps: the slot id is resolved to a direct chat, then
 * that chat's id and title go to the navigation layer as the extras of a "start_call" action. The
 * first step is awaited, and the window can close meanwhile, so the page services and the starting
 * widget are held as handles and tested again when used.
 */
#include "app_shell/screens/contact_call_starter.h"

#include "app_shell/page_ports.h"
#include "calls/core/call_service.h"
#include "core/errors/app_exception.h"
#include "features/contacts/controllers/contacts_screen_sources.h"
#include "logging/logger.h"
#include "navigation/call_navigation_port.h"
#include "navigation/navigation_context.h"
#include "navigation/navigation_intent_layer.h"
#include "router/app_router.h"
#include "services/notifications/app_notification_service.h"
#include "utils/map_readers.h"

#include <QWidget>

#include <exception>

namespace tamrix {
namespace {

// The window's navigation as these screens reach it: the router, the window's size and the call
// service.
NavigationContext navigationOf(PagePorts pages, QPointer<QWidget> shown) {
  NavigationContext context;
  if (!pages) return context;
  context.router = &pages.router();
  context.windowSize = [shown]() -> std::optional<QSizeF> {
    if (!shown || !shown->window()) return std::nullopt;
    return QSizeF(shown->window()->size());
  };
  // Looked up at each request through the captured handle, so a context that outlives the window
  // yields null.
  context.callService = [pages]() -> CallNavigationPort* { return pages ? pages.callNavigation() : nullptr; };
  return context;
}

}  // namespace

QCoro::Task<void> ContactCallStarter::start(PagePorts pages, QPointer<QWidget> shown, Json person) {
  const QString slot = mapread::textOr(mapread::present(person, "slot_id"));
  if (!pages || slot.isEmpty()) co_return;
  AppNotificationService::loading(QStringLiteral("Подготовка звонка..."));
  std::exception_ptr failure;
  std::optional<ContactsScreenSources::OpenedChat> opened;
  try {
    auto opening = PagePorts::openChatBySlot(pages, slot);
    opened = co_await opening;
  } catch (...) {
    // Only stored here, so that the check after the try decides first: once the window is gone,
    // the failure ends without a toast.
    failure = std::current_exception();
  }
  if (!pages) co_return;
  if (failure) {
    const QString text = exceptionMessage(failure, QStringLiteral("Неизвестная ошибка"));
    AppLogger::instance().e(QStringLiteral("Ошибка подготовки звонка: ") + text);
    AppNotificationService::error(QStringLiteral("Ошибка: ") + text);
    co_return;
  }
  if (!opened) co_return;
  AppNotificationService::dismiss();
  Json extra{{"action", "start_call"},
             {"chatId", opened->chatId},
             {"chatTitle", toStd(opened->title)},
             {"contactSlotId", toStd(slot)}};
  // The value is copied as it stands, so the id keeps the JSON type it had in the row.
  if (const Json* user = mapread::present(person, "user_id")) extra["contactUserId"] = *user;
  if (const auto avatar = mapread::textAt(person, {"avatar_url"})) extra["contactAvatarUrl"] = toStd(*avatar);
  const NavigationContext context = navigationOf(pages, shown);
  // Runs when the navigation layer calls it, hence the fresh test of both the window and its call
  // service.
  auto remember = [pages](const QString& path) {
    if (pages && pages.hasCallService()) pages.calls().setReturnPath(path);
  };
  NavigationIntentLayer::startCall(context, remember, NavigationIntentMode::stack, extra);
}

}  // namespace tamrix
