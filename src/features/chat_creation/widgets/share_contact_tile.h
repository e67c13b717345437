#pragma once

#include "models/contact.h"

#include <QWidget>

#include <functional>

namespace tamrix {

// A contact of share mode without a direct chat in the list: a tap opens or creates that chat and
// sends the shared content there (the chat list's work).
class AvatarPictures;

class ShareContactTile : public QWidget {
  Q_OBJECT
public:
  // `pictures`: where the contact's picture comes from (none: its letters).
  ShareContactTile(const Contact& contact, std::function<void()> onTap, QWidget* parent = nullptr,
                   AvatarPictures* pictures = nullptr);

  // The contact's display name when not blank, else its account id.
  static QString nameOf(const Contact& contact);
};

}  // namespace tamrix
