#pragma once

#include "platform/quic/quic_config.h"

namespace tamrix {

// Process-wide set-up of the QUIC transport (GnuTLS and ngtcp2) and the client defaults that
// every client endpoint starts from when its owner gives none (the API bridge and the file
// transfers take them as they are).
class QuicLibrary {
public:
  // Initialises the TLS library and checks the QUIC library. Throws `QuicException` on failure,
  // and a `QuicException` whose text says "already initialized" on a second call.
  static void initialize();
  static bool isInitialized();

  static const QuicClientConfig& clientDefaults();
  static void setClientDefaults(QuicClientConfig config);
};

}  // namespace tamrix
