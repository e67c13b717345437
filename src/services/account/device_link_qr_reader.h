#pragma once

#include <QString>

namespace tamrix {

// Reads the code a new device shows to be handed an account: a "tamrix://device-link?data=" text
// (base64url JSON), a sign-in link or raw JSON. The device-link service implements it.
class DeviceLinkQrReader {
public:
  virtual ~DeviceLinkQrReader() = default;
  // Throws a format error when `text` is no device-link code.
  virtual void fromQrString(const QString& text) const = 0;
};

}  // namespace tamrix
