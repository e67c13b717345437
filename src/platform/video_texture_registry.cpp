/*
 * Keeps the latest image and a running count per id in one map, and changes the map before it
 * emits, so a slot that reads back sees the new state.
 */
#include "platform/video_texture_registry.h"

namespace tamrix::platform {

int VideoTextureRegistry::create() {
  const int id = _next++;
  _textures[id] = Texture{};
  return id;
}

void VideoTextureRegistry::release(int id) {
  if (_textures.erase(id) > 0) Q_EMIT released(id);
}

void VideoTextureRegistry::setFrame(int id, QImage frame) {
  // Looked up with find, not operator[], so a frame arriving after release cannot bring the entry
  // back.
  auto it = _textures.find(id);
  if (it == _textures.end()) return;
  it->second.frame = std::move(frame);
  ++it->second.frames;
  Q_EMIT frameChanged(id);
}

QImage VideoTextureRegistry::frame(int id) const {
  auto it = _textures.find(id);
  return it == _textures.end() ? QImage() : it->second.frame;
}

qint64 VideoTextureRegistry::frameCount(int id) const {
  auto it = _textures.find(id);
  return it == _textures.end() ? 0 : it->second.frames;
}

}  // namespace tamrix::platform
