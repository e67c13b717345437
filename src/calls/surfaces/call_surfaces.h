#pragma once

#include "calls/surfaces/native_call_overlay_manager.h"
#include "core/json.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tamrix {

class Clock;

// Where a call shows besides the chat: whether a call screen is mounted (with a generation, so an
// old screen disposed after a new one mounted cannot hide it), the video call screen opened from
// the floating panel, and the host's native overlay, whose requests converge on the latest one.
class CallSurfaces : public QObject {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds kOverlayRepeatWindow{700};

  struct Ports {
    std::function<void(const QString& line)> log;
    std::function<bool()> disposed;
    std::function<bool()> hasActiveCall;
    // A screen that shows ends the user's minimised state.
    std::function<void()> clearMinimized;
    // The voice activity poll runs while a visible screen shows an active call.
    std::function<void(bool run)> runVoiceActivityMonitor;
    // What follows a visibility change: the floating panel, the listeners, proximity and the
    // wake lock, the overlay sync (which asks nothing on a desktop).
    std::function<void()> syncPanel;
    std::function<void()> notify;
    std::function<void(const QString& reason)> syncProximityAndWakeLock;
    std::function<void(const QString& reason)> syncOverlay;
    // The call's video: a video call, the camera on, QUIC video running, an invite offering video.
    std::function<bool()> offersVideo;
    // Opens the call screen (`NavigationIntentLayer.navigateToCall` in stack mode with `extra`):
    // none without a navigation context, else whether it navigated. May raise.
    std::function<std::optional<bool>(Json extra)> navigateToCall;
    platform::HostChannel* host = nullptr;
    // Whether the platform grants the overlay window.
    std::function<QCoro::Task<bool>()> overlayPermission;
  };

  CallSurfaces(Ports ports, Clock& clock, QObject* parent = nullptr);
  ~CallSurfaces() override;

  int setCallScreenVisible(bool visible, const QString& reason = {});
  bool clearCallScreenVisibleIfGeneration(std::optional<int> generation);
  bool isCallScreenVisible() const { return _isCallScreenVisible; }
  int callScreenVisibilityGeneration() const { return _callScreenVisibilityGeneration; }

  void openVideoCallSurface(const QString& reason);

  bool isCallOverlayShowing() const { return _overlay->isShowing(); }
  NativeCallOverlayManager& overlay() { return *_overlay; }
  QCoro::Task<bool> setOverlayVisibility(bool visible, bool force = false);
  // The call's end forgets the overlay requests.
  void resetCall();

Q_SIGNALS:
  void changed();

private:
  void _log(const QString& line) const;
  bool _disposed() const;

  Ports _p;
  Clock& _clock;
  std::unique_ptr<NativeCallOverlayManager> _overlay;
  bool _isCallScreenVisible = false;
  int _callScreenVisibilityGeneration = 0;
  std::optional<bool> _overlayRequestedVisible;
  std::optional<int64_t> _overlayRequestedAtMs;
  bool _overlayApplyInFlight = false;
};

}  // namespace tamrix
