#pragma once

#include "features/contacts/controllers/person_profile_rules.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace tamrix {

// What the user profile sheet shows, built from the opener's map of the person and what was
// learnt of it since (its book entry, its stored key, its profile text, its avatars). A value:
// the sheet repaints only when it changes.
struct UserProfileSheetModel {
  // What the sheet knows beyond the opener's map.
  struct Facts {
    std::optional<Contact> contact;
    std::optional<ContactPublicKey> storedKey;
    std::optional<QString> about;     // the server profile's text; none keeps the map's
    std::vector<AvatarItem> avatars;  // the loaded gallery, or the fallback
    int pageIndex = 0;
    // The opener's actions that exist.
    bool canMessage = false;
    bool canCall = false;
    bool hasShowQrFallback = false;
    bool canEdit = false;
    bool canDelete = false;
  };

  QString name;
  QString slotId;  // empty: no slot row, sharing disabled
  QString initials;
  QString heroTag;
  QString presence;
  ProfileLabel trust;
  bool trustVerified = false;
  QString about;
  std::optional<QString> role;
  std::optional<QString> email;
  std::optional<QString> phone;
  std::vector<AvatarItem> avatars;
  int pageIndex = 0;
  QString counter;  // "<page>/<count>", "0/0" without avatars
  QString caption;
  bool showDots = false;
  std::optional<ContactPublicKey> qrKey;  // set when the sheet itself may show the authorised QR card
  bool showQrRow = false;
  bool canShare = false;
  bool canMessage = false;
  bool canCall = false;
  bool canEdit = false;
  bool canDelete = false;

  bool operator==(const UserProfileSheetModel&) const = default;

  // `name` is the resolved user name (the participant name of the map's names and slot id).
  static UserProfileSheetModel build(const Json& user, const QString& name, const Facts& facts, const QDateTime& now);
};

}  // namespace tamrix
