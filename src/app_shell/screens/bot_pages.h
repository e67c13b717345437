#pragma once

#include "features/bots/screens/bot_screen_services.h"

#include <QString>
#include <QStringList>

class QWidget;

namespace tamrix {

class Clock;

class Router;
class PagePorts;
struct NavigatorEntry;

// The bot pages of a window over its services: "/my-bots", "/bot/<username>" and the per-bot pages
// pushed over them without a location of their own, each named below with its bot's id and user
// name as values. The integration QR's values never enter the router: its page takes them from a
// hand-over that lives until the page is built.
class BotPages {
public:
  BotPages() = delete;

  static inline const QString kSentMessages = QStringLiteral("bot-sent-messages");
  static inline const QString kPairConnect = QStringLiteral("bot-pair-connect");
  static inline const QString kWebhookSetup = QStringLiteral("bot-webhook-setup");
  static inline const QString kWebhookLog = QStringLiteral("bot-webhook-log");
  static inline const QString kIntegrationQr = QStringLiteral("bot-integration-qr");
  static QStringList pushedNames();

  // The window's bot services: the REST client, the chat picker over the local contacts, the QR
  // scanner and the pushes onto `router`.
  static BotServices services(const PagePorts& pages, Router& router);
  // The QR scanner sheet over `window` (camera or a picked picture): the first code read, or none.
  static QCoro::Task<std::optional<QString>> scanWithSheet(QPointer<QWidget> window, Clock* clock);

  static QWidget* myBots(BotServices services, Router& router, QWidget* parent);
  static QWidget* profile(BotServices services, Router& router, const QString& username, QWidget* parent);
  // The page of a pushed bot route; none for another name.
  static QWidget* pushedPage(BotServices services, Router& router, const NavigatorEntry& route, QWidget* parent);
};

}  // namespace tamrix
