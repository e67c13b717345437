#include "config/quic_routing_types.h"

namespace tamrix {

QString quicServiceKindName(QuicServiceKind kind) {
  switch (kind) {
    case QuicServiceKind::api:
      return QStringLiteral("api");
    case QuicServiceKind::realtimeChat:
      return QStringLiteral("realtimeChat");
    case QuicServiceKind::callsSignaling:
      return QStringLiteral("callsSignaling");
    case QuicServiceKind::callsMedia:
      return QStringLiteral("callsMedia");
    case QuicServiceKind::filesUpload:
      return QStringLiteral("filesUpload");
    case QuicServiceKind::filesDownload:
      return QStringLiteral("filesDownload");
  }
  return QStringLiteral("api");
}

QString quicRouteModeText(QuicServiceRouteMode mode) {
  switch (mode) {
    case QuicServiceRouteMode::useGlobal:
      return QStringLiteral("global");
    case QuicServiceRouteMode::legacy:
      return QStringLiteral("legacy");
    case QuicServiceRouteMode::quic:
      return QStringLiteral("quic");
  }
  return QStringLiteral("global");
}

QuicServiceRouteMode parseQuicRouteMode(const std::optional<QString>& text) {
  if (!text) return QuicServiceRouteMode::useGlobal;
  const QString t = text->trimmed().toLower();
  if (t == QStringLiteral("legacy")) return QuicServiceRouteMode::legacy;
  if (t == QStringLiteral("quic")) return QuicServiceRouteMode::quic;
  return QuicServiceRouteMode::useGlobal;
}

QuicRuntimeStatus QuicRuntimeStatus::initial(QuicServiceKind service) {
  QuicRuntimeStatus s;
  s.service = service;
  s.transport = QuicTransportKind::legacy;
  s.label = QStringLiteral("Legacy");
  return s;
}

QuicRuntimeStatus QuicRuntimeStatus::copyWith(QuicTransportKind newTransport, const QString& newLabel,
                                              const QDateTime& newUpdatedAt, const Changes& changes) const {
  QuicRuntimeStatus s = *this;
  s.transport = newTransport;
  s.label = newLabel;
  s.updatedAt = newUpdatedAt;
  if (changes.clearFallback)
    s.fallbackTransport.reset();
  else if (changes.fallbackTransport)
    s.fallbackTransport = changes.fallbackTransport;
  if (changes.clearReason)
    s.reason.reset();
  else if (changes.reason)
    s.reason = changes.reason;
  if (changes.clearLastError)
    s.lastError.reset();
  else if (changes.lastError)
    s.lastError = changes.lastError;
  return s;
}

}  // namespace tamrix
