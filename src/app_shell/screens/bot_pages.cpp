/*
 * Builds a window's bot screens and the services they share. A screen calls a service callback,
 * which pushes a pageless route whose values carry the bot's id and user name; pushedPage reads
 * them back and builds the screen for the route's name, so route names and value keys must match
 * on both sides. Integration QR values travel through a process-wide map instead, with only their
 * key in the route. The callbacks that push hold the router by QPointer and do nothing once it is
 * gone.
 */
#include "app_shell/screens/bot_pages.h"

#include "app_shell/page_ports.h"
#include "app_shell/process_services.h"
#include "config/deployment_settings.h"
#include "core/clock.h"
#include "features/bots/data/bots_api.h"
#include "features/bots/screens/bot_integration_qr_screen.h"
#include "features/bots/screens/bot_pair_connect_screen.h"
#include "features/bots/screens/bot_profile_screen.h"
#include "features/bots/screens/bot_sent_messages_screen.h"
#include "features/bots/screens/bot_webhook_log_screen.h"
#include "features/bots/screens/bot_webhook_setup_screen.h"
#include "features/bots/screens/my_bots_screen.h"
#include "features/chat/chat_service.h"
#include "features/chat_list/widgets/chat_picker_dialog.h"
#include "features/devices/screens/qr_scanner_sheet.h"
#include "providers/session/auth_provider.h"
#include "router/navigator_entry.h"
#include "router/router.h"
#include "services/account/active_slot.h"
#include "services/chat/chat_list_loader.h"
#include "services/chat/chat_name_helper.h"
#include "services/contacts/contacts_service.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QCoroSignal>
#include <QHash>
#include <QUuid>

namespace tamrix {

namespace {

// The integration QR values on their way to the page that shows them, by hand-over key.
QHash<QString, BotIntegrationQrValues>& handoffs() {
  // One map serves every window of the process and is created on the first call. An entry exists
  // only from the push in showIntegrationQr until pushedPage takes it or the push returns.
  static QHash<QString, BotIntegrationQrValues> values;
  return values;
}

// Reads leniently: values that are no object, a missing key and a value that is no string all give
// an empty string. A numeric bot_id of 42 therefore reads as empty, which is why the pushes write
// ids as text.
QString textValue(const Json& values, const char* key) {
  if (!values.is_object()) return {};
  const auto it = values.find(key);
  return it != values.end() && it->is_string() ? toQString(it->get<std::string>()) : QString();
}

// Parameters are taken by value because the coroutine outlives the call that started it.
QCoro::Task<std::optional<int64_t>> pickChatIn(PagePorts pages, QPointer<QWidget> window, bool warmUp) {
  if (!pages || !window) co_return std::nullopt;
  const std::vector<Contact> contacts = co_await pages.contacts().loadLocalContacts();
  // The window or its services can go away while the contacts load, so both are tested again
  // before anything is read from them.
  if (!pages || !window) co_return std::nullopt;
  const ChatNameHelper::ContactsMap names = ChatNameHelper::buildContactsMap(contacts);
  QHash<QString, QString> avatars;
  for (const Contact& contact : contacts) {
    const QString url = contact.avatarUrl.value_or(QString()).trimmed();
    if (url.isEmpty()) continue;
    // Each picture is filed under the contact's id in upper case and, if known, under the user id
    // in decimal. A contact "ab12" with user id 42 is found as "AB12" and as "42", so lookups by
    // contact id must use upper case.
    avatars.insert(contact.id.toUpper(), url);
    if (contact.userId) avatars.insert(QString::number(*contact.userId), url);
  }
  const ChatListLoader* chats = &pages.chat().chatListLoader();
  const std::optional<QString> slot = pages.process().activeSlot().current();
  // The user's id may be a JSON integer or a string; both end up as text, and any other type
  // leaves the viewer without a user id.
  std::optional<QString> userId;
  if (const auto& user = pages.auth().currentUser(); user && user->is_object() && user->contains("id")) {
    const Json& id = (*user)["id"];
    if (id.is_number_integer()) userId = QString::number(id.get<int64_t>());
    if (id.is_string()) userId = toQString(id.get<std::string>());
  }
  if (warmUp) ChatPickerDialog::warmupCache(chats, slot.value_or(QString()));
  auto* picker = new ChatPickerDialog(chats, pages.process().avatarCache(), ChatPickerDialog::Viewer{slot, userId},
                                      names, avatars);
  const std::optional<int64_t> picked = co_await ChatPickerDialog::pick(window, picker);
  co_return picked;
}

// The task lasts as long as the pushed page stays on the router, so awaiting it means waiting for
// the page to leave. Without a router it ends at once and stores nothing.
QCoro::Task<void> showIntegrationQr(QPointer<Router> router, BotIntegrationQrValues values) {
  if (!router) co_return;
  const QString handoff = QUuid::createUuid().toString(QUuid::WithoutBraces);
  handoffs().insert(handoff, values);
  // The page has to be built while this push runs, because the entry is removed right after it and
  // pushedPage returns null for a key it cannot find.
  const QString key = router->pushPageless(BotPages::kIntegrationQr, Json{{"handoff", toStd(handoff)}});
  // Whatever happens to the page, the values do not stay behind it.
  handoffs().remove(handoff);
  // A change may concern some other route, so the entries are searched for this key again after
  // each signal.
  while (router) {
    const auto& entries = router->entries();
    if (std::none_of(entries.begin(), entries.end(), [&](const NavigatorEntry& e) { return e.key == key; })) break;
    co_await qCoro(router.data(), &Router::changed);
  }
}

}  // namespace

QStringList BotPages::pushedNames() {
  return {kSentMessages, kPairConnect, kWebhookSetup, kWebhookLog, kIntegrationQr};
}

QCoro::Task<std::optional<QString>> BotPages::scanWithSheet(QPointer<QWidget> window, Clock* clock) {
  if (!window || !clock) co_return std::nullopt;
  // The sheet reads one code, from the camera or a picked picture; the first one found closes it.
  auto scanned = std::make_shared<std::optional<QString>>();
  // The callback is made before the sheet exists, so it reaches the sheet through this shared
  // slot, filled after open returns. Until then the slot is null and a scan only stores its text.
  auto sheet = std::make_shared<QPointer<GlassOverlay>>();
  QrScannerSheet::OnScanned onScanned = [scanned, sheet](QString text, bool) -> QCoro::Task<void> {
    *scanned = std::move(text);
    if (*sheet) (*sheet)->close();
    co_return;
  };
  QPointer<GlassOverlay> overlay = QrScannerSheet::open(window->window(), *clock, std::move(onScanned));
  *sheet = overlay;
  // Resumes however the sheet was closed. If no code was read, the shared optional is still empty
  // and the caller gets none.
  co_await GlassOverlay::result(overlay);
  std::optional<QString> text = *scanned;
  co_return text;
}

BotServices BotPages::services(const PagePorts& pages, Router& router) {
  auto services = std::make_shared<BotScreenServices>();
  services->api = pages.bots();
  services->clock = &pages.process().clock();
  services->integrationSite = DeploymentSettings::current().integrationSiteUrl;
  services->publicLinkBase = DeploymentSettings::current().publicBotLinkBase;
  PagePorts weak(pages);
  services->pickChat = [weak](QPointer<QWidget> window, bool warmUp) { return pickChatIn(weak, window, warmUp); };
  Clock* clock = services->clock;
  services->scanQr = [clock](QPointer<QWidget> window) { return scanWithSheet(window, clock); };
  QPointer<Router> nav(&router);
  // Shared by the three pages that always belong to one bot.
  const auto push = [nav](const QString& name, const QString& id, const QString& username) {
    if (nav) nav->pushPageless(name, Json{{"bot_id", toStd(id)}, {"username", toStd(username)}});
  };
  services->openSentMessages = [push](QString id, QString username) { push(kSentMessages, id, username); };
  services->openWebhookSetup = [push](QString id, QString username) { push(kWebhookSetup, id, username); };
  services->openWebhookLog = [push](QString id, QString username) { push(kWebhookLog, id, username); };
  // A missing id leaves the key out instead of writing an empty string: pushedPage tests for the
  // key's presence, so the screen receives nullopt and not an empty id.
  services->openPairConnect = [nav](std::optional<QString> id, QString username) {
    if (!nav) return;
    Json values = Json::object();
    if (id) values["bot_id"] = toStd(*id);
    values["username"] = toStd(username);
    nav->pushPageless(kPairConnect, values);
  };
  services->openIntegrationQr = [nav](BotIntegrationQrValues values) { return showIntegrationQr(nav, values); };
  return services;
}

QWidget* BotPages::myBots(BotServices services, Router& router, QWidget* parent) {
  QPointer<Router> nav(&router);
  return new MyBotsScreen(
      std::move(services),
      [nav] {
        if (nav) nav->popOrGoLater(QStringLiteral("/"));
      },
      parent);
}

QWidget* BotPages::profile(BotServices services, Router& router, const QString& username, QWidget* parent) {
  QPointer<Router> nav(&router);
  return new BotProfileScreen(
      std::move(services), username,
      [nav] {
        if (nav) nav->popOrGoLater(QStringLiteral("/"));
      },
      parent);
}

QWidget* BotPages::pushedPage(BotServices services, Router& router, const NavigatorEntry& route, QWidget* parent) {
  QPointer<Router> nav(&router);
  const QString key = route.key;
  // Removes this page's own route by key, so the right page goes even if another route lies on top
  // of it.
  std::function<void()> back = [nav, key] {
    if (nav) nav->removeRoute(key);
  };
  const QString id = textValue(route.extra, "bot_id");
  QString username = textValue(route.extra, "username");
  if (username.isEmpty()) username = QStringLiteral("bot");
  if (route.name == kSentMessages) return new BotSentMessagesScreen(services, id, username, back, parent);
  if (route.name == kWebhookSetup) return new BotWebhookSetupScreen(services, id, username, back, parent);
  if (route.name == kWebhookLog) return new BotWebhookLogScreen(services, id, username, back, parent);
  if (route.name == kPairConnect) {
    const bool given = route.extra.is_object() && route.extra.contains("bot_id");
    return new BotPairConnectScreen(services, given ? std::optional<QString>(id) : std::nullopt, username, back,
                                    parent);
  }
  if (route.name == kIntegrationQr) {
    // The values can be taken once. They are copied out before the erase invalidates the iterator,
    // and a second build of the same route finds nothing and gives null.
    const auto it = handoffs().find(textValue(route.extra, "handoff"));
    if (it == handoffs().end()) return nullptr;
    BotIntegrationQrValues values = it.value();
    handoffs().erase(it);
    // The path is appended as it stands, so the configured site must not end in a slash.
    const QString redeem = services->integrationSite + QStringLiteral("/api/v1/integrations/redeem");
    return new BotIntegrationQrScreen(std::move(values), redeem, services->clock ? *services->clock : Clock::system(),
                                      back, parent);
  }
  return nullptr;
}

}  // namespace tamrix
