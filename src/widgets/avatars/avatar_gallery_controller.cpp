/*
 * Holds the state and actions behind the avatar gallery sheet: row texts, which buttons are
 * enabled, and the calls to the owner's callbacks. Rows index a sorted copy of the avatars made at
 * construction. Adding and replacing share _pickAndRun, which picks a file, runs the action under
 * the busy flag and reports through changed and actionFailed. Opening a row asks the sheet to
 * close and hands the viewer its own copies of the callbacks.
 */
#include "widgets/avatars/avatar_gallery_controller.h"

#include "core/errors/app_exception.h"
#include "services/notifications/app_notification_service.h"

#include <QPointer>

#include <algorithm>
#include <cmath>
#include <exception>

namespace tamrix {

// _rows is sorted from _options.avatars, not from the moved-from parameter, so _options has to be
// initialised first.
AvatarGalleryController::AvatarGalleryController(Options options, QObject* parent)
    : QObject(parent), _options(std::move(options)), _rows(sortedAvatarItems(_options.avatars)) {}

QSize AvatarGalleryController::dialogSize(const QSize& window) {
  const int width = std::clamp(window.width() - 32, 420, 820);
  // At least 420 high, but never past the window less 24: the upper limit wins in a low window.
  const double wanted = std::max(window.height() * 0.82, 420.0);
  // A 700 px high window gives 574. In a 400 px one 82% is 328, raised to 420 and then cut to 376.
  const int height = static_cast<int>(std::lround(std::min(wanted, static_cast<double>(window.height() - 24))));
  return {width, height};
}

QString AvatarGalleryController::countText() const {
  return QString::number(_options.avatars.size()) + QStringLiteral(" из ") + QString::number(_options.maxAvatars);
}

QString AvatarGalleryController::rowTitle(int row) const {
  if (!_validRow(row)) return {};
  if (_rows[static_cast<size_t>(row)].isMain) return QStringLiteral("Основной аватар");
  // The number is the position in the sorted list, and the main avatar uses one up: with the main
  // one in row 0, row 1 reads "Аватар 2".
  return QStringLiteral("Аватар ") + QString::number(row + 1);
}

QString AvatarGalleryController::rowSubtitle(int row) const {
  if (!_validRow(row)) return {};
  return _rows[static_cast<size_t>(row)].isMain ? QStringLiteral("Показывается собеседникам")
                                                : QStringLiteral("Не основной");
}

// An avatar without an id cannot be made main or deleted, since those callbacks identify it by id
// alone.
bool AvatarGalleryController::starEnabled(int row) const {
  return _validRow(row) && _rows[static_cast<size_t>(row)].id && !_rows[static_cast<size_t>(row)].isMain && !_isBusy;
}

bool AvatarGalleryController::editEnabled(int row) const { return _validRow(row) && !_isBusy; }

bool AvatarGalleryController::deleteEnabled(int row) const {
  return _validRow(row) && _rows[static_cast<size_t>(row)].id && _options.onDelete && !_isBusy;
}

void AvatarGalleryController::add() {
  if (_isBusy) return;
  // Only adding checks the limit; replacing leaves the count as it is.
  if (static_cast<int>(_options.avatars.size()) >= _options.maxAvatars) {
    AppNotificationService::warning(QStringLiteral("Максимум ") + QString::number(_options.maxAvatars) +
                                    QStringLiteral(" аватаров"));
    return;
  }
  // The lambda captures the callback rather than the controller, so a running action does not
  // depend on the sheet still existing.
  AddAction onAdd = _options.onAdd;
  _pickAndRun(QPointer<AvatarGalleryController>(this), _options.pick, [onAdd](QString file) -> QCoro::Task<void> {
    if (onAdd) {
      auto adding = onAdd(file);
      co_await adding;
    }
  });
}

void AvatarGalleryController::edit(int row) {
  if (_isBusy || !_validRow(row)) return;
  ReplaceAction onReplace = _options.onReplace;
  AvatarItem item = _rows[static_cast<size_t>(row)];
  _pickAndRun(QPointer<AvatarGalleryController>(this), _options.pick,
              [onReplace, item](QString file) -> QCoro::Task<void> {
                if (onReplace) {
                  auto replacing = onReplace(item, file);
                  co_await replacing;
                }
              });
}

// Static, with its parameters taken by value: the coroutine frame keeps pick and run, including
// what run captured, alive across each wait. The controller is reached only through self, which is
// checked again after every wait because it may have been destroyed meanwhile.
QCoro::Task<void> AvatarGalleryController::_pickAndRun(QPointer<AvatarGalleryController> self, Picker pick,
                                                       std::function<QCoro::Task<void>(QString)> run) {
  if (!pick) co_return;
  auto picking = pick();
  std::optional<QString> file = co_await picking;
  if (!file || file->isEmpty() || !self || self->_closed) co_return;
  // Busy starts only once a file is in hand, so giving up in the picker emits nothing.
  self->_isBusy = true;
  Q_EMIT self->changed();
  std::exception_ptr failure;
  try {
    auto running = run(*file);
    co_await running;
  } catch (...) {
    // The failure is kept until the busy flag is cleared and announced, so listeners of
    // actionFailed find the controller idle again.
    failure = std::current_exception();
  }
  if (!self || self->_closed) co_return;
  self->_isBusy = false;
  Q_EMIT self->changed();
  if (failure) Q_EMIT self->actionFailed(exceptionMessage(failure, QStringLiteral("unknown")));
}

// Expects the question to have been answered already. The action is started without waiting and
// sets no busy state.
void AvatarGalleryController::deleteConfirmed(int row) {
  if (!_validRow(row) || !_options.onDelete || !_rows[static_cast<size_t>(row)].id) return;
  IdAction onDelete = _options.onDelete;
  const std::optional<int64_t> id = _rows[static_cast<size_t>(row)].id;
  onDelete(id);
}

void AvatarGalleryController::setMain(int row) {
  // starEnabled already covers the row's range, its id, the main avatar and the busy state.
  if (!starEnabled(row) || !_options.onSetMain) return;
  // Not awaited: making main shows no busy state.
  _options.onSetMain(_rows[static_cast<size_t>(row)].id);
}

void AvatarGalleryController::open(int row) {
  if (!_validRow(row)) return;
  AvatarViewerController::Options viewer;
  // The viewer gets the rows in the sheet's sorted order, so the row number is also its initial
  // index.
  viewer.avatars = _rows;
  viewer.initialIndex = row;
  // The viewer outlives the sheet: its actions hold copies of the sheet's, never the sheet.
  if (IdAction onDelete = _options.onDelete) {
    viewer.onDelete = [onDelete](AvatarItem item) -> QCoro::Task<void> {
      auto deleting = onDelete(item.id);
      co_await deleting;
    };
  }
  if (IdAction onSetMain = _options.onSetMain) {
    viewer.onSetMain = [onSetMain](AvatarItem item) -> QCoro::Task<void> {
      auto making = onSetMain(item.id);
      co_await making;
    };
  }
  Picker pick = _options.pick;
  ReplaceAction onReplace = _options.onReplace;
  // Picks and replaces without the controller, so neither the busy flag nor its signals take part.
  // Without a picker, a file or a replace callback it ends quietly.
  viewer.onEdit = [pick, onReplace](AvatarItem item) -> QCoro::Task<void> {
    if (!pick) co_return;
    auto picking = pick();
    std::optional<QString> file = co_await picking;
    if (!file || file->isEmpty() || !onReplace) co_return;
    auto replacing = onReplace(item, *file);
    co_await replacing;
  };
  ViewerOpener openViewer = _options.openViewer;
  Q_EMIT closeRequested();
  // A pick or action still in flight sees this in _pickAndRun and stops without emitting anything
  // more; a file picked after this point is dropped.
  _closed = true;
  if (openViewer) openViewer(std::move(viewer));
}

}  // namespace tamrix
