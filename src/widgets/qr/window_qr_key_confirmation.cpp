/*
 * Passes the question about scanned keys to the confirmation dialog over the held window,
 * answering false once that window is gone.
 */
#include "widgets/qr/window_qr_key_confirmation.h"

#include "widgets/qr/scanned_key_confirmation_dialog.h"

namespace tamrix {

QCoro::Task<bool> WindowQrKeyConfirmation::confirmScannedKeys(QrKeyConfirmation confirmation) {
  if (!_window) co_return false;
  auto asking = ScannedKeyConfirmationDialog::ask(_window.data(), std::move(confirmation));
  const bool confirmed = co_await asking;
  co_return confirmed;
}

}  // namespace tamrix
