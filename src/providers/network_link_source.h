#pragma once

#include "models/connectivity_types.h"

#include <QCoroTask>
#include <QObject>

namespace tamrix {

// The connectivity monitor: the machine's current network links and their changes.
class NetworkLinkSource : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;
  ~NetworkLinkSource() override = default;

  // The links as they are now; may throw when the platform cannot be asked.
  virtual QCoro::Task<NetworkLinks> checkLinks() = 0;
  // Starts and stops reporting changes through `linksChanged`.
  virtual void startWatching() = 0;
  virtual void stopWatching() = 0;

Q_SIGNALS:
  void linksChanged(const tamrix::NetworkLinks& links);
};

}  // namespace tamrix
