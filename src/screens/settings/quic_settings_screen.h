#pragma once

#include "config/quic_routing_types.h"

#include <QWidget>

#include <functional>

class QStackedLayout;
class QVBoxLayout;

namespace tamrix {

class CallSettingsReloader;
class QuicSettingsProvider;
class SettingsPageFrame;

// The QUIC routing screen: the global switch, one card per routed service with its route mode and
// what it runs on now, and the reset to global. Each change then reloads the call settings.
class QuicSettingsScreen : public QWidget {
  Q_OBJECT
public:
  struct Options {
    bool embedded = false;
    std::function<void()> onBack;
    CallSettingsReloader* callSettings = nullptr;  // none until calls exist
  };

  QuicSettingsScreen(QuicSettingsProvider& provider, Options options, QWidget* parent = nullptr);

  SettingsPageFrame* frame() const { return _frame; }
  // "Configured: Use global", "Active: Legacy", …, in the order they show.
  static QStringList chipTexts(const QuicRoutingSnapshot& snapshot, QuicServiceKind service);
  static QString serviceTitle(QuicServiceKind service);

private:
  void _rebuild();
  void _afterChange(bool written);

  QuicSettingsProvider& _provider;
  Options _options;
  SettingsPageFrame* _frame;
  QWidget* _loading;
  QWidget* _list = nullptr;
};

}  // namespace tamrix
