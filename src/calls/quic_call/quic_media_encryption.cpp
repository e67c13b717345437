/*
 * Turns the two installed key holders and the required flag into yes-or-no answers about sealing,
 * opening and sending; a missing holder counts the same as an unusable one.
 */
#include "calls/quic_call/quic_media_encryption.h"

#include "calls/quic_media/quic_frame_decryptor_set.h"
#include "calls/quic_media/quic_frame_encryptor.h"

namespace tamrix {

std::shared_ptr<QuicFrameEncryptor> QuicMediaEncryption::usableEncryptor() const {
  return _outbound && _outbound->isUsable() ? _outbound : nullptr;
}

bool QuicMediaEncryption::inboundUsable() const { return _inbound && _inbound->isUsable(); }

bool QuicMediaEncryption::mediaSendAllowed() const {
  if (!_required) return true;
  return usableEncryptor() != nullptr && inboundUsable();
}

}  // namespace tamrix
