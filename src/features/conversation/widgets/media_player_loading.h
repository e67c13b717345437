#pragma once

#include <QCoroTask>
#include <QMediaPlayer>
#include <QPointer>

namespace tamrix {

// The wait every player of the conversation makes before it plays: until its media is loaded.
class MediaPlayerLoading {
public:
  MediaPlayerLoading() = delete;

  // True once the player has the media loaded (or is buffering it); false when it cannot read it
  // or the player goes first.
  static QCoro::Task<bool> waitLoaded(QPointer<QMediaPlayer> player);
};

}  // namespace tamrix
