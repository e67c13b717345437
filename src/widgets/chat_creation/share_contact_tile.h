#pragma once

#include "models/contact.h"

#include <QWidget>

#include <functional>

namespace tamrix {

// A contact of share mode without a direct chat in the list: a tap opens or creates that chat and
// sends the shared content there (the chat list's work).
class ShareContactTile : public QWidget {
  Q_OBJECT
public:
  ShareContactTile(const Contact& contact, std::function<void()> onTap, QWidget* parent = nullptr);

  // The contact's display name when not blank, else its account id.
  static QString nameOf(const Contact& contact);
};

}  // namespace tamrix
