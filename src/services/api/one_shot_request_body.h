#pragma once

#include <QByteArray>
#include <QIODevice>

namespace tamrix {

// The body of a request that must reach the server at most once. The HTTP stack resends a
// request by itself when a connection closes before any answer; it does so only after rewinding
// the body, and this body cannot be rewound, so the reply fails instead of going out again.
class OneShotRequestBody : public QIODevice {
  Q_OBJECT
public:
  explicit OneShotRequestBody(QByteArray data, QObject* parent = nullptr);

  bool isSequential() const override { return true; }
  qint64 bytesAvailable() const override;
  bool atEnd() const override;
  bool reset() override { return false; }
  bool seek(qint64) override { return false; }

protected:
  qint64 readData(char* data, qint64 maxSize) override;
  qint64 writeData(const char*, qint64) override { return -1; }

private:
  QByteArray _data;
  qint64 _offset = 0;
};

}  // namespace tamrix
