#pragma once

#include "core/json.h"
#include "design/layer_cache.h"
#include "widgets/avatars/cached_avatar.h"
#include "widgets/glass/controls/painted_control_host.h"

#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <vector>

namespace tamrix {

class AvatarPictures;
class PaintedControlFocus;

// What one contact's row shows, worked out once when the rows change (never while painting).
struct ContactRow {
  Json source;
  QString name;
  QString presence;
  QString slot;
  bool online = false;
  bool verified = false;
  CachedAvatarParams avatar;
  bool operator==(const ContactRow&) const = default;
};
using ContactRows = std::shared_ptr<const std::vector<ContactRow>>;

// The contacts tab's one painted list: a glass card a contact (avatar with its presence dot or
// bot look, presence line, name, slot, the key mark, the profile and call icon buttons), laid out from
// the rows and painted only where the scroll area shows it. A book of thousands of contacts is
// one widget. Each row is an accessible button "<name>, <presence>" with the key mark as a text
// and the two buttons as buttons of their own; Tab steps through them and scrolls to the one
// focused.
class ContactRowsView : public QWidget, public PaintedControlHost {
  Q_OBJECT
public:
  static constexpr int kCardHeight = 98;
  static constexpr int kSpacing = 8;
  static constexpr int kAvatar = 50;
  static constexpr int kButton = 36;
  static constexpr int kLongPressMs = 500;

  explicit ContactRowsView(QWidget* parent = nullptr);

  // Which buttons a row offers: the profile sheet and the call (only while calls can start).
  void setButtons(bool profile, bool call);
  void setRows(ContactRows rows);
  const ContactRows& rows() const { return _rows; }
  // Where the avatars' pictures come from (none: letters only); rows repaint as pictures arrive.
  void setAvatarPictures(AvatarPictures* pictures);

  QRect rowRect(int index) const;
  QRectF avatarRect(int index) const;
  // Where the card's three text lines are drawn.
  QRectF presenceRect(int index) const;
  QRectF nameRect(int index) const;
  QRectF slotRect(int index) const;
  // A card too narrow to give the name `kNameRoom` beside its parts in one row is laid out in two:
  // the presence line (in two lines when it needs them) and the name across the card, and under
  // them the slot, the key mark and the buttons, smaller icons. The name and the last-seen line
  // keep the card's width; the buttons give way first.
  bool isCompact() const;
  static constexpr int kNameRoom = 200;
  static constexpr int kCompactButton = 30;
  QRectF badgeRect(int index) const;
  QRectF profileRect(int index) const;
  QRectF callRect(int index) const;
  int rowAt(const QPoint& point) const;
  // The rows painted since the last call; for tests.
  QSet<int> takePaintedRows();

  int paintedControlCount() const override;
  PaintedControl paintedControl(int index) const override;
  void activatePaintedControl(int index) override;
  int focusedPaintedControl() const override;
  QAccessible::Role paintedHostRole() const override { return QAccessible::List; }
  QString paintedHostName() const override { return QStringLiteral("Контакты"); }

  QSize sizeHint() const override;

Q_SIGNALS:
  void rowTapped(int index);
  void avatarLongPressed(int index);
  void profileTapped(int index);
  void callTapped(int index);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  enum class Part { row, badge, profile, call };
  int _stride() const;
  Part _partOf(int offset) const;
  // Every part of row `index`, worked out from the view's width and the row's texts.
  struct CardLayout {
    QRectF avatar, presence, name, slot, badge, profile, call;
    int presenceLines = 1;
  };
  CardLayout _layout(int index) const;
  void _paintRow(QPainter& p, int index);
  void _revealFocused();

  ContactRows _rows = std::make_shared<const std::vector<ContactRow>>();
  bool _profile = false;
  bool _call = false;
  PaintedControlFocus* _focus;
  LayerCache _cardLayer;
  QPointer<AvatarPictures> _avatars;
  QTimer _longPress;
  int _pressRow = -1;
  QPoint _pressPos;
  bool _longPressFired = false;
  QSet<int> _painted;
};

}  // namespace tamrix
