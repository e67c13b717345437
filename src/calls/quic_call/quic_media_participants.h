#pragma once

#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace tamrix {

class RemoteLoggerService;

// The call's members as its QUIC media knows them: which remote senders belong to the call, and
// the groups of user ids whose low 16 bits (the datagram's sender field) coincide. Without keys
// such users cannot be told apart, so each group is reported once, remotely and to the service.
class QuicMediaParticipants {
public:
  using CollisionCallback = std::function<void(quint16 senderId, QList<qint64> userIds)>;

  QuicMediaParticipants(RemoteLoggerService& remote, CollisionCallback onCollision);

  void set(int64_t selfUserId, std::vector<int64_t> remoteUserIds);
  // Reports the groups not reported yet; nothing while `keyed`, since the participant whose key
  // opened a frame owns its receive state and the shared field does no harm.
  void reportCollisions(bool keyed);

  // Whether a frame of this sender comes from one of the call's remote participants: the one
  // whose key opened it, else one whose id ends in the sender field.
  bool isKnownRemoteSender(uint16_t senderId, const QString& participantId) const;
  // No list yet: every sender is a stranger, and a direct call plays whoever comes.
  bool empty() const { return _remoteUserIds.empty(); }
  int expectedRemoteSenders() const { return int(_remoteUserIds.size()); }
  const std::vector<std::vector<int64_t>>& collisions() const { return _reportedCollisions; }

private:
  RemoteLoggerService& _remote;
  CollisionCallback _onCollision;
  int64_t _selfUserId = 0;
  std::vector<int64_t> _remoteUserIds;
  std::vector<std::vector<int64_t>> _reportedCollisions;
};

}  // namespace tamrix
