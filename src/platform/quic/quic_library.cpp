/*
 * Brings up the TLS library once per process and keeps the client defaults in a function-local
 * static, which is built on first use and does not depend on `initialize`.
 */
#include "platform/quic/quic_library.h"

#include "platform/quic/quic_exception.h"

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>

namespace tamrix {
namespace {

bool gInitialized = false;

QuicClientConfig& defaults() {
  static QuicClientConfig config;
  return config;
}

}  // namespace

void QuicLibrary::initialize() {
  if (gInitialized) throw QuicException(QStringLiteral("QUIC library already initialized"));
  if (ngtcp2_version(0) == nullptr) throw QuicException(QStringLiteral("QUIC library not available"));
  if (int rv = gnutls_global_init(); rv != GNUTLS_E_SUCCESS) {
    throw QuicException(QStringLiteral("TLS library init failed: %1").arg(QString::fromUtf8(gnutls_strerror(rv))));
  }
  // Set last, so an `initialize` that threw leaves the flag false and may be called again.
  gInitialized = true;
}

bool QuicLibrary::isInitialized() { return gInitialized; }

const QuicClientConfig& QuicLibrary::clientDefaults() { return defaults(); }

// Assigns in place: references already handed out by `clientDefaults` see the new values.
void QuicLibrary::setClientDefaults(QuicClientConfig config) { defaults() = std::move(config); }

}  // namespace tamrix
