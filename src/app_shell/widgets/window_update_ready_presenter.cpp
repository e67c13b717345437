/*
 * Reveals the update file in the file manager, then puts its path on the clipboard and opens the
 * ready dialog over the window, in that order.
 */
#include "app_shell/widgets/window_update_ready_presenter.h"

#include "screens/settings/panes/update_ready_dialog.h"
#include "services/media/media_saver_service.h"

#include <QClipboard>
#include <QGuiApplication>

namespace tamrix {

WindowUpdateReadyPresenter::WindowUpdateReadyPresenter(platform::HostChannel& host, QPointer<QWidget> window,
                                                       QObject* parent)
    : QObject(parent), _host(host), _window(std::move(window)) {}

QCoro::Task<void> WindowUpdateReadyPresenter::present(UpdateReadyNotice notice) {
  QPointer<WindowUpdateReadyPresenter> self(this);
  platform::HostChannel& host = _host;
  const QString path = notice.file;
  co_await MediaSaverService::revealInFinder(host, path);
  // The presenter may be destroyed while the reveal is awaited; `notice` lives in the coroutine
  // frame, but `_window` does not.
  if (!self) co_return;
  if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(notice.file);
  if (self->_window) UpdateReadyDialog::open(self->_window->window(), notice);
}

}  // namespace tamrix
