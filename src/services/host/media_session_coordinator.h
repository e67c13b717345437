#pragma once

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace tamrix {

// One player's hold on the system media session: its owner id and its controls.
struct MediaSessionBinding {
  QString ownerId;
  std::function<QCoro::Task<void>()> play;
  std::function<QCoro::Task<void>()> pause;
  std::function<QCoro::Task<void>()> stop;
  std::function<QCoro::Task<void>(std::chrono::milliseconds)> seek;
};

// Which player owns the media session: bindings in the order their owners first came, and the
// active owner (the last bound, or after an unbind the last remaining). This desktop publishes no
// system media session, so nothing invokes the controls yet.
class MediaSessionCoordinator {
public:
  void bind(MediaSessionBinding binding);
  void unbind(const QString& ownerId);

  const std::optional<QString>& activeOwner() const { return _active; }
  std::vector<QString> owners() const;
  const MediaSessionBinding* binding(const QString& ownerId) const;

private:
  std::vector<MediaSessionBinding> _bindings;
  std::optional<QString> _active;
};

}  // namespace tamrix
