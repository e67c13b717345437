#pragma once

#include "navigation/qr_scan_router.h"
#include "services/contacts/qr_contact_source.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

namespace tamrix {

class Clock;
class GlassOverlay;
class QRContactService;
class QrKeyConfirmationPort;
class ServiceGraph;

// The own profile's "Сканировать": the QR scanner sheet (the camera, or a picture from a file or
// the clipboard) over the window. A device-link or sign-in code goes where it belongs; any other
// code is read as a contact's and added. Only a code this device's camera read can vouch for the
// keys on a contact's card: the person compares them in the confirmation dialog, and the key is
// stored as QR-confirmed; a picture's card keys are stored unverified, as everywhere else.
class ContactQrScan {
public:
  struct Ports {
    // Where a device-link or sign-in code goes.
    std::function<QrScanContext()> special;
    // The contact service of the session, asking `confirm`; none once the session is gone.
    std::function<std::unique_ptr<QRContactService>(QrKeyConfirmationPort* confirm)> contacts;
    Clock* clock = nullptr;
    // The confirmation dialog and the result's toasts open over it.
    QPointer<QWidget> window;
    // Runs once a code the sheet read was dealt with, whatever came of it.
    std::function<void()> onHandled;
  };

  ContactQrScan() = delete;

  static Ports portsOf(QPointer<ServiceGraph> graph, QPointer<QWidget> window);
  // Opens the sheet over the ports' window; none without a window.
  static GlassOverlay* open(Ports ports);
  // One scanned text, as the sheet hands it on; true when it was a code this path knows.
  static QCoro::Task<bool> handle(Ports ports, QString text, QrContactSource source);
};

}  // namespace tamrix
