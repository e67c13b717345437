#pragma once

#include "features/contacts/controllers/contact_details_controller.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace tamrix {

class AvatarCacheService;

// The full page of one contact or chat member: "Обзор", "Безопасность", "Общее" and "Действия"
// in two columns from 900 px of width, else in one column with the "Обновление" card while a
// refresh failed. A view of `ContactDetailsController`: the page never acts for the opener, a
// leaving action closes the page first and then runs the opener's callback.
class ContactDetailsScreen : public QWidget {
  Q_OBJECT
public:
  static constexpr int kTwoColumnWidth = 900;

  struct Actions {
    // The opener's actions; a button exists only for a given one.
    std::function<void()> message;
    std::function<void()> call;
    std::function<void()> remove;  // after the page's own confirmation
    std::function<void()> edit;
    std::function<void()> rescanQr;
    // The page's own ways out and tools.
    std::function<void()> close;
    std::function<void(const PersonChatEntry&)> openChat;
    std::function<void(const QString& name, const ContactPublicKey& key, const QString& slotId)> showQr;
    std::function<void(const QString& text)> copyFingerprint;
    std::function<void(const QString& text)> shareInApp;
    std::function<void(const QString& name, const QString& slotId)> shareExternal;
    std::function<void(const std::vector<AvatarItem>& items, int index, const QString& name)> openGallery;
    // Asks "Удалить контакт?"; answers through the callback.
    std::function<void(std::function<void(bool)> answer)> confirmDelete;
  };

  ContactDetailsScreen(ContactDetailsController* controller, Actions actions, AvatarCacheService& avatars,
                       QWidget* parent = nullptr);

  bool isTwoColumn() const { return _twoColumn; }

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  void _rebuild();
  QWidget* _overview();
  QWidget* _security();
  QWidget* _general();
  QWidget* _actionsCard();
  QWidget* _updateCard();
  QWidget* _card(const QString& title, const QString& objectName, QVBoxLayout** body);
  std::function<void()> _leavingThen(std::function<void()> action) const;

  QPointer<ContactDetailsController> _controller;
  Actions _actions;
  AvatarCacheService& _avatars;
  QWidget* _body = nullptr;
  bool _twoColumn = false;
  bool _built = false;
};

}  // namespace tamrix
