#pragma once

#include "providers/update_ready_presenter.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace tamrix {

namespace platform {
class HostChannel;
}

// Hands a verified installer to the person on a desktop where the program installs nothing by
// itself: the file shown in the file manager, its path on the clipboard, the ready dialog open.
// A child of the updater it serves, so it lives exactly as long.
class WindowUpdateReadyPresenter final : public QObject, public UpdateReadyPresenter {
  Q_OBJECT
public:
  WindowUpdateReadyPresenter(platform::HostChannel& host, QPointer<QWidget> window, QObject* parent);

  QCoro::Task<void> present(UpdateReadyNotice notice) override;

private:
  platform::HostChannel& _host;
  QPointer<QWidget> _window;
};

}  // namespace tamrix
