#pragma once

#include "calls/audio/call_tone_player.h"

#include <QAudioSink>
#include <QPointer>

#include <memory>

namespace tamrix {

// A call sound through the desktop's default output (`QAudioSink`), looping in place when asked.
class QtAudioTonePlayer : public CallTonePlayer {
  Q_OBJECT
public:
  explicit QtAudioTonePlayer(QObject* parent = nullptr);
  ~QtAudioTonePlayer() override;

  void load(const QString& asset, const QByteArray& pcm) override;
  void setVolume(double volume) override;
  void setLooping(bool looping) override;
  QCoro::Task<void> play() override;
  void stop() override;

Q_SIGNALS:
  void finished(bool ok);

private:
  class Source;
  void _onState(QAudio::State state);

  QString _asset;
  QByteArray _pcm;
  double _volume = 1.0;
  bool _looping = false;
  std::unique_ptr<Source> _source;
  QAudioSink* _sink = nullptr;
};

}  // namespace tamrix
