#pragma once

#include <QString>
#include <QStringList>

namespace tamrix {

// The stored per-service QUIC routing that network policy reads and writes: the global switch and
// one route mode per service. Services are named as the routing names them ("api",
// "realtimeChat", "callsSignaling", "callsMedia", "filesUpload", "filesDownload"), modes by the
// texts "useGlobal", "legacy" and "quic". The routing configuration provides the real store, whose
// writers also keep the legacy call transport preference in line.
class QuicRouteStore {
public:
  virtual ~QuicRouteStore() = default;

  // The routed services in their fixed order.
  static QStringList serviceNames() {
    return {QStringLiteral("api"),        QStringLiteral("realtimeChat"), QStringLiteral("callsSignaling"),
            QStringLiteral("callsMedia"), QStringLiteral("filesUpload"),  QStringLiteral("filesDownload")};
  }

  // Stored value; false when absent.
  virtual bool isGlobalEnabled() const = 0;
  // Stored mode read leniently: trimmed and lower-cased "legacy" or "quic", anything else
  // "useGlobal".
  virtual QString serviceMode(const QString& service) const = 0;
  // Writers throw `AppException` when the value cannot be stored.
  virtual void setGlobalEnabled(bool enabled) = 0;
  virtual void setServiceMode(const QString& service, const QString& mode) = 0;
};

}  // namespace tamrix
