#pragma once

#include "calls/core/state/call_media_ports.h"
#include "calls/encryption/direct_key_exchange.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <memory>
#include <vector>

namespace tamrix {

class CallEncryptionManager;
class CallEncryptionStatus;
class CallKeyExchange;
class CallLog;
class CallService;
class CallSignalingSender;
class Clock;
class DeviceIdHelper;
class QuicMediaService;
class WebRTCService;
struct CallSessionState;

// The call's keys and its encryption status: the direct key exchange over signaling, the call key
// publication with the frame keys it installs, and the status with its plaintext fallback
// consent. It is built first with the call service and reads the call, its security settings and
// its media through the service at each use.
class CallServiceEncryption : public QObject {
  Q_OBJECT
public:
  struct Services {
    CallService& calls;
    CallSessionState& state;
    CallLog& log;
    Clock& clock;
    const bool& disposed;
    DeviceIdHelper& deviceIds;
    // Read on each use: the WebRTC path, built after this part, adds its readers to them.
    const CallMediaPorts& media;
    CallEncryptionManager* encryption = nullptr;  // none: no call keys on this account
    WebRTCService* webrtc = nullptr;
    DirectKeyExchange::Keys keyStores{};
    std::function<QuicMediaService*()> quicMedia{};
    // The override of the strict end-to-end signaling setting; none: the loaded setting.
    std::function<bool()> strictE2eSignaling{};
    // The call's signaling send path; none until it is built.
    std::function<CallSignalingSender*()> sender{};
    std::function<std::vector<int64_t>()> webRtcPeers{};
  };

  explicit CallServiceEncryption(Services services, QObject* parent = nullptr);
  ~CallServiceEncryption() override;

  DirectKeyExchange& directKeys() { return *_directKeys; }
  CallEncryptionStatus& status() { return *_status; }
  const CallEncryptionStatus& status() const { return *_status; }
  // None without the account's call key manager.
  CallKeyExchange* keyExchange() const { return _keyExchange.get(); }

  // A call placed or accepted with frame encryption: the frame cryptors get the call's salt, the
  // own key is synced with the server, then the keys go out and the peers' come in.
  QCoro::Task<void> prepareCallKeys(QString callId);
  // The call's key records, published flag and cached keys go with it.
  void reset();

Q_SIGNALS:
  // The call-level encryption state, the fallback request or the keys changed.
  void changed();

private:
  QCoro::Task<void> _refreshAllowedParticipantsForKeys();

  Services _s;
  std::unique_ptr<CallKeyExchange> _keyExchange;
  std::unique_ptr<DirectKeyExchange> _directKeys;
  std::unique_ptr<CallEncryptionStatus> _status;
};

}  // namespace tamrix
