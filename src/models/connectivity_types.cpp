/*
 * Turns the network and connection enums into text equal to the enumerator names, through switches
 * that have no default branch.
 */
#include "models/connectivity_types.h"

namespace tamrix {

QString networkTypeName(NetworkType type) {
  switch (type) {
    case NetworkType::wifi:
      return QStringLiteral("wifi");
    case NetworkType::mobile:
      return QStringLiteral("mobile");
    case NetworkType::ethernet:
      return QStringLiteral("ethernet");
    case NetworkType::vpn:
      return QStringLiteral("vpn");
    case NetworkType::bluetooth:
      return QStringLiteral("bluetooth");
    case NetworkType::other:
      return QStringLiteral("other");
    case NetworkType::none:
      return QStringLiteral("none");
  }
  // Reached only by a value outside the enumerators, such as a cast integer; it then reads as no
  // network.
  return QStringLiteral("none");
}

QString connectionStatusName(AppConnectionStatus status) {
  switch (status) {
    case AppConnectionStatus::online:
      return QStringLiteral("online");
    case AppConnectionStatus::connecting:
      return QStringLiteral("connecting");
    case AppConnectionStatus::waitingNetwork:
      return QStringLiteral("waitingNetwork");
    case AppConnectionStatus::serverUnreachable:
      return QStringLiteral("serverUnreachable");
    case AppConnectionStatus::sessionExpired:
      return QStringLiteral("sessionExpired");
  }
  // A value outside the enumerators reads as still connecting, so the fallback reports neither a
  // working link nor a failure.
  return QStringLiteral("connecting");
}

}  // namespace tamrix
