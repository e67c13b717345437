#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <vector>

typedef struct _GstElement GstElement;

namespace tamrix::platform {

class HostChannel;
class VideoTextureRegistry;

// The Linux side of "quic_video" and "quic_video_encoded", on GStreamer. Capture is
// `<camera> ! scale to the asked size at 24 fps ! tee`, one branch into the H.264 encoder chosen
// at start from what is installed (openh264enc, else x264enc; both without B-frames or
// look-ahead), the other into the local texture. Every encoded access unit is published as
// {"data", "isKeyFrame", "timestamp"} with its leading start code removed, so the first byte is a
// NAL header. Each remote sender gets a decoder of its own (avdec_h264, else openh264dec) that
// paints into its own texture: the decoder "startDecoder" made goes to the first sender seen, a
// later sender gets one when its first frame arrives or when "startDecoder" names it. The camera
// is an element description ("v4l2src", "videotestsrc is-live=true"); a v4l2 camera that the
// machine does not have is replaced by the test pattern.
class LinuxCallVideoHost : public QObject {
  Q_OBJECT
public:
  static constexpr const char* kChannel = "quic_video";
  static constexpr const char* kEncodedChannel = "quic_video_encoded";
  static constexpr int kFps = 24;

  LinuxCallVideoHost(HostChannel& channel, VideoTextureRegistry& textures, QString camera, QObject* parent = nullptr);
  ~LinuxCallVideoHost() override;

  bool capturing() const { return _capture != nullptr; }
  int decoderCount() const { return int(_decoders.size()); }
  // The texture of a sender's decoder, or none.
  std::optional<int> textureOfSender(int senderId) const;
  const QString& encoderName() const { return _encoderName; }
  int bitrateKbps() const { return _bitrateKbps; }
  // What the running encoder element itself holds, in kbps; 0 without capture.
  int encoderBitrateKbps() const;
  // The running capture pipeline (null without capture): a latency bench turns its test picture.
  GstElement* capturePipeline() const { return _capture; }

private:
  struct Decoder {
    GstElement* pipeline = nullptr;
    GstElement* source = nullptr;
    int textureId = 0;
    std::optional<int> senderId;
  };

  QVariantMap _startCapture(const QVariantMap& arguments);
  void _stopCapture();
  QVariantMap _startDecoder(const QVariantMap& arguments);
  void _decode(const QVariantMap& arguments);
  void _releaseSenderDecoder(int senderId);
  void _stopDecoders();
  void _requestKeyFrame();
  void _setBitrate(int kbps);
  QVariantMap _captureAnswer() const;
  Decoder& _newDecoder(std::optional<int> senderId);
  Decoder* _decoderFor(int senderId);
  void _onEncoded(QByteArray accessUnit, bool keyFrame, qint64 timestampMs);
  // The encoder's appsink callback, on GStreamer's streaming thread.
  static int _onEncodedSample(void* appsink, void* data);

  HostChannel& _channel;
  VideoTextureRegistry& _textures;
  QString _camera;
  QString _encoderName;
  GstElement* _capture = nullptr;
  GstElement* _encoder = nullptr;
  int _localTexture = 0;
  int _width = 0;
  int _height = 0;
  int _bitrateKbps = 0;
  std::vector<std::unique_ptr<Decoder>> _decoders;
};

}  // namespace tamrix::platform
