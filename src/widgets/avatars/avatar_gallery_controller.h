#pragma once

#include "models/avatar_item.h"
#include "widgets/avatars/avatar_viewer_controller.h"

#include <QCoroTask>
#include <QObject>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace tamrix {

// The state of the sheet that manages the user's own profile photos. It shows the list it was
// opened with (sorted), picks pictures through the avatar editor and hands every change to the
// opener's actions; it never changes its own rows.
class AvatarGalleryController : public QObject {
  Q_OBJECT
public:
  using AddAction = std::function<QCoro::Task<void>(QString file)>;
  using IdAction = std::function<QCoro::Task<void>(std::optional<int64_t> id)>;
  using ReplaceAction = std::function<QCoro::Task<void>(AvatarItem item, QString file)>;
  // The avatar editor's picker: a chosen file, or none.
  using Picker = std::function<QCoro::Task<std::optional<QString>>()>;
  using ViewerOpener = std::function<void(AvatarViewerController::Options options)>;

  static constexpr int kMaxAvatars = 5;

  struct Options {
    std::vector<AvatarItem> avatars;
    AddAction onAdd;
    IdAction onDelete;   // optional
    IdAction onSetMain;  // optional
    ReplaceAction onReplace;
    int maxAvatars = kMaxAvatars;
    Picker pick;
    ViewerOpener openViewer;
  };

  explicit AvatarGalleryController(Options options, QObject* parent = nullptr);

  // The size of the desktop dialog in a window of `window`.
  static QSize dialogSize(const QSize& window);

  const std::vector<AvatarItem>& rows() const { return _rows; }
  // "3 из 5".
  QString countText() const;
  bool isEmpty() const { return _options.avatars.empty(); }
  bool isBusy() const { return _isBusy; }
  // "Основной аватар" or "Аватар <n>".
  QString rowTitle(int row) const;
  QString rowSubtitle(int row) const;

  bool addEnabled() const { return !_isBusy; }
  bool starEnabled(int row) const;
  bool editEnabled(int row) const;
  bool deleteEnabled(int row) const;

  void add();
  void edit(int row);
  // After the delete dialog answered yes.
  void deleteConfirmed(int row);
  void setMain(int row);
  // A tap on a row: the sheet closes, then the viewer opens at the row's place.
  void open(int row);
  // The sheet went away: late outcomes change nothing.
  void markClosed() { _closed = true; }

Q_SIGNALS:
  void changed();
  void closeRequested();
  void actionFailed(const QString& error);

private:
  bool _validRow(int row) const { return row >= 0 && row < static_cast<int>(_rows.size()); }
  static QCoro::Task<void> _pickAndRun(QPointer<AvatarGalleryController> self, Picker pick,
                                       std::function<QCoro::Task<void>(QString)> run);

  Options _options;
  std::vector<AvatarItem> _rows;
  bool _isBusy = false;
  bool _closed = false;
};

}  // namespace tamrix
