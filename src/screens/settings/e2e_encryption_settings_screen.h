#pragma once

#include "core/json.h"
#include "features/settings/e2e_settings_controller.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;

namespace tamrix {

class EncryptionKeysApi;
class Clock;
class ContactKeysService;
class DeviceIdHelper;
class EncryptionService;
class GlassOverlay;
class KeyService;
class SettingsPageFrame;

namespace platform {
class Preferences;
}

// The device's end-to-end keys: whether the own pair exists, making, renewing and deleting it,
// the own contact card as a QR code, the contacts' keys held here, deleting every conversation on
// the server, and the reminder to renew keys 30 days old. Stand-alone at "/settings/e2e" or
// embedded in the split view's settings pane.
class E2EEncryptionSettingsScreen : public QWidget {
  Q_OBJECT
public:
  struct Options {
    bool embedded = false;
    std::function<void()> onBack;
  };
  struct Services {
    // Required: the account slot's message key store and the stored contact keys, the graph's own.
    EncryptionService* encryption = nullptr;
    ContactKeysService* contactKeys = nullptr;
    KeyService* keys = nullptr;
    // The server's side of the keys; the screen keeps it while it lives.
    std::shared_ptr<EncryptionKeysApi> server;
    DeviceIdHelper* deviceIds = nullptr;
    platform::Preferences* preferences = nullptr;
    Clock* clock = nullptr;  // the system clock when none
    std::function<QString()> slotId;
    std::function<std::optional<Json>()> user;
    // Tests make pairs quickly; the pool makes real ones.
    std::function<QCoro::Task<QMap<QString, QString>>()> generatePair;
    // Opens the QR scanner over `window`; `handled` runs once a code it read was dealt with (a
    // contact's card added with its key). "Сканировать QR-код" says the scanner is missing when none.
    std::function<void(QPointer<QWidget> window, std::function<void()> handled)> openQrScanner;
  };

  E2EEncryptionSettingsScreen(Services services, Options options, QWidget* parent = nullptr);
  ~E2EEncryptionSettingsScreen() override;

  E2eSettingsController& controller() const { return *_controller; }
  SettingsPageFrame* frame() const { return _frame; }
  // The dialog on screen, if any (for tests and assistive tools).
  GlassOverlay* openDialog() const;

  // The QR dialog of the own card over `window`: the code of `qrText`, and copying `publicKey`.
  static GlassOverlay* openOwnQrDialog(QWidget* window, const QString& qrText, const QString& publicKey);

private:
  void _rebuild();
  QWidget* _actionCard(QWidget* parent, const QString& glyph, const QColor& colour, const QString& title,
                       const QString& subtitle, const QString& name, std::function<void()> onTap);
  E2eSettingsController::Ui _ui();
  QCoro::Task<bool> _ask(GlassOverlay* overlay);

  Options _options;
  std::shared_ptr<EncryptionKeysApi> _server;
  std::function<void(QPointer<QWidget>, std::function<void()>)> _openQrScanner;
  E2eSettingsController* _controller = nullptr;
  SettingsPageFrame* _frame;
  QWidget* _loading;
  QWidget* _list = nullptr;
  QPointer<GlassOverlay> _dialog;
  QPointer<GlassOverlay> _progress;
};

}  // namespace tamrix
