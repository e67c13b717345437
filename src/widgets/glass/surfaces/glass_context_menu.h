#pragma once

#include "core/clock.h"
#include "design/backdrop_blur_cache.h"
#include "design/glass_icons.h"
#include "widgets/glass/surfaces/glass_action_list.h"
#include "widgets/glass/surfaces/glass_context_menu_state.h"

#include <QCoroTask>
#include <QImage>
#include <QPointer>
#include <QRectF>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QGraphicsOpacityEffect;
class QScrollArea;

namespace tamrix {

// One action of the anchored menu; without an action it is drawn dimmed and cannot be chosen.
struct GlassMenuItem {
  GlassIcon icon = GlassIcon::none;
  QString label;
  std::function<void()> action;
  bool destructive = false;

  GlassActionItem toActionItem() const { return GlassActionItem{icon, label, action, destructive, false}; }
};

// The program's one anchored pop-up menu: a frameless layer over the whole window that dims it,
// with an optional row of quick reactions, an optional preview of what was pressed and the list of
// actions, placed next to an anchor rectangle in window coordinates. It never takes the keyboard
// focus; Esc or a tap outside a choice closes it. The window behind is copied once at opening, and
// the panels' blur is cut from that one copy.
class GlassContextMenu : public QWidget {
  Q_OBJECT
public:
  struct Options {
    QStringList quickReactions;
    std::function<void(const QString& emoji)> onReactionSelected;
    // Shown above the actions; the menu takes it over. With one the column layout is used.
    QWidget* previewWidget = nullptr;
    bool iconOnly = false;
    // The program's clock when none.
    Clock* clock = nullptr;
  };

  static constexpr double kBlurSigma = 10;

  // Opens the menu over `view`'s window and completes as soon as it begins to close, after the
  // chosen action (if any) has run. Without a window it completes at once and opens nothing.
  static QCoro::Task<void> show(QRectF anchor, QWidget* view, std::vector<GlassMenuItem> items, Options options);
  // The menu last opened over `window` while it is still shown (closing included).
  static GlassContextMenu* shownOver(QWidget* window);

  ~GlassContextMenu() override;

  GlassContextMenuState& state() const { return *_state; }
  bool usesColumn() const { return _preview != nullptr; }
  // The parts, for the screen's tests: the action rows (or icon buttons), the reaction chips.
  std::vector<QWidget*> itemWidgets() const { return _itemWidgets; }
  std::vector<QWidget*> reactionWidgets() const { return _reactionWidgets; }
  // The action panel's box and the reaction bar's, in window coordinates at full progress.
  QRect menuBox() const;
  QRect reactionBarBox() const;
  QRect previewBox() const;
  bool menuScrolls() const;
  // The item the arrow keys are on (-1 before the first key): Up and Down (Left and Right in the
  // icon-only row) move it over every item and keep it in view, Home and End go to the ends, Enter
  // or Return chooses it. The keys reach the menu though the focus stays where it was.
  int currentItem() const { return _current; }

  // The window as it was at opening, under `rect` of this layer.
  QImage backdropUnder(const QRect& rect, qreal scale) const;
  // One revision a menu: its copy never changes, and a later menu is never mistaken for it.
  uint64_t backdropRevision() const { return _revision; }

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  GlassContextMenu(QRectF anchor, QWidget* window, std::vector<GlassMenuItem> items, Options options);
  void _build();
  QWidget* _buildMenuPanel();
  QWidget* _buildReactionBar();
  void _relayout();
  void _applyProgress();
  void _choose(std::function<void()> action);
  // The key's move of the current item, if it is one of the menu's keys.
  std::optional<int> _keyTarget(int key) const;
  void _setCurrent(int index);
  int _menuHeight() const;
  std::vector<QWidget*> _glassPanels() const;

  QRectF _anchor;
  QPointer<QWidget> _window;
  std::vector<GlassMenuItem> _items;
  Options _options;
  GlassContextMenuState* _state = nullptr;
  QImage _snapshot;
  uint64_t _revision = 0;
  std::vector<QPointer<QWidget>> _dimmedRows;
  // The parts, each faded and slid in by the progress.
  // The parts' stage: only the window under it is blurred, not the whole window.
  QWidget* _stage = nullptr;
  QWidget* _menu = nullptr;
  QWidget* _reactions = nullptr;
  QWidget* _preview = nullptr;
  QWidget* _column = nullptr;
  QScrollArea* _columnScroll = nullptr;
  GlassActionList* _list = nullptr;
  // The action list's height limit, chosen at opening (none: it never scrolls).
  std::optional<double> _listLimit;
  std::vector<QGraphicsOpacityEffect*> _fades;
  std::vector<QWidget*> _itemWidgets;
  std::vector<QWidget*> _reactionWidgets;
  int _current = -1;
  // Where each faded part rests at full progress (in this layer's coordinates).
  std::vector<std::pair<QWidget*, QPoint>> _rest;
  mutable std::vector<BackdropBlurCache> _blurs;
};

// Opens the glass menu on a long press of its child: anchored at the child's box, the child's
// picture as the preview, icon-only, no quick reactions. With no items, or a child without a box on
// screen, nothing opens.
class GlassContextMenuWrapper : public QWidget {
  Q_OBJECT
public:
  GlassContextMenuWrapper(QWidget* child, std::vector<GlassMenuItem> items, QWidget* parent = nullptr,
                          Clock& clock = Clock::system());

  void setItems(std::vector<GlassMenuItem> items) { _items = std::move(items); }
  QWidget* child() const { return _child; }
  // What the long press runs; true when a menu opened.
  bool openMenu();

private:
  QWidget* _child;
  std::vector<GlassMenuItem> _items;
  Clock& _clock;
};

}  // namespace tamrix
