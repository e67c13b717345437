#pragma once

#include "calls/webrtc/webrtc_media_types.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace tamrix {

class Clock;
class OpusFmtpTuner;
class WebRtcPeerRegistry;
struct WebRtcPeer;

// The offers and answers of the call's connections: local descriptions made (once every sent
// track's caps are known), tuned for Opus and set; remote descriptions set, with the peer's early
// candidates queued until then and flushed after; rollbacks; ICE restarts with a 3 s cooldown per
// peer. Where webrtcbin cannot do what is asked on its connection (an ICE restart, a rollback of
// its own offer, the peer's ICE restart) the connection is made anew through `Recreate`, the
// owner's.
class WebRtcNegotiation : public QObject {
  Q_OBJECT
public:
  // The peer's connection made anew with its configuration, local tracks, expected fingerprints
  // and awaiting-restore mark; false when the peer has no connection.
  using Recreate = std::function<QCoro::Task<bool>(int peer)>;
  static constexpr std::chrono::milliseconds kIceRestartCooldown{3000};

  WebRtcNegotiation(WebRtcPeerRegistry& peers, const OpusFmtpTuner& tuner, Clock& clock, Recreate recreate,
                    QObject* parent = nullptr);
  ~WebRtcNegotiation() override;

  QCoro::Task<WebRtcSessionDescription> createOffer(int peer, bool iceRestart);
  QCoro::Task<WebRtcSessionDescription> createAnswer(int peer);
  QCoro::Task<void> setRemoteDescription(int peer, WebRtcSessionDescription description);
  void addCandidate(int peer, const WebRtcIceCandidate& candidate);
  QCoro::Task<bool> rollbackLocalDescription(int peer);
  QCoro::Task<std::optional<WebRtcSessionDescription>> restartIce(int peer);

private:
  static QCoro::Task<WebRtcSessionDescription> _describe(QPointer<WebRtcNegotiation> self, int peer, bool offer,
                                                         bool iceRestart, QString label);
  static QCoro::Task<bool> _setDescription(QPointer<WebRtcNegotiation> self, int peer, bool local,
                                           WebRtcSessionDescription description, QString* error);
  static QCoro::Task<bool> _awaitSendCaps(QPointer<WebRtcNegotiation> self, int peer, quint64 generation);
  void _flushCandidates(WebRtcPeer& peer);
  void _addCandidateNow(WebRtcPeer& peer, const WebRtcIceCandidate& candidate, const QString& failureText);

  WebRtcPeerRegistry& _peers;
  const OpusFmtpTuner& _tuner;
  Clock& _clock;
  Recreate _recreate;
  QHash<int, qint64> _lastIceRestartMs;  // never forgotten: the cooldown outlives a connection
};

}  // namespace tamrix
