#pragma once

#include <QString>

namespace tamrix {

// Which texts read from a picture may add a contact: a contact card (the "tamrix://contact?data="
// link or its JSON), a "tamrix://contact/<id>" link, or an account id of six letters or digits
// standing alone. Any other text, however many letters it holds, is only shown ("QR распознан"):
// a picture of someone else's code must not quietly add whoever six characters in it name.
class ViewerQrRouting {
public:
  ViewerQrRouting() = delete;

  static bool mayAddContact(const QString& text);
};

}  // namespace tamrix
