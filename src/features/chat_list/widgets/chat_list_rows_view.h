#pragma once

#include "core/clock.h"
#include "design/glass_style.h"
#include "design/layer_cache.h"
#include "features/chat_list/widgets/chat_list_tile.h"
#include "widgets/glass/controls/painted_control_host.h"

#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace tamrix {

// One row of the painted chat list: the controller's view model and the screen's decisions.
struct ChatListRow {
  ChatListItemVM item;
  ChatListTileOptions options;
  bool operator==(const ChatListRow&) const = default;
};
using ChatListRows = std::shared_ptr<const std::vector<ChatListRow>>;

// The chat list's one painted view of rows: it paints the visible window of the rows with
// `ChatListTile`, turns presses into the row's four intents, shows the cursors and tooltips of
// the row, its avatar and its call pill, runs the title cross-fades on one shared ticker keyed by
// chat id, and exposes each visible row and its avatar as accessible buttons.
class AvatarPictures;

class ChatListRowsView : public QWidget, public PaintedControlHost {
  Q_OBJECT
public:
  static constexpr int kLongPressMs = 500;
  static constexpr int kTickMs = 16;

  explicit ChatListRowsView(Clock& clock, QWidget* parent = nullptr);

  // A new row list. Rows whose view model is equal to the old one's are not repainted; a row
  // whose title turns from blank to known starts its cross-fade. A long list hands over only a
  // window of its rows: `rows` are the rows from index `first` on, of `count` rows in all (-1: the
  // window is the whole list). Rows outside the window are not painted; the owner moves the window
  // with the scroll so that it covers the viewport.
  void setRows(ChatListRows rows, int first = 0, int count = -1);
  // The window of rows held, from `firstRow()` on; `rowCount()` counts the whole list.
  const ChatListRows& rows() const { return _rows; }
  int firstRow() const { return _first; }
  int rowCount() const { return _count; }
  // The row at `index` of the whole list, if the window holds it.
  const ChatListRow* rowOf(int index) const;
  void setScrollOffset(double offset);
  double scrollOffset() const { return _offset; }
  // The whole list's opacity (it fades while a background refresh is applied).
  void setOpacity(double opacity);
  double opacity() const { return _opacity; }
  // The current time the mute marks are judged against; the view reads it from its clock.
  QDateTime now() const { return _clock.nowUtc(); }

  QRectF rowRect(int index) const;
  int rowAt(const QPointF& point) const;
  ChatListTileLayout layoutOf(int index) const;
  // 0 (placeholder) .. 1 (title) for the row of `chatId`.
  double titleShown(int64_t chatId) const;
  bool isFading() const { return !_fades.empty(); }
  // The regions repainted since the last call; for tests.
  QRegion takeRepaintedRegion();
  // Rows at rest are painted once into pictures and copied while the list scrolls (on by default).
  void setKeepsRowPictures(bool keeps);
  // How many row pictures were painted so far; for tests and the benchmark.
  int paintedPictures() const { return _paintedPictures; }
  // Where the avatars' pictures come from (none: letters only); rows repaint as pictures arrive.
  void setAvatarPictures(AvatarPictures* pictures);

  int paintedControlCount() const override;
  PaintedControl paintedControl(int index) const override;
  void activatePaintedControl(int index) override;
  QAccessible::Role paintedHostRole() const override { return QAccessible::List; }

  QSize sizeHint() const override { return {360, 900}; }

Q_SIGNALS:
  void chatTapped(int64_t chatId);
  void avatarTapped(int64_t chatId);
  void callPillTapped(int64_t chatId);
  void contextMenuRequested(int64_t chatId, QPoint globalPos);
  void longPressMenuRequested(int64_t chatId, QPoint globalPos);

protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  void _tick();
  std::pair<int, int> _visibleRange() const;

  Clock& _clock;
  ClockTimer* _longPress;
  ClockTimer* _ticker;
  ChatListRows _rows;
  int _first = 0;
  int _count = 0;
  double _offset = 0;
  double _opacity = 1;
  // Chat id -> monotonic start of its title cross-fade.
  std::unordered_map<int64_t, int64_t> _fades;
  int _pressRow = -1;
  ChatListTileLayout::Hit _pressHit = ChatListTileLayout::Hit::none;
  QPoint _pressGlobal;
  bool _longPressFired = false;
  QRegion _repainted;
  LayerCache _cardLayer;
  QPointer<AvatarPictures> _avatars;
  // The picture of a row as last painted, with what it was painted from.
  struct RowPicture {
    ChatListRow row;
    int width = 0;
    GlassStyle style;
    qreal dpr = 1;
    uint64_t avatars = 0;  // the pictures' revision it was painted with
    qint64 minute = 0;
    QPixmap pixmap;
    // The digest of its pixels, made only while the look is traced.
    size_t pixels = 0;
  };
  std::unordered_map<int64_t, RowPicture> _pictures;
  bool _keepsPictures = true;
  int _paintedPictures = 0;
  // With TAMRIX_TRACE_LIST_LOOK set, a console line tells each paint that changed the pixels of
  // the rows in view (the start-up benchmark reads when the list reached its final look from it);
  // what the last such paint showed: each row's chat and pixels, and the view's offset and opacity.
  static bool tracesLook();
  // `painted`: the rows this paint painted, as (index, chat, pixels), of the rows `first` to `last`
  // in view.
  void traceLook(int first, int last, const std::vector<std::tuple<int, int64_t, size_t>>& painted);
  std::vector<std::pair<int64_t, size_t>> _tracedRows;
  int _tracedFirst = -1;
  double _tracedOffset = -1;
  double _tracedOpacity = -1;
};

}  // namespace tamrix
