#pragma once

namespace tamrix {

// How a chat's messages are kept, as its badge shows it: none yet, by the server, end to end with
// verified keys, end to end through a fallback, or unavailable.
enum class ChatEncryptionType { none, server, verified, fallback, unavailable };

}  // namespace tamrix
