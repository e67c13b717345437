#include "calls/quic_call/quic_media_participants.h"

#include "calls/quic_media/media_datagram_format.h"
#include "logging/remote_logger_service.h"

#include <QStringList>

#include <algorithm>
#include <map>

namespace tamrix {

QuicMediaParticipants::QuicMediaParticipants(RemoteLoggerService& remote, CollisionCallback onCollision)
    : _remote(remote), _onCollision(std::move(onCollision)) {}

void QuicMediaParticipants::set(int64_t selfUserId, std::vector<int64_t> remoteUserIds) {
  _selfUserId = selfUserId;
  _remoteUserIds = std::move(remoteUserIds);
}

bool QuicMediaParticipants::isKnownRemoteSender(uint16_t senderId, const QString& participantId) const {
  // Known is what the call's list of participants names: before the first list nobody is, so
  // what comes first takes only a stranger's place, which a participant then takes at once.
  if (!participantId.isEmpty()) {
    // A key of ours opened the frame: it is the participant we installed that key for.
    bool numeric = false;
    const qint64 userId = participantId.toLongLong(&numeric);
    return numeric && std::find(_remoteUserIds.begin(), _remoteUserIds.end(), userId) != _remoteUserIds.end();
  }
  return std::any_of(_remoteUserIds.begin(), _remoteUserIds.end(), [senderId](int64_t userId) {
    return userId > 0 && quic_media::senderIdOfUser(userId) == senderId;
  });
}

void QuicMediaParticipants::reportCollisions(bool keyed) {
  if (keyed) return;
  std::map<uint16_t, std::vector<int64_t>> bySender;
  auto add = [&](int64_t userId) {
    if (userId <= 0) return;
    std::vector<int64_t>& ids = bySender[quic_media::senderIdOfUser(userId)];
    if (std::find(ids.begin(), ids.end(), userId) == ids.end()) ids.push_back(userId);
  };
  add(_selfUserId);
  for (int64_t userId : _remoteUserIds) add(userId);
  for (auto& [senderId, ids] : bySender) {
    if (ids.size() < 2) continue;
    const bool reported =
        std::any_of(_reportedCollisions.begin(), _reportedCollisions.end(),
                    [id = senderId](const auto& group) { return quic_media::senderIdOfUser(group.front()) == id; });
    if (reported) continue;
    std::sort(ids.begin(), ids.end());
    _reportedCollisions.push_back(ids);
    QStringList text;
    QList<qint64> list;
    for (int64_t id : ids) {
      text << QString::number(id);
      list << id;
    }
    _remote.w(
        QStringLiteral("QUIC_MEDIA_SENDER_ID_COLLISION sender_id=%1 user_ids=%2").arg(senderId).arg(text.join(',')));
    if (_onCollision) _onCollision(senderId, list);
  }
}

}  // namespace tamrix
