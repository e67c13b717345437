#include "features/conversation/widgets/media_player_loading.h"

#include <QCoroSignal>

namespace tamrix {

QCoro::Task<bool> MediaPlayerLoading::waitLoaded(QPointer<QMediaPlayer> player) {
  while (player) {
    const auto status = player->mediaStatus();
    if (player->error() != QMediaPlayer::NoError || status == QMediaPlayer::InvalidMedia) co_return false;
    if (status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia ||
        status == QMediaPlayer::BufferingMedia)
      co_return true;
    QMediaPlayer* p = player.data();
    auto changed = qCoro(p, &QMediaPlayer::mediaStatusChanged);
    co_await changed;
  }
  co_return false;
}

}  // namespace tamrix
