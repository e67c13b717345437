#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace tamrix {

class DeviceOptimizationHelper;

// The OEM set-up screen's state: loaded once on open (and again on request, without going back to
// loading), the status, and where finishing leads: `/` from the onboarding, back otherwise.
class OemSetupController : public QObject {
  Q_OBJECT
public:
  // How the screen leaves: to `/`, and back to the previous route.
  struct Navigation {
    std::function<void()> goHome;
    std::function<void()> goBack;
  };

  OemSetupController(DeviceOptimizationHelper& helper, Navigation navigation, QString source,
                     QObject* parent = nullptr);

  bool loading() const { return _loading; }
  bool completed() const { return _completed; }
  QString manufacturer() const { return _manufacturer; }
  const QStringList& instructions() const { return _instructions; }
  bool fromOnboarding() const { return _source == QLatin1String("onboarding"); }

  QString title() const;
  QString statusText() const;
  QString finishLabel() const;

  void load();
  void finish();
  // The header's back action: back to the previous route.
  void finishBack();

Q_SIGNALS:
  void changed();

private:
  DeviceOptimizationHelper& _helper;
  Navigation _navigation;
  QString _source;
  bool _loading = true;
  bool _completed = false;
  QString _manufacturer;
  QStringList _instructions;
};

}  // namespace tamrix
