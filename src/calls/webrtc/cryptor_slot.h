#pragma once

#include <QtGlobal>

#include <atomic>
#include <memory>
#include <mutex>

typedef struct _GstElement GstElement;

namespace tamrix {

class FrameCryptor;

// The cryptor a pad probe applies to the encoded frames of one track; the registry may swap it (a
// rebinding) while frames flow on a streaming thread.
class CryptorSlot {
public:
  std::shared_ptr<FrameCryptor> get() const {
    std::lock_guard lock(_mutex);
    return _cryptor;
  }
  void set(std::shared_ptr<FrameCryptor> cryptor) {
    std::lock_guard lock(_mutex);
    _cryptor = std::move(cryptor);
  }
  std::atomic<quint64> framesIn{0};
  std::atomic<quint64> framesDropped{0};

  // Puts `slot` on the pad `padName` of `element`: encrypts before a payloader or decrypts after a
  // depayloader, one encoded frame per buffer, while the slot's cryptor is enabled.
  static void attachProbe(GstElement* element, const char* padName, const std::shared_ptr<CryptorSlot>& slot);

private:
  mutable std::mutex _mutex;
  std::shared_ptr<FrameCryptor> _cryptor;
};

}  // namespace tamrix
