#pragma once

#include "widgets/glass/controls/painted_control_host.h"

#include <QImage>
#include <QPointer>
#include <QRegion>
#include <QString>
#include <QWidget>

#include <optional>

namespace tamrix {

namespace platform {
class VideoTextureRegistry;
}

// One participant of a video call: the QUIC texture when one is given (never mirrored), else the
// picture of the participant's WebRTC stream (mirrored for the own camera), else a letter avatar.
// Both pictures are textures of the call's registry; a new frame is cropped to cover the tile,
// mirrored and scaled on the background pool, and the tile repaints only its own rectangle when
// the result is there, so painting never converts a frame. A painted control named by the
// participant.
class ParticipantVideoTile : public QWidget, public PaintedControlHost {
  Q_OBJECT
public:
  struct Inputs {
    // The texture the WebRTC renderer fills from the participant's stream; none without one.
    std::optional<int> streamTextureId;
    bool streamHasEnabledVideo = false;
    std::optional<int> quicTextureId;
    bool isLocal = false;
    QString displayName;
    bool isMuted = false;
    bool videoEnabled = false;
    bool showName = false;
    bool operator==(const Inputs&) const = default;
  };

  ParticipantVideoTile(platform::VideoTextureRegistry* textures, QWidget* parent = nullptr);

  void setInputs(const Inputs& inputs);
  const Inputs& inputs() const { return _inputs; }

  enum class Picture { quic, webRtc, avatar };
  // What the tile shows for its inputs (the frame may still be on its way).
  Picture picture() const;
  bool mirrored() const { return picture() == Picture::webRtc && _inputs.isLocal; }
  QString labelText() const;
  // "?" for an empty name.
  static QString avatarLetter(const QString& name);
  // The part of a `frame` that covers `box` (centre crop).
  static QRectF coverSource(QSizeF frame, QSizeF box);
  static QImage scaleToCover(const QImage& frame, QSize box, bool mirror);
  int paintCount() const { return _paints; }
  // What the tile has painted since the log was last cleared, in its own coordinates.
  const QRegion& paintedRegion() const { return _painted; }
  void clearPaintLog() { _painted = QRegion(); }
  // A converted frame is there to paint.
  bool hasFrame() const { return !_scaled.isNull(); }

  int paintedControlCount() const override { return 1; }
  PaintedControl paintedControl(int index) const override;
  void activatePaintedControl(int index) override;

Q_SIGNALS:
  void tapped();

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  std::optional<int> _textureId() const;
  void _onFrame(int id);
  void _scaleLatest();

  QPointer<platform::VideoTextureRegistry> _textures;
  Inputs _inputs;
  QImage _scaled;
  bool _scaling = false;
  bool _dirty = false;
  int _paints = 0;
  QRegion _painted;
};

}  // namespace tamrix
