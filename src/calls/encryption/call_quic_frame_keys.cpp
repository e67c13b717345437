/*
 * Builds the QUIC frame encryptor and decryptor set from the call's audio keys and hands them to
 * the current media service, with the switch that makes it require encryption. `apply` reads
 * settings, ids and keys afresh through the hooks and leaves the service plain, withholding or
 * encrypted. `_install` is the single place that writes to the service, and it remembers what it
 * wrote and where, so that `isQuicE2EEActive` can compare. Nothing here watches for changes, so
 * `apply` has to be called again after a key, a participant, a setting or the service changes.
 */
#include "calls/encryption/call_quic_frame_keys.h"

#include "calls/quic_call/quic_media_service.h"
#include "calls/quic_media/quic_frame_decryptor_set.h"
#include "calls/quic_media/quic_frame_encryptor.h"
#include "core/clock.h"
#include "logging/logger.h"
#include "services/crypto/crypto_primitives.h"

#include <QStringList>

#include <vector>

namespace tamrix {

CallQuicFrameKeys::CallQuicFrameKeys(Clock& clock, Hooks hooks) : _clock(clock), _h(std::move(hooks)) {}

CallQuicFrameKeys::~CallQuicFrameKeys() = default;

void CallQuicFrameKeys::_log(const QString& line) const {
  if (_h.log) _h.log(line);
}

// Base64 that does not decode becomes an empty array and fails the length check like any other
// wrong size: a 16-byte key is logged as `16B` and refused. The log gets the label and the length,
// never the key.
std::optional<QByteArray> CallQuicFrameKeys::decodeQuicAudioKey(const QString& keyText, const QString& label) const {
  if (keyText.trimmed().isEmpty()) {
    _log(QStringLiteral("ℹ️ QUIC E2EE: %1 отсутствует").arg(label));
    return std::nullopt;
  }
  const QByteArray key = crypto::decodeBase64(keyText.trimmed()).value_or(QByteArray());
  if (key.size() != QuicFrameEncryptor::kKeySize) {
    _log(QStringLiteral("⚠️ QUIC E2EE: %1 имеет длину %2B, нужен 32B ключ")
             .arg(label)
             .arg(key.size()));
    return std::nullopt;
  }
  return key;
}

void CallQuicFrameKeys::_install(QuicMediaService& media, std::shared_ptr<QuicFrameEncryptor> outbound,
                                 std::shared_ptr<QuicFrameDecryptorSet> inbound, bool requireEncryption) {
  // The switch goes on before the keys go away, so that no frame slips out in between.
  if (requireEncryption) media.setRequireEncryption(true);
  media.setOutboundEncryptor(outbound);
  media.setInboundDecryptors(inbound);
  if (!requireEncryption) media.setRequireEncryption(false);
  _outbound = std::move(outbound);
  _inbound = std::move(inbound);
  // Only compared, never dereferenced, so it may outlast the service.
  _appliedTo = &media;
}

void CallQuicFrameKeys::apply() {
  QuicMediaService* media = _h.media ? _h.media() : nullptr;
  if (!media) return;
  try {
    if (!(_h.mediaFrameE2ee && _h.mediaFrameE2ee()) || !(_h.quicFrameE2ee && _h.quicFrameE2ee())) {
      _log(QStringLiteral("ℹ️ QUIC E2EE: disabled by settings/policy"));
      _plainBySettings = true;
      _install(*media, nullptr, nullptr, false);
      return;
    }
    _plainBySettings = false;
    // From here on, every outcome short of a full key set withholds media instead of sending it
    // in the clear.
    const std::optional<int64_t> own = _h.ownUserId ? _h.ownUserId() : std::nullopt;
    if (!own) {
      _log(QStringLiteral("ℹ️ QUIC E2EE: self participant не определён, media удерживается"));
      _install(*media, nullptr, nullptr, true);
      return;
    }
    const std::set<int64_t> remotes = _h.remoteParticipants ? _h.remoteParticipants() : std::set<int64_t>{};
    if (remotes.empty()) {
      _log(QStringLiteral("ℹ️ QUIC E2EE: remote participant ещё не определён, media удерживается"));
      _install(*media, nullptr, nullptr, true);
      return;
    }
    const std::map<int64_t, CallKeyRecord> records =
        _h.keyRecords ? _h.keyRecords() : std::map<int64_t, CallKeyRecord>{};
    QString local = _h.ownAudioKey ? _h.ownAudioKey() : QString();
    if (local.isEmpty()) {
      const auto ownRecord = records.find(*own);
      if (ownRecord != records.end()) local = ownRecord->second.audioKey;
    }
    const bool published = _h.ownKeysPublished && _h.ownKeysPublished();
    if (local.isEmpty()) {
      _log(published ? QStringLiteral("ℹ️ QUIC E2EE: local audioKey ещё не готов, media удерживается")
                     : QStringLiteral("ℹ️ QUIC E2EE: keys not published yet, media withheld"));
      _install(*media, nullptr, nullptr, true);
      return;
    }
    const std::optional<QByteArray> localKey = decodeQuicAudioKey(local, QStringLiteral("local audioKey"));
    if (!localKey) {
      _install(*media, nullptr, nullptr, true);
      return;
    }

    QStringList opened;
    std::vector<int64_t> missing;
    std::vector<int64_t> unusable;
    std::vector<std::pair<QString, QByteArray>> keys;
    int fallbacks = 0;
    for (int64_t remote : remotes) {
      // Checked before the record, so that a missing or malformed key of such a participant cannot
      // hold back the call.
      if (_h.isFallbackParticipant && _h.isFallbackParticipant(remote)) {
        ++fallbacks;
        continue;
      }
      const auto record = records.find(remote);
      if (record == records.end() || record->second.audioKey.isEmpty()) {
        missing.push_back(remote);
        continue;
      }
      const std::optional<QByteArray> key =
          decodeQuicAudioKey(record->second.audioKey, QStringLiteral("remote audioKey"));
      if (!key) {
        unusable.push_back(remote);
        continue;
      }
      keys.emplace_back(QString::number(remote), *key);
      opened.push_back(QString::number(remote));
    }
    // Taken ahead of the missing keys, since waiting does not mend an unusable one. The install
    // precedes the hook, so a hook that calls `apply` again has the last word.
    if (!unusable.empty()) {
      _install(*media, nullptr, nullptr, true);
      for (int64_t remote : unusable)
        if (_h.keyUnusable) _h.keyUnusable(remote);
      return;
    }
    // With remotes 2 and 3 and a key only for 2, the key of 2 is not installed either, and a full
    // set from an earlier `apply` is taken away.
    if (!missing.empty()) {
      _log(QStringLiteral("ℹ️ QUIC E2EE: remote audioKey ещё не готов, media удерживается"));
      _install(*media, nullptr, nullptr, true);
      return;
    }
    if (keys.empty()) {
      // Every remote participant is heard unencrypted by the user's choice.
      _install(*media, nullptr, nullptr, false);
      return;
    }
    const QString peers = opened.join(QLatin1Char(','));
    auto outbound = std::make_shared<QuicFrameEncryptor>(_clock);
    outbound->setKey(*localKey);
    // Captures copies and not `this`, because the media service shares the decryptor set and may
    // keep it longer than this object lives.
    auto inbound = std::make_shared<QuicFrameDecryptorSet>(_clock, [log = _h.log, peers](const QString& error) {
      if (log) log(QStringLiteral("⚠️ QUIC E2EE decrypt error [%1]: %2").arg(peers, error));
    });
    for (const auto& [participant, key] : keys) inbound->setKey(participant, key);
    // One fallback participant lifts the requirement for the whole service: with a key for 2 and a
    // fallback for 3, both encryptor and decryptors are installed, but `requireEncryption` is
    // false so that the plain frames of 3 can be played.
    _install(*media, std::move(outbound), std::move(inbound), fallbacks == 0);
    _log(QStringLiteral("🔐 QUIC E2EE: outbound=local inbound=peer(%1) enabled").arg(peers));
  } catch (const std::exception& error) {
    _log(QStringLiteral("⚠️ QUIC E2EE setup failed, media withheld: ") + QString::fromUtf8(error.what()));
    // The flag tells how far `apply` came: once it was cleared, a failure withholds media, while a
    // failure during the plain install keeps it plain.
    _install(*media, nullptr, nullptr, !_plainBySettings);
  }
}

bool CallQuicFrameKeys::isQuicE2EEActive() const {
  QuicMediaService* media = _h.media ? _h.media() : nullptr;
  return media && media == _appliedTo && media->isActive() && _outbound && _outbound->isUsable() && _inbound &&
         _inbound->isUsable();
}

// Forgets the keys on this side only; the media service is not touched.
void CallQuicFrameKeys::reset() {
  _outbound.reset();
  _inbound.reset();
  _appliedTo = nullptr;
  _plainBySettings = false;
}

}  // namespace tamrix
