#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>

#include <array>
#include <map>
#include <optional>

namespace tamrix {

// The services whose transport is routed, in the order screens and loops go through them.
enum class QuicServiceKind { api, realtimeChat, callsSignaling, callsMedia, filesUpload, filesDownload };
inline constexpr std::array<QuicServiceKind, 6> kQuicServiceKinds = {
    QuicServiceKind::api,        QuicServiceKind::realtimeChat, QuicServiceKind::callsSignaling,
    QuicServiceKind::callsMedia, QuicServiceKind::filesUpload,  QuicServiceKind::filesDownload};

// How a service is routed: by the global switch, always legacy, always QUIC.
enum class QuicServiceRouteMode { useGlobal, legacy, quic };

// The transport a service actually runs on.
enum class QuicTransportKind { legacy, quic };

// The name as declared ("realtimeChat"), used in preference keys.
QString quicServiceKindName(QuicServiceKind kind);
// "global", "legacy", "quic".
QString quicRouteModeText(QuicServiceRouteMode mode);
// Trimmed and lower-cased; "legacy" and "quic" name themselves, anything else is `useGlobal`.
QuicServiceRouteMode parseQuicRouteMode(const std::optional<QString>& text);

// The optional fields of a status report: a set clear flag wins, then a given value, else the
// old value stays.
struct QuicRuntimeStatusChanges {
  std::optional<QuicTransportKind> fallbackTransport;
  std::optional<QString> reason;
  std::optional<QString> lastError;
  bool clearFallback = false;
  bool clearReason = false;
  bool clearLastError = false;
};

// What one service runs on now, as last reported.
struct QuicRuntimeStatus {
  QuicServiceKind service = QuicServiceKind::api;
  QuicTransportKind transport = QuicTransportKind::legacy;
  std::optional<QuicTransportKind> fallbackTransport;
  std::optional<QString> reason;
  std::optional<QString> lastError;
  QString label;
  std::optional<QDateTime> updatedAt;  // local time; none for a status never reported

  using Changes = QuicRuntimeStatusChanges;

  static QuicRuntimeStatus initial(QuicServiceKind service);
  QuicRuntimeStatus copyWith(QuicTransportKind transport, const QString& label, const QDateTime& updatedAt,
                             const Changes& changes = {}) const;

  bool operator==(const QuicRuntimeStatus&) const = default;
};

// The routing state as the QUIC settings screen shows it.
struct QuicRoutingSnapshot {
  bool globalEnabled = false;
  std::map<QuicServiceKind, QuicServiceRouteMode> modes;
  std::map<QuicServiceKind, QuicRuntimeStatus> runtime;

  bool operator==(const QuicRoutingSnapshot&) const = default;
};

}  // namespace tamrix

Q_DECLARE_METATYPE(tamrix::QuicRuntimeStatus)
