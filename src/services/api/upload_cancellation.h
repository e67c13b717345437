#pragma once

#include <QObject>

namespace tamrix {

// Lets the caller of a file upload stop it: `cancel()` aborts the transfer in flight (the
// multipart request at once, the QUIC stream before its next piece) and the upload fails with
// `ApiUploadCancelledException`, without a fallback to the other transport.
class UploadCancellation : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;

  bool isCancelled() const { return _cancelled; }
  void cancel() {
    if (_cancelled) return;
    _cancelled = true;
    Q_EMIT cancelled();
  }

Q_SIGNALS:
  void cancelled();

private:
  bool _cancelled = false;
};

}  // namespace tamrix
