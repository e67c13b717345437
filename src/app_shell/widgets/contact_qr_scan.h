#pragma once

#include "services/contacts/qr_contact_result.h"
#include "services/contacts/qr_contact_source.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace tamrix {

class ServiceGraph;

// The own profile's "Сканировать": the QR scanner sheet (the camera, or a picture from a file or
// the clipboard) over the window. A device-link or sign-in code goes where it belongs; any other
// code is read as a contact's and added. Only a code this device's camera read can vouch for the
// keys on a contact's card: the person compares them in the confirmation dialog, and the key is
// stored as QR-confirmed; a picture's card keys are stored unverified, as everywhere else.
class ContactQrScan {
public:
  ContactQrScan() = delete;

  static void open(QPointer<ServiceGraph> graph, QPointer<QWidget> window);
  // One scanned text, as the sheet hands it on; true when it was a code this path knows.
  static QCoro::Task<bool> handle(QPointer<ServiceGraph> graph, QPointer<QWidget> window, QString text,
                                  QrContactSource source);
};

}  // namespace tamrix
