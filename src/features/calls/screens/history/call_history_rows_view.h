#pragma once

#include "calls/history/call_history_entry.h"
#include "design/glass_style.h"
#include "design/layer_cache.h"
#include "features/calls/controllers/call_history_presentation.h"
#include "widgets/glass/controls/painted_control_host.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

namespace tamrix {

class AvatarPictures;
class PaintedControlFocus;

// One line of the calls tab: a day header (`label`) or an entry with what its row shows.
struct CallHistoryListRow {
  QString label;
  std::optional<calls::CallHistoryEntry> entry;
  QString displayName;
  CallStatusLook status;
  QString timeText;
  bool isHeader() const { return !entry.has_value(); }
  bool operator==(const CallHistoryListRow&) const = default;
};
using CallHistoryListRows = std::shared_ptr<const std::vector<CallHistoryListRow>>;

// The calls tab's painted list: day headers between glass cards, one per call (avatar ringed in
// the status colour, name and lock, direction arrow, status and time, call button). A drag from
// the trailing edge past a third of the card deletes the row; the other direction does nothing.
// Each row is an accessible button named by name, status and time, with its avatar and call
// button as buttons of their own.
class CallHistoryRowsView : public QWidget, public PaintedControlHost {
  Q_OBJECT
public:
  static constexpr int kHeaderHeight = 36;
  static constexpr int kRowHeight = 76;
  static constexpr int kCardInset = 4;
  static constexpr int kSideMargin = 16;

  explicit CallHistoryRowsView(QWidget* parent = nullptr);

  // The theme's colour of a status tone, shared by the rows and the sheets.
  static QColor toneColor(const GlassStyle& style, CallHistoryTone tone);

  // Where the peers' pictures come from (none: letters only); rows repaint as pictures arrive.
  void setAvatarPictures(AvatarPictures* pictures);
  AvatarPictures* avatarPictures() const;

  // Rows equal to the ones shown are not repainted.
  void setRows(CallHistoryListRows rows);
  const CallHistoryListRows& rows() const { return _rows; }

  QRect rowRect(int index) const;
  QRectF cardRect(int index) const;
  QRectF avatarRect(int index) const;
  QRectF callButtonRect(int index) const;
  int rowAt(const QPoint& point) const;
  // The regions repainted since the last call; for tests.
  QRegion takeRepaintedRegion();
  // How often the card glass was painted afresh; for tests.
  int cardLayerRebuilds() const { return _cardLayer.rebuildCount(); }

  int paintedControlCount() const override;
  PaintedControl paintedControl(int index) const override;
  void activatePaintedControl(int index) override;
  int focusedPaintedControl() const override;
  QAccessible::Role paintedHostRole() const override { return QAccessible::List; }
  QString paintedHostName() const override { return QStringLiteral("История звонков"); }

  QSize sizeHint() const override;

Q_SIGNALS:
  void entryTapped(const QString& callId);
  void avatarTapped(const QString& callId);
  void callTapped(const QString& callId);
  void deleteSwiped(const QString& callId);
  void menuRequested(const QString& callId, QPoint globalPos);

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

private:
  enum class Part { row, avatar, call };
  struct Control {
    int row;
    Part part;
  };
  void _rebuildLayout();
  void _paintEntry(QPainter& p, int index);
  void _paintHeader(QPainter& p, int index);
  void _repaint(const QRect& rect);
  QString _callIdAt(int row) const;

  QPointer<AvatarPictures> _avatars;
  CallHistoryListRows _rows = std::make_shared<const std::vector<CallHistoryListRow>>();
  std::vector<int> _tops;
  int _height = 0;
  std::vector<Control> _controls;
  PaintedControlFocus* _focus;
  LayerCache _cardLayer;
  QRegion _repainted;
  int _pressRow = -1;
  QPoint _pressPos;
  double _swipe = 0;
};

}  // namespace tamrix
