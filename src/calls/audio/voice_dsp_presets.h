#pragma once

#include <QByteArray>
#include <QString>

namespace tamrix {

// The local voice effects on one 20 ms frame of 16-bit little-endian PCM: deep (a gentle low-pass),
// radio (thin and high-passed), robot, anonymous, and the two fixed chains of them. Each works on
// a copy and keeps no state from one frame to the next; an unknown id, "off" and an empty frame
// hand the input back as it is.
class VoiceDspPresets {
public:
  static QByteArray apply(const QString& personaId, const QByteArray& frame);

  static QByteArray deep(const QByteArray& frame);
  static QByteArray radio(const QByteArray& frame);
  static QByteArray robot(const QByteArray& frame);
  static QByteArray anonymous(const QByteArray& frame);
};

}  // namespace tamrix
