#pragma once

#include <QImage>
#include <QObject>
#include <QSize>

#include <map>

namespace tamrix::platform {

// The pictures of a call's video, by the numeric texture ids the video host hands out: the local
// camera and one per remote sender's decoder. Each id holds only its latest frame; a tile paints
// whatever is there when it paints. Written and read on the main thread.
class VideoTextureRegistry : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;

  // A new id (from 1 up, never reused while the registry lives), without a frame yet.
  int create();
  void release(int id);
  bool contains(int id) const { return _textures.count(id) > 0; }
  // Ignored for an id that was never created or is released.
  void setFrame(int id, QImage frame);
  // Null before the first frame.
  QImage frame(int id) const;
  QSize frameSize(int id) const { return frame(id).size(); }
  qint64 frameCount(int id) const;

Q_SIGNALS:
  void frameChanged(int id);
  void released(int id);

private:
  struct Texture {
    QImage frame;
    qint64 frames = 0;
  };
  std::map<int, Texture> _textures;
  int _next = 1;
};

}  // namespace tamrix::platform
