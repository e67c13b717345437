#include "features/conversation/widgets/media_player_loading.h"

#include "core/one_shot_latch.h"

namespace tamrix {

QCoro::Task<bool> MediaPlayerLoading::waitLoaded(QPointer<QMediaPlayer> player) {
  while (player) {
    const auto status = player->mediaStatus();
    if (player->error() != QMediaPlayer::NoError || status == QMediaPlayer::InvalidMedia) co_return false;
    if (status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia ||
        status == QMediaPlayer::BufferingMedia)
      co_return true;
    // The next status, or the player's end: a wait on the status signal alone never ends once the
    // player goes, and its frame keeps whatever waits on it for the life of the process. The player
    // drops every connection of its own before it goes (its `destroyed` never reaches anyone), so
    // its end is seen through a child it deletes after. Resumed from the event loop, so the
    // player's destruction is over by then.
    QMediaPlayer* p = player.data();
    OneShotLatch<> next(LatchResumption::fromEventLoop);
    QPointer<QObject> watch = new QObject(p);
    const QMetaObject::Connection changed =
        QObject::connect(p, &QMediaPlayer::mediaStatusChanged, watch, [&next] { next.release(); });
    QObject::connect(watch, &QObject::destroyed, [&next] { next.release(); });
    co_await next.wait();
    QObject::disconnect(changed);
    delete watch.data();
  }
  co_return false;
}

}  // namespace tamrix
