#pragma once

#include <QString>
#include <QWidget>

#include <chrono>

class QAudioOutput;
class QMediaPlayer;

namespace tamrix {

class ComposerIconButton;

// The recorded voice waiting in place of the composer's row: play or pause, a 3 px progress bar
// over "position / duration", delete and send. The recording plays through its own player.
class PendingVoiceRow : public QWidget {
  Q_OBJECT
public:
  static constexpr int kHeight = 44;
  static constexpr std::chrono::milliseconds kRepaintStep{120};

  explicit PendingVoiceRow(QWidget* parent = nullptr);
  ~PendingVoiceRow() override;

  // "mm:ss" with at least two digits of minutes.
  static QString formatDuration(std::chrono::milliseconds duration);
  // The bar's value: position over duration within 0..1, and 0 under 1 ms of duration.
  static double progressOf(std::chrono::milliseconds position, std::chrono::milliseconds duration);

  // A load failure only leaves the player silent.
  void setVoice(const QString& path, std::chrono::milliseconds duration);
  void stop();
  bool isPlaying() const;
  QString timeText() const;
  ComposerIconButton* playButton() const { return _play; }
  ComposerIconButton* deleteButton() const { return _delete; }
  ComposerIconButton* sendButton() const { return _send; }

  QSize sizeHint() const override { return QSize(320, kHeight); }

Q_SIGNALS:
  void deleteRequested();
  void sendRequested();

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  QMediaPlayer* _player = nullptr;
  QAudioOutput* _output = nullptr;
  ComposerIconButton* _play = nullptr;
  ComposerIconButton* _delete = nullptr;
  ComposerIconButton* _send = nullptr;
  std::chrono::milliseconds _position{0};
  std::chrono::milliseconds _duration{0};
  qint64 _lastRepaintAt = -1;
};

}  // namespace tamrix
