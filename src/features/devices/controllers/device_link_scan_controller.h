#pragma once

#include "core/json.h"
#include "services/account/device_link_qr_payload.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tamrix {

// The signed-in device's side of linking: reads the new device's code (from the camera or handed
// over), asks the server who wants to be linked and, when the person allows it, sends the sealed
// account package. The camera, the server and the window are its ports.
class DeviceLinkScanController : public QObject {
  Q_OBJECT
public:
  struct Ports {
    // The own-server rule over the window's client.
    std::function<bool(QString serverUrl)> isOwnServer;
    std::function<QCoro::Task<Json>(DeviceLinkQrPayload payload)> status;
    // Builds, seals and sends the package; throws on any failure.
    std::function<QCoro::Task<void>(DeviceLinkQrPayload payload)> approve;
    std::function<void()> startCamera;
    std::function<void()> stopCamera;
    std::function<void(QString text)> successToast;
    std::function<void()> close;
  };

  struct State {
    std::optional<DeviceLinkQrPayload> payload;
    std::optional<Json> status;
    std::optional<QString> error;
    bool loadingStatus = false;
    bool approving = false;
  };

  static constexpr const char* kNoCodeInImage = "QR-код не найден на изображении. Убедитесь, что QR-код чётко виден.";
  static constexpr const char* kForeignServer =
      "Этот QR-код относится к серверу, который не используется этим приложением.";

  explicit DeviceLinkScanController(Ports ports, QObject* parent = nullptr);

  const State& state() const { return _state; }

  // The text the screen was opened with, read once its first frame is shown.
  void acceptHandedOver(const QString& text);
  // One camera detection: the raw texts of the codes it holds.
  void onDetected(const QStringList& codes);
  // The codes read from a picked or pasted picture (this machine may have no camera): the first
  // is taken as a camera detection; none says so.
  void onImageRead(const QStringList& codes);
  void approve();
  // "Сканировать снова": back to the scanner, the camera running again.
  void reset();
  void cancel();
  void dispose();

  // What the approve card shows.
  QString deviceName() const;
  std::optional<QString> deviceType() const;
  std::optional<QString> expiresAt() const;
  // Status answers (or failures) that came back, those for a code left meanwhile included: such
  // an answer changes nothing shown.
  int statusAnswers() const { return _statusAnswers; }

  // The person's reading of a failure of the status or approval.
  static QString humanText(const QString& failure);

Q_SIGNALS:
  void changed();

private:
  // None when the text is no code or names a foreign server (the error says which).
  std::optional<DeviceLinkQrPayload> _read(const QString& text, const QString& logPrefix);
  void _take(DeviceLinkQrPayload payload);
  static QCoro::Task<void> _loadStatus(QPointer<DeviceLinkScanController> self, int epoch);
  static QCoro::Task<void> _approve(QPointer<DeviceLinkScanController> self, int epoch);

  Ports _ports;
  State _state;
  int _epoch = 0;
  bool _disposed = false;
  int _statusAnswers = 0;
};

}  // namespace tamrix
