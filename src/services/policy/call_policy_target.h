#pragma once

#include <QCoroTask>
#include <QString>

namespace tamrix {

// What network policy needs of the call service: whether a call runs, and the reload of call
// transport and security settings after the policy wrote them.
class CallPolicyTarget {
public:
  virtual ~CallPolicyTarget() = default;

  virtual bool hasActiveCall() const = 0;
  // False (and nothing reloaded) while a call is active: the settings then apply to the next call.
  virtual QCoro::Task<bool> reloadTransportPrefsFromPolicy(QString reason) = 0;
};

}  // namespace tamrix
