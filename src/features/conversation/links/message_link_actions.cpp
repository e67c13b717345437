/*
 * Acts on the decisions of MessageLinkTapRules: a tap is first turned into a decision, then _run
 * shows a toast or sheet, opens the link, logs, or adds a contact. Only adding a contact waits, so
 * that branch alone must expect the object to be gone when it resumes.
 */
#include "features/conversation/links/message_link_actions.h"

#include "core/clock.h"
#include "logging/logger.h"
#include "platform/desktop/url_opener.h"
#include "services/contacts/qr_contact_service.h"
#include "services/notifications/app_notification_service.h"

namespace tamrix {

MessageLinkActions::MessageLinkActions(Deps deps, QObject* parent) : QObject(parent), _deps(std::move(deps)) {}

QCoro::Task<void> MessageLinkActions::tapLink(QString url) {
  return _run(QPointer<MessageLinkActions>(this), MessageLinkTapRules::linkTap(url));
}

QCoro::Task<void> MessageLinkActions::tapSlotId(QString slotId) {
  return _run(QPointer<MessageLinkActions>(this), MessageLinkTapRules::slotIdTap(slotId));
}

void MessageLinkActions::openExternal(const QString& url) {
  // Checked here as well as in _run, because this method is public and can be called with a URL no
  // rule has seen.
  const LinkTapDecision decision = MessageLinkTapRules::external(url);
  if (decision.kind != LinkTapDecision::Kind::openExternal) {
    if (!decision.debugLine.isEmpty()) AppLogger::instance().d(decision.debugLine);
    return;
  }
  if (!_deps.opener) return;
  // The default application is tried only when the in-app view returns false, so a link is not
  // opened twice.
  if (!_deps.opener->openInApp(decision.url)) _deps.opener->openExternal(decision.url);
}

QCoro::Task<void> MessageLinkActions::_run(QPointer<MessageLinkActions> self, LinkTapDecision decision) {
  using K = LinkTapDecision::Kind;
  switch (decision.kind) {
    case K::errorToast:
      AppNotificationService::error(decision.toast);
      co_return;
    case K::telegramSheet:
      if (self->_deps.showTelegramSheet && decision.telegram) self->_deps.showTelegramSheet(*decision.telegram);
      co_return;
    case K::openExternal:
      self->openExternal(decision.url.toString());
      co_return;
    case K::nothing:
      if (!decision.debugLine.isEmpty()) AppLogger::instance().d(decision.debugLine);
      co_return;
    case K::addContact:
      break;
  }
  QRContactService* contacts = self->_deps.contacts;
  if (!contacts) co_return;
  // Copied before the wait, as _deps cannot be read once the object is gone.
  Clock* clock = self->_deps.clock;
  // A link in a message is only a rumour of a contact: its slot id is taken, nothing else.
  QRParsedData data;
  data.slotId = decision.slotId;
  auto adding = contacts->addContactFromQR(std::move(data), QrContactSource::chatLink);
  const QRContactResult result = co_await adding;
  // Losing the object does not undo the add; only the toast and the signal are left out.
  if (!self) co_return;
  QRContactService::showResultSnackBar(self, result, clock ? *clock : Clock::system());
  Q_EMIT self->contactFlowFinished();
}

}  // namespace tamrix
