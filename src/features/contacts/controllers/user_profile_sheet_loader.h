#pragma once

#include "features/contacts/controllers/contact_details_controller.h"
#include "features/contacts/controllers/user_profile_sheet_model.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

namespace tamrix {

// What the user profile sheet learns of the person by itself once it is open: the gallery of
// `/users/<id>/avatars` (the opener's picture when there is none or the request fails, without a
// warning), the book entry, the server profile's text and the stored key. A failed key read keeps
// what the chips showed. The sheet follows `model()` as it changes.
class UserProfileSheetLoader : public QObject {
  Q_OBJECT
public:
  UserProfileSheetLoader(Json person, QString name, UserProfileSheetModel::Facts opener, ContactDetailsPorts ports,
                         QObject* parent = nullptr);

  const Json& person() const { return _person; }
  const UserProfileSheetModel::Facts& facts() const { return _facts; }
  UserProfileSheetModel model() const;

  // Starts both loads; the returned task ends when both did.
  QCoro::Task<void> load();

Q_SIGNALS:
  void changed();

private:
  static QCoro::Task<void> _avatars(QPointer<UserProfileSheetLoader> self);
  static QCoro::Task<void> _security(QPointer<UserProfileSheetLoader> self);
  static QCoro::Task<void> _both(QPointer<UserProfileSheetLoader> self);
  void _apply(UserProfileSheetModel::Facts next);

  Json _person;
  QString _name;
  std::vector<AvatarItem> _fallback;
  UserProfileSheetModel::Facts _facts;
  ContactDetailsPorts _ports;
};

}  // namespace tamrix
