#pragma once

#include "core/json.h"
#include "services/account/account_profiles_service.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

namespace tamrix {

namespace platform {
class Preferences;
}

// The account gate of server events: whether an event is meant for an active saved account of this
// installation. An event that names no recipient, an installation without saved accounts and a
// failure to read them all let the event through; a call event addressed to the account signed in
// last, or an invite while only one account is saved, passes too, with a warning.
class ActiveAccountGate : public QObject {
  Q_OBJECT
public:
  // The saved accounts whose state is active; none: no saved accounts.
  using ActiveAccountsLoader = std::function<QCoro::Task<QList<AccountProfileMeta>>()>;

  ActiveAccountGate(ActiveAccountsLoader activeAccounts, platform::Preferences* prefs, QObject* parent = nullptr);

  // `label` names the channel and the event ("sse_call_invite"); it also gives a payload without a
  // type its call event type.
  QCoro::Task<bool> isPayloadForActiveAccount(Json payload, QString label);

private:
  ActiveAccountsLoader _activeAccounts;
  platform::Preferences* _prefs;
};

}  // namespace tamrix
