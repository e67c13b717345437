#pragma once

#include "features/composer/controllers/recorder_state.h"

#include <QString>
#include <QWidget>

#include <chrono>

class QVariantAnimation;

namespace tamrix {

// The row the composer shows in place of its field while a voice records: a blinking dot and the
// running time on the left, the hint on the right (the cancel hint, in the error colour, while the
// recording is about to be cancelled).
class VoiceRecordingInline : public QWidget {
  Q_OBJECT
public:
  static constexpr int kBlinkMs = 700;
  static constexpr int kStyleMs = 180;

  VoiceRecordingInline(QString hint, QString cancelHint, QWidget* parent = nullptr);

  // "1:05,43": minutes without a leading zero, seconds and hundredths with two digits each.
  static QString formatTime(std::chrono::milliseconds duration);

  void setState(const RecorderState& state);
  const RecorderState& state() const { return _state; }
  QString timeText() const { return formatTime(_state.duration); }
  QString hintText() const { return _state.cancelIntent ? _cancelHint : _hint; }
  // The running time's colour: the error colour with cancel intent, else the cyan.
  QColor timeColour() const;
  QColor hintColour() const;
  double dotOpacity() const { return _dot; }
  bool isBlinking() const;

  QSize sizeHint() const override { return QSize(320, 44); }

protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

private:
  QString _hint;
  QString _cancelHint;
  RecorderState _state;
  QVariantAnimation* _blink = nullptr;
  QVariantAnimation* _style = nullptr;
  double _dot = 1.0;
  // 0: the normal hint's look, 1: the cancel hint's.
  double _cancelMix = 0.0;
};

}  // namespace tamrix
