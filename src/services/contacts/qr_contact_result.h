#pragma once

#include <QString>

#include <optional>

namespace tamrix {

// What adding a contact from a QR text came to, for the toasts of `QRContactService`.
struct QRContactResult {
  bool success = true;
  bool contactExisted = false;
  // The card's RSA key was stored as a verified contact key (a camera scan the user confirmed).
  bool keySaved = false;
  std::optional<QString> displayName;
  std::optional<QString> errorMessage;
  // A key of the card differs from the one stored for the contact and was not taken: the user is
  // warned, since the card may have been altered on its way.
  bool storedKeyDiffers = false;

  static QRContactResult error(const QString& message) { return {false, false, false, std::nullopt, message}; }
  static QRContactResult alreadyExistsNoKey(std::optional<QString> name) {
    return {true, true, false, std::move(name), std::nullopt};
  }
  static QRContactResult newContactWithKey(std::optional<QString> name) {
    return {true, false, true, std::move(name), std::nullopt};
  }
  static QRContactResult keyUpdated(std::optional<QString> name) {
    return {true, true, true, std::move(name), std::nullopt};
  }
  static QRContactResult added(std::optional<QString> name) {
    return {true, false, false, std::move(name), std::nullopt};
  }

  bool operator==(const QRContactResult&) const = default;
};

}  // namespace tamrix
