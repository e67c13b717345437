#pragma once

#include <QString>

namespace tamrix::wire {

// How the server knows this client: every desktop install of the program is "macos" to it
// (`device_type`, `platform`, `X-Client-Platform`, the device ids' prefix), whatever system it
// runs on. These are the server's contract and stay as written; what the person sees says Linux.
inline constexpr char kClientPlatform[] = "macos";
inline constexpr char kDeviceIdPrefix[] = "macos_";

inline QString clientPlatform() { return QString::fromLatin1(kClientPlatform); }

}  // namespace tamrix::wire
