// The router's handlers of the events that are not about calls or chat messages: a revoked
// session, the two runtime-control events, the service announcement; and the sign-out request
// that tells the server this device no longer takes notifications.

#include "app_shell/notification_router/session_event_handlers.h"

#include "app_shell/notification_router/call_event_readers.h"
#include "core/errors/app_exception.h"
#include "logging/logger.h"
#include "platform/preferences.h"
#include "services/account/account_profiles_service.h"
#include "services/account/device_id_helper.h"
#include "services/api/api_service.h"
#include "services/policy/client_runtime_control_service.h"
#include "services/policy/runtime_action_handled_list.h"

namespace tamrix {
namespace {

// The text of a failure for this file's log lines; an AppException is asked for its message()
// because that is its own wording, not what().
QString sessionErrorText(const std::exception& error) {
  if (const auto* app = dynamic_cast<const AppException*>(&error)) return app->message();
  return QString::fromUtf8(error.what());
}

// Both sides of the slot comparison pass through here, so case and outer spaces do not matter: "
// a1 " becomes "A1". A missing slot becomes the empty string, which the callers treat as no slot.
QString normalizedSlot(const std::optional<QString>& slot) { return slot.value_or(QString()).trimmed().toUpper(); }

}  // namespace

// The hooks and the API pointer are kept as references, so what is wired or set after construction
// is seen here. Both must outlive this object.
SessionEventHandlers::SessionEventHandlers(Parts parts, QObject* parent)
    : QObject(parent),
      _prefs(parts.prefs),
      _runtimeControl(parts.runtimeControl),
      _accountProfiles(parts.accountProfiles),
      _deviceIds(parts.deviceIds),
      _session(parts.session),
      _apiService(parts.api) {}

// This and the next two methods pass a QPointer to a static coroutine, which can then notice after
// each await that the handlers are gone.
QCoro::Task<void> SessionEventHandlers::handleSessionRevokedPayload(Json data, QString source) {
  return _handleSessionRevokedPayload(QPointer<SessionEventHandlers>(this), std::move(data), std::move(source));
}

QCoro::Task<void> SessionEventHandlers::handleRuntimePolicyEvent(Json data, QString source) {
  return _handleRuntimePolicyEvent(QPointer<SessionEventHandlers>(this), std::move(data), std::move(source));
}

QCoro::Task<void> SessionEventHandlers::handleRuntimeActionEnvelope(Json data, QString source) {
  return _handleRuntimeActionEnvelope(QPointer<SessionEventHandlers>(this), std::move(data), std::move(source));
}

// Finds which saved account the event means, marks it revoked, and signs out only if that account
// is the one in use. Each await is followed by a check of `self`, because the object may be
// destroyed while the profiles or the sign-out are at work.
QCoro::Task<void> SessionEventHandlers::_handleSessionRevokedPayload(QPointer<SessionEventHandlers> self, Json data,
                                                                     QString source) {
  if (!self) co_return;
  const std::optional<int64_t> userId = CallEventReaders::recipientUserId(data);
  const std::optional<QString> slotId = CallEventReaders::recipientSlotId(data);
  std::optional<QString> target = slotId;
  AccountProfilesService* profiles = self->_accountProfiles;
  // The event's own slot wins; a blank one counts as missing. Only then is the slot looked up by
  // the recipient's user id, which needs both the id and the profiles service.
  if ((!target || target->trimmed().isEmpty()) && userId && profiles) {
    auto resolving = profiles->resolveActiveSlotByLinkedUserId(*userId);
    target = co_await resolving;
    if (!self) co_return;
  }
  const QString slot = normalizedSlot(target);
  // With no slot found, no account is touched: guessing the active one could sign out an account
  // the event was not about.
  if (slot.isEmpty()) {
    AppLogger::instance().w(
        QStringLiteral("⚠️ session_revoked (%1): target account not resolved (recipient_user_id=%2, "
                       "recipient_slot_id=%3)")
            .arg(source, userId ? QString::number(*userId) : QStringLiteral("null"),
                 slotId.value_or(QStringLiteral("null"))));
    co_return;
  }
  const QString reason = QStringLiteral("session_revoked");
  // Done before the navigator and the signed-in account are looked at, so the saved account is
  // marked even when no window is ready or another account is in use.
  if (profiles) {
    auto marking = profiles->markRevoked(slot, reason);
    co_await marking;
    if (!self) co_return;
  }
  const SessionEventHooks& hooks = self->_session;
  // An unset hook counts the same as one that returns false; calling an empty std::function would
  // throw.
  if (!hooks.hasNavigator || !hooks.hasNavigator()) co_return;
  try {
    const QString signedIn = hooks.signedInSlotId ? normalizedSlot(hooks.signedInSlotId()) : QString();
    // For example, with "B2" signed in, a revoked "A1" has been marked above and nothing more
    // happens. Nobody signed in gives an empty slot and ends here too.
    if (signedIn.isEmpty() || signedIn != slot) co_return;
    AppLogger::instance().w(QStringLiteral("🚫 Active account revoked (%1) → force logout and splash").arg(slot));
    if (hooks.logout) {
      // A local copy of the hook keeps its callable alive in this frame until the sign-out ends,
      // even if the hook is replaced meanwhile.
      const auto logout = hooks.logout;
      co_await logout();
      if (!self) co_return;
    }
    // Marked a second time so that the revoked state is the last thing this handler writes to the
    // profile, whatever the sign-out did to it.
    if (profiles) {
      auto markingAgain = profiles->markRevoked(slot, reason);
      co_await markingAgain;
      if (!self) co_return;
    }
    const SessionEventHooks& after = self->_session;
    // The navigator is asked again because it may have gone away during the awaits above.
    if (after.hasNavigator && after.hasNavigator() && after.go) after.go(QStringLiteral("/splash"));
  } catch (const std::exception& error) {
    if (!self) co_return;
    AppLogger::instance().w(QStringLiteral("⚠️ session_revoked handling failed: %1").arg(sessionErrorText(error)));
  }
}

QCoro::Task<void> SessionEventHandlers::_handleRuntimePolicyEvent(QPointer<SessionEventHandlers> self, Json data,
                                                                  QString source) {
  if (!self || !self->_runtimeControl) co_return;
  ClientRuntimeControlService* runtime = self->_runtimeControl;
  auto refreshing = runtime->handlePolicyChangedEvent(std::move(data), std::move(source));
  co_await refreshing;
}

std::optional<QString> SessionEventHandlers::_extractRuntimeActionId(const Json& data) {
  return RuntimeActionHandledList::extractActionId(data);
}

// Without preferences nothing is remembered, so this answers false and only the in-flight set
// holds back a repeat. The list object is built anew for each call; what it remembers has to live
// in the preferences.
bool SessionEventHandlers::_wasRuntimeActionHandled(const QString& id) const {
  if (!_prefs) return false;
  return RuntimeActionHandledList(*_prefs).wasHandled(id);
}

void SessionEventHandlers::_markRuntimeActionHandled(const QString& id) {
  if (!_prefs) return;
  RuntimeActionHandledList(*_prefs).markHandled(id);
}

// Performs an action once by its id. An id delivered on "sse" and again on "ws" while the first is
// still running is stopped by the in-flight set; delivered after it succeeded, it is stopped by
// the handled list.
QCoro::Task<void> SessionEventHandlers::_handleRuntimeActionEnvelope(QPointer<SessionEventHandlers> self, Json data,
                                                                     QString source) {
  if (!self) co_return;
  const std::optional<QString> id = _extractRuntimeActionId(data);
  // Without an id a repeat could not be recognised, so the action is not performed at all.
  if (!id) {
    AppLogger::instance().w(QStringLiteral("⚠️ Runtime action ignored: missing action id (%1)").arg(source));
    co_return;
  }
  if (self->_runtimeActionsInFlight.contains(*id)) co_return;
  if (self->_wasRuntimeActionHandled(*id)) co_return;
  // Checked before the id is recorded anywhere, so an action that arrives without the
  // runtime-control service can still be performed on a later delivery.
  if (!self->_runtimeControl) co_return;
  // There is no await between the check of the set and this insert, so two deliveries on the same
  // thread cannot both get past it. Every later path on which the object still exists must remove
  // the id again, or the action stays blocked until restart.
  self->_runtimeActionsInFlight.insert(*id);
  ClientRuntimeControlService* runtime = self->_runtimeControl;
  try {
    // `data` and `source` are passed without a move, as the failure log below still needs
    // `source`.
    auto performing = runtime->handleActionEvent(data, source);
    co_await performing;
  } catch (const std::exception& error) {
    // Caught here, where the channels start the handler without waiting: an action that threw is
    // not remembered, so a later delivery performs it again.
    if (!self) co_return;
    self->_runtimeActionsInFlight.remove(*id);
    AppLogger::instance().e(QStringLiteral("❌ Runtime action %1 failed (%2)").arg(*id, source),
                            sessionErrorText(error));
    co_return;
  }
  if (!self) co_return;
  // Marked as handled before it leaves the in-flight set, so the id is never absent from both
  // after a success.
  self->_markRuntimeActionHandled(*id);
  self->_runtimeActionsInFlight.remove(*id);
}

void SessionEventHandlers::handleServiceAnnouncement(const Json& data) {
  // An announcement that arrives with no navigator is logged and dropped; it is not kept for
  // later.
  if (!_session.hasNavigator || !_session.hasNavigator()) {
    AppLogger::instance().w(QStringLiteral("⚠️ No nav context for service announcement"));
    return;
  }
  try {
    if (_session.showAnnouncement) _session.showAnnouncement(data);
  } catch (const std::exception& error) {
    AppLogger::instance().e(QStringLiteral("❌ Service announcement provider error"), sessionErrorText(error));
  }
}

// A member coroutine, so it takes its own QPointer before the first await and checks it after each
// one, before any member is touched again.
QCoro::Task<void> SessionEventHandlers::unregisterCurrentSessionDeviceToken() {
  QPointer<SessionEventHandlers> self(this);
  if (_apiService) {
    try {
      std::optional<QString> deviceId;
      if (_deviceIds) {
        // The inner try keeps a failed read of the device id from stopping the request, which is
        // then sent without the id.
        try {
          DeviceIdHelper* ids = _deviceIds;
          const QString read = co_await ids->getDeviceId();
          if (!self) co_return;
          // Trimming only decides whether the id is blank; the id is sent as read. "d1" gives a
          // body with deviceId "d1" and reason "logout", a blank id gives the reason alone.
          if (!read.trimmed().isEmpty()) deviceId = read;
        } catch (const std::exception&) {
          if (!self) co_return;
        }
      }
      // This platform has no push token, so the body never carries `fcmToken`.
      Json body = Json::object();
      if (deviceId) body["deviceId"] = toStd(*deviceId);
      body["reason"] = "logout";
      // Read again because the API pointer follows the router's and may have changed or become
      // null while the device id was being read.
      ApiService* api = _apiService;
      if (api) {
        auto unregistering = api->post(QStringLiteral("/users/unregister-fcm-token"), body);
        co_await unregistering;
        if (!self) co_return;
      }
    } catch (const std::exception& error) {
      if (!self) co_return;
      AppLogger::instance().w(QStringLiteral("⚠️ Push unregister failed: %1").arg(sessionErrorText(error)));
    }
  }
}

}  // namespace tamrix
