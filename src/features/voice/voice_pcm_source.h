#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

namespace tamrix {

// Where recorded samples come from: 48 kHz mono signed 16-bit little-endian PCM, in chunks of
// any length, between a successful `start` and `stop`.
class VoicePcmSource : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;
  ~VoicePcmSource() override = default;

  // False with `errorString()` set when the input cannot be opened.
  virtual bool start() = 0;
  virtual void stop() = 0;
  virtual QString errorString() const = 0;

Q_SIGNALS:
  void samples(QByteArray pcm);
};

}  // namespace tamrix
