#pragma once

#include "features/chat/domain/entities/message.h"
#include "features/conversation/widgets/bubbles/message_bubble_row.h"
#include "features/voice/voice_message_model.h"

#include <QCoroTask>
#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

namespace tamrix {

class VoicePlayerService;

// What the conversation's voice bubbles show beyond their messages: the player's state of each
// voice message (a message that starts playing resets the one before it), whether its audio is at
// hand (a local file, the player's memory, else the cache on disk, checked once per message) and
// the tap on the play button. Each change moves the row's revision and says `changed`.
class VoiceBubbleStates : public QObject {
  Q_OBJECT
public:
  explicit VoiceBubbleStates(std::function<VoicePlayerService*()> player, QObject* parent = nullptr);

  // Fills a voice row's state when the conversation has a player; `revision` is the message's own
  // row revision (the model is read again when it moves).
  void decorate(MessageBubbleRow& row, int revision);
  int revision(const QString& stableId) const { return _entries.value(stableId).revision; }
  // The bubble's tap: a refresh of its keys first when it needs one, then the player's toggle.
  // A failure goes to `error` as "Голосовое: <error>".
  void tap(const Message& message, bool own, std::function<void()> refresh, std::function<void(QString)> error);
  std::optional<VoiceMessageModel> modelOf(const Message& message, bool own);
  // How many times a message's audio was looked for (once per message, however often its row is
  // built): a look on disk ends later, out of the caller's sight.
  int availabilityChecks() const { return _availabilityChecks; }

Q_SIGNALS:
  void changed();

private:
  struct Entry {
    int messageRevision = -1;
    std::optional<VoiceMessageModel> model;
    VoiceBubbleState base;
    std::optional<VoicePlaybackState> playback;
    bool cached = false;
    bool known = false;
    bool checking = false;
    int revision = 0;
  };
  VoicePlayerService* _ensurePlayer();
  void _onPlayback(const VoicePlaybackState& state);
  void _check(const QString& stableId, VoiceMessageModel model);
  static QCoro::Task<void> _checkOnDisk(QPointer<VoiceBubbleStates> self, QPointer<VoicePlayerService> player,
                                        QString stableId, VoiceMessageModel model);
  static QCoro::Task<void> _toggle(QPointer<VoicePlayerService> player, VoiceMessageModel model,
                                   std::function<void(QString)> error);
  void _touch(Entry& entry);

  std::function<VoicePlayerService*()> _player;
  QPointer<VoicePlayerService> _attached;
  QMetaObject::Connection _subscription;
  QHash<QString, Entry> _entries;
  // Message ids of the models to their rows' stable ids.
  QHash<QString, QString> _rows;
  int _availabilityChecks = 0;
};

}  // namespace tamrix
