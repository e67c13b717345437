#pragma once

#include "features/contacts/controllers/contacts_screen_controller.h"
#include "features/contacts/screens/contact_rows_view.h"
#include "widgets/avatars/avatar_pictures.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace tamrix {

// The contacts tab's body: the skeleton while loading, the error, failed-refresh, empty and
// search-empty states, else the painted contact rows under the failed-sync banner, and the add button.
// A view of `ContactsScreenController`; every action goes out through `Actions`.
class ContactsScreen : public QWidget {
  Q_OBJECT
public:
  struct Actions {
    std::function<void(const Json& row)> openChat;    // a tapped card
    std::function<void(const Json& row)> call;        // only while calls can start
    std::function<void(const Json& row)> quickSheet;  // a tapped avatar
    std::function<void(const Json& row)> gallery;     // the avatar's long press
    std::function<void(const Json& row)> rename;      // a card's long press
    std::function<void()> add;                        // the add button and the empty state's action
  };

  ContactsScreen(ContactsScreenController* controller, Actions actions, double topInset, QWidget* parent = nullptr);
  // Room kept under the list and the add button: the main screen's floating navigation bar lies
  // over the bottom of its tabs, and no control of the screen may sit under it.
  void setBottomInset(double inset);

  ContactsScreenController* controller() const { return _controller; }
  // Where the rows' avatars come from (none: letters only).
  void setAvatarPictures(AvatarPictures* pictures);
  // The painted rows while the body shows them, else null.
  ContactRowsView* rowsView() const { return _rowsView; }

protected:
  void showEvent(QShowEvent* event) override;

private:
  void _rebuild();
  void _showRows();

  QPointer<ContactsScreenController> _controller;
  Actions _actions;
  QVBoxLayout* _body = nullptr;
  QPointer<ContactRowsView> _rowsView;
  QPointer<AvatarPictures> _avatars;
  bool _stale = false;
  bool _placed = false;
};

}  // namespace tamrix
