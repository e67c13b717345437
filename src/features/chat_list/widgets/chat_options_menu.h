#pragma once

#include "design/glass_icons.h"
#include "features/chat_list/controllers/tab/chat_options_menu_rules.h"
#include "widgets/glass/surfaces/glass_action_list.h"

#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <vector>

class QGraphicsOpacityEffect;

namespace tamrix {

class Clock;
class GlassContextMenuState;

// The anchored menu of a chat row and of the notes chat row: the window dimmed, the lifted copy of
// the row over the pressed row and the entries under it, fading and sliding in over 200 ms and out
// over 120 ms on the program's clock. A chosen entry starts the closing and runs its action at
// once; a tap anywhere else (the dim layer, a gap, Esc) closes it and runs nothing. The menu
// deletes itself once closed.
class ChatOptionsMenu : public QWidget {
  Q_OBJECT
public:
  struct Entry {
    ChatMenuEntry entry;
    std::function<void()> action;
  };

  // `anchor` in `window` coordinates; `preview` becomes the menu's.
  ChatOptionsMenu(QWidget* window, Clock& clock, QWidget* preview, std::vector<Entry> entries, const QRectF& anchor);
  ~ChatOptionsMenu() override;

  static GlassIcon iconOf(ChatMenuIcon icon);

  void open();
  // Closes without a choice.
  void dismiss();
  GlassContextMenuState& state() const { return *_state; }
  GlassActionList* list() const { return _list; }
  QWidget* preview() const { return _preview; }
  // The labels of the entries, in order.
  QStringList labels() const;
  // Chooses the entry with this label, as a tap on it would; false when there is none.
  bool choose(const QString& label);

Q_SIGNALS:
  // The closing ended; the menu is deleted next.
  void closed();

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void _layout();
  void _applyProgress();

  QPointer<QWidget> _window;
  GlassContextMenuState* _state;
  std::vector<Entry> _entries;
  QRectF _anchor;
  QWidget* _column;
  QWidget* _previewBox;
  QWidget* _preview;
  GlassActionList* _list;
  QGraphicsOpacityEffect* _fade = nullptr;
};

}  // namespace tamrix
