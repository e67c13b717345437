#pragma once

#include "features/conversation/message_rules/message_link_tap_rules.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

namespace tamrix {

class Clock;
class QRContactService;
class UrlOpener;

// Carries out the taps on the links and contact ids of a conversation's messages: adds a contact,
// shows the Telegram link sheet, or opens a web link. Lives as long as the conversation's list;
// an add-contact flow that ends after it is gone shows no result.
class MessageLinkActions : public QObject {
  Q_OBJECT
public:
  struct Deps {
    UrlOpener* opener = nullptr;                                            // no links open without one
    QRContactService* contacts = nullptr;                                   // no contact is added without one
    Clock* clock = nullptr;                                                 // the system clock when none
    std::function<void(const TelegramLinkParseResult&)> showTelegramSheet;  // none: a Telegram tap does nothing
  };

  explicit MessageLinkActions(Deps deps, QObject* parent = nullptr);

  // Each completes when what the tap started is done (the contact added and its toast shown).
  QCoro::Task<void> tapLink(QString url);
  QCoro::Task<void> tapSlotId(QString slotId);
  // The in-app view first, the default application when that reports failure; only http and https.
  void openExternal(const QString& url);

Q_SIGNALS:
  // An add-contact flow ended and its result was shown.
  void contactFlowFinished();

private:
  static QCoro::Task<void> _run(QPointer<MessageLinkActions> self, LinkTapDecision decision);

  Deps _deps;
};

}  // namespace tamrix
