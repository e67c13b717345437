#pragma once

#include <QList>
#include <QString>

namespace tamrix {

// The active kind of network; also the kinds of link the connectivity monitor reports (a list of
// them; `none` when there is no link).
enum class NetworkType { wifi, mobile, ethernet, vpn, bluetooth, other, none };

enum class AppConnectionStatus { online, connecting, waitingNetwork, serverUnreachable, sessionExpired };

QString networkTypeName(NetworkType type);
QString connectionStatusName(AppConnectionStatus status);

using NetworkLinks = QList<NetworkType>;

}  // namespace tamrix
