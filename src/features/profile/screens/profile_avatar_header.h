#pragma once

#include "models/avatar_item.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QTimer;

namespace tamrix {

class AvatarPictures;
class HeaderIconAction;

// The own profile's 320 px avatar card: the pictures as a pager (or the accent gradient with the
// first letter), the draft and main badges, the page dots and pills, the name, slot id and about
// text, two round actions at the top right, and the overlay of a drag of files from the system.
// Values in, intents out: a tap or Enter views, a long press, a right click or the menu key
// manages, a horizontal drag or the arrow keys turn the page, dropped files go out as paths.
class ProfileAvatarHeader : public QWidget {
  Q_OBJECT
public:
  static constexpr int kHeight = 320;

  struct View {
    std::vector<AvatarItem> items;
    int index = 0;
    bool draft = false;
    bool dragOver = false;
    QString name;  // the display name, else the slot id
    QString slotId;
    QString about;
    QString letter;
    bool operator==(const View&) const = default;
  };

  ProfileAvatarHeader(AvatarPictures* pictures, QWidget* parent = nullptr);

  void setView(View view);
  const View& view() const { return _view; }

Q_SIGNALS:
  void viewRequested();
  void manageRequested();
  void addRequested();
  void pageRequested(int index);
  void dragChanged(bool over);
  void dropped(const QString& path);

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

private:
  QImage _pictureOf(const AvatarItem& item);
  void _placeActions();
  void _turn(int delta);

  QPointer<AvatarPictures> _pictures;
  View _view;
  QImage _draftImage;
  QString _draftPath;
  HeaderIconAction* _add = nullptr;
  HeaderIconAction* _manage = nullptr;
  QTimer* _longPress = nullptr;
  std::optional<QPoint> _pressAt;
  bool _longPressed = false;
};

}  // namespace tamrix
