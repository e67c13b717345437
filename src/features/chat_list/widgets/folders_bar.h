#pragma once

#include "core/clock.h"
#include "core/json.h"
#include "widgets/glass/controls/painted_control_host.h"

#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <vector>

namespace tamrix {

class ChatFolderProvider;
struct GlassStyle;

// One chip of the folder row.
struct FolderChipModel {
  enum class Kind { all, folder, archive };
  Kind kind = Kind::all;
  QString name;
  bool selected = false;
  Json folder;  // the folder's map, for `folder` chips
  bool operator==(const FolderChipModel&) const = default;
};

// The strip of folder chips above the chat list: "Все", one chip per folder and, when chats are
// archived, "Архив". A tap selects through the shared folder state; a long press or a secondary
// click on a folder asks for that folder's actions. The bar folds into one "Папки" pill and
// unfolds again, fading and sliding over 200 ms; each new bar starts unfolded.
class FoldersBar : public QWidget, public PaintedControlHost {
  Q_OBJECT
public:
  static constexpr double kHeight = 44;
  static constexpr int kSwitchMs = 200;
  static constexpr int kLongPressMs = 500;
  static constexpr int kTickMs = 16;

  FoldersBar(ChatFolderProvider& provider, Clock& clock, QWidget* parent = nullptr);

  void setFolders(std::vector<Json> folders);
  void setHasArchived(bool hasArchived);
  void setMaxWidth(double maxWidth);

  bool isExpanded() const { return _expanded; }
  void setExpanded(bool expanded);
  // 0 .. 1 through the switch between the forms; 1 when settled.
  double switchProgress() const;

  // The chips as the provider's state selects them.
  static std::vector<FolderChipModel> chips(const std::vector<Json>& folders, std::optional<int64_t> selectedFolder,
                                            bool showArchived, bool hasArchived);
  // The folder number a map's `id` stands for: integers as they are, reals truncated, texts parsed.
  static std::optional<int64_t> folderIdOf(const Json& folder);

  // Geometry of the expanded form in the bar's coordinates (before scrolling the chip row).
  struct Layout {
    QRectF panel;
    QRectF chipViewport;
    std::vector<QRectF> chips;
    QRectF createButton;
    QRectF hideButton;
    QRectF collapsedPanel;
  };
  Layout layout() const;
  std::vector<FolderChipModel> currentChips() const;
  void setChipScroll(double offset);

  int paintedControlCount() const override;
  PaintedControl paintedControl(int index) const override;
  void activatePaintedControl(int index) override;

  QSize sizeHint() const override;

Q_SIGNALS:
  void createFolderRequested();
  void folderActionsRequested(const Json& folder);
  void folderContextMenuRequested(const Json& folder, const QRect& anchor);

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

private:
  void _paintExpanded(QPainter& p, const GlassStyle& s, const Layout& l);
  void _paintCollapsed(QPainter& p, const GlassStyle& s, const Layout& l);
  int _chipAt(const QPointF& point, const Layout& l) const;
  void _tapChip(int index);

  QPointer<ChatFolderProvider> _provider;
  Clock& _clock;
  ClockTimer* _longPress;
  ClockTimer* _ticker;
  std::vector<Json> _folders;
  bool _hasArchived = false;
  double _maxWidth = 0;
  bool _expanded = true;
  std::optional<int64_t> _switchStart;
  double _chipScroll = 0;
  int _pressChip = -1;
  bool _longPressFired = false;
};

}  // namespace tamrix
