#pragma once

#include <memory>

namespace tamrix {

class QuicFrameDecryptorSet;
class QuicFrameEncryptor;

// The frame keys of a call's QUIC media: the own key that seals the outgoing datagrams, one key per
// remote participant to open the incoming ones, and whether media may travel unsealed at all. The
// call core installs them; the send, receive and capture sides and the statistics read them.
class QuicMediaEncryption {
public:
  void setOutbound(std::shared_ptr<QuicFrameEncryptor> encryptor) { _outbound = std::move(encryptor); }
  void setInbound(std::shared_ptr<QuicFrameDecryptorSet> decryptors) { _inbound = std::move(decryptors); }
  void setRequired(bool required) { _required = required; }

  bool required() const { return _required; }
  // The own key when it can seal; none sends plain datagrams.
  std::shared_ptr<QuicFrameEncryptor> usableEncryptor() const;
  const std::shared_ptr<QuicFrameDecryptorSet>& inbound() const { return _inbound; }
  bool outboundUsable() const { return usableEncryptor() != nullptr; }
  bool inboundUsable() const;
  // While encryption is required, media waits for the own key and at least one participant's.
  bool mediaSendAllowed() const;

private:
  std::shared_ptr<QuicFrameEncryptor> _outbound;
  std::shared_ptr<QuicFrameDecryptorSet> _inbound;
  bool _required = false;
};

}  // namespace tamrix
