#pragma once

#include <QWidget>

#include <functional>

namespace tamrix {

class CallSecurityControl;
class CallSecuritySettingsController;
class SettingsPageFrame;

namespace platform {
class Preferences;
}

// How calls are protected and carried: media frame encryption over WebRTC ("Advanced"), the
// signaling's end-to-end encryption and its strict form, PFS and strict media keys, WebRTC or
// QUIC with QUIC frame encryption, the codec choices of QUIC audio, and the two diagnostic
// enforcement modes of the call phases. Stand-alone at "/settings/calls-security" or embedded in
// the split view's settings pane; it follows every change the call service reports.
class CallSecuritySettingsScreen : public QWidget {
  Q_OBJECT
public:
  struct Options {
    bool embedded = false;
    std::function<void()> onBack;
    // Opens the QUIC settings ("/settings/network/quic").
    std::function<void()> openQuicSettings;
  };

  CallSecuritySettingsScreen(CallSecurityControl& calls, platform::Preferences& preferences, Options options,
                             QWidget* parent = nullptr);

  CallSecuritySettingsController& controller() const { return *_controller; }
  SettingsPageFrame* frame() const { return _frame; }

private:
  void _rebuild();

  Options _options;
  CallSecuritySettingsController* _controller;
  SettingsPageFrame* _frame;
  QWidget* _loading;
  QWidget* _list = nullptr;
};

}  // namespace tamrix
