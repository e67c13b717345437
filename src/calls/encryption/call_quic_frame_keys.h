#pragma once

#include "calls/models/call_key_record.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace tamrix {

class Clock;
class QuicFrameDecryptorSet;
class QuicFrameEncryptor;
class QuicMediaService;

// The call keys on the QUIC media path: the own audio key seals every outgoing frame, and each
// remote participant's audio key opens that participant's frames. While media and QUIC frame
// encryption are on, nothing is sent or played unencrypted until the own key and every remote
// participant's key are installed; a remote key that cannot be used installs nothing and asks
// the user whether that participant may be heard unencrypted. A participant the user agreed to
// hear unencrypted is played as it comes.
class CallQuicFrameKeys {
public:
  struct Hooks {
    std::function<QuicMediaService*()> media;
    std::function<bool()> mediaFrameE2ee;
    std::function<bool()> quicFrameE2ee;
    std::function<std::optional<int64_t>()> ownUserId;
    // The call's remote participants: targets, participants, peers and key records, without the own id.
    std::function<std::set<int64_t>()> remoteParticipants;
    // The own audio key of this call (Base64), empty when there is none yet.
    std::function<QString()> ownAudioKey;
    std::function<std::map<int64_t, CallKeyRecord>()> keyRecords;
    std::function<bool()> ownKeysPublished;
    // The user agreed to hear this participant unencrypted.
    std::function<bool(int64_t userId)> isFallbackParticipant;
    // A participant's key is unusable here.
    std::function<void(int64_t userId)> keyUnusable;
    std::function<void(QString line)> log;
  };

  CallQuicFrameKeys(Clock& clock, Hooks hooks);
  ~CallQuicFrameKeys();

  // Installs the latest keys on the current QUIC media service, or withholds media until they are
  // complete; nothing without a media service.
  void apply();
  // Both sides of the QUIC media of a running service hold keys.
  bool isQuicE2EEActive() const;
  // The last `apply` found media or QUIC frame encryption switched off.
  bool plainBySettings() const { return _plainBySettings; }
  // 32 bytes, or none (logged under `label`) for an empty text or another length.
  std::optional<QByteArray> decodeQuicAudioKey(const QString& keyText, const QString& label) const;
  void reset();

private:
  void _install(QuicMediaService& media, std::shared_ptr<QuicFrameEncryptor> outbound,
                std::shared_ptr<QuicFrameDecryptorSet> inbound, bool requireEncryption);
  void _log(const QString& line) const;

  Clock& _clock;
  Hooks _h;
  QuicMediaService* _appliedTo = nullptr;
  std::shared_ptr<QuicFrameEncryptor> _outbound;
  std::shared_ptr<QuicFrameDecryptorSet> _inbound;
  bool _plainBySettings = false;
};

}  // namespace tamrix
