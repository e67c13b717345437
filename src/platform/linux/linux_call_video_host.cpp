/*
 * Runs the video side of a call through two kinds of GStreamer pipeline, driven by method calls
 * that arrive on a host channel. Starting capture splits the camera into an encoded branch, whose
 * H.264 units are published as events, and a local branch painted into a texture. Units received
 * from the other side are pushed into a decoder pipeline kept per sender, each with its own
 * texture. Samples appear on GStreamer's streaming threads and are copied and queued to the host's
 * thread, where the host's state is used. The library is loaded through a function table, which
 * must be filled before a pipeline is built.
 */
#include "platform/linux/linux_call_video_host.h"

#include "platform/host_channel.h"
#include "platform/video_texture_registry.h"

#include <QDir>
#include <QImage>
#include <QMetaObject>
#include <QPointer>

// GStreamer is opened at the first capture or decoder rather than linked, as for call audio: a
// run without video calls maps none of it. The casts then need no type lookups of the library.
#define G_DISABLE_CAST_CHECKS
#include <algorithm>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <dlfcn.h>

#include <mutex>

namespace tamrix::platform {

namespace {

// The member types are taken from the GStreamer headers, so a call through the table is checked
// like a direct one. The pointers stay null until openLibrary() fills them, so ensureGstreamer()
// has to succeed before any use. A newly used GStreamer function needs a member here, a resolve()
// line and a redirecting macro.
struct GstVideoApi {
  decltype(&::gst_app_sink_pull_sample) app_sink_pull_sample = nullptr;
  decltype(&::gst_app_sink_set_callbacks) app_sink_set_callbacks = nullptr;
  decltype(&::gst_app_src_push_buffer) app_src_push_buffer = nullptr;
  decltype(&::gst_bin_get_by_name) bin_get_by_name = nullptr;
  decltype(&::gst_buffer_fill) buffer_fill = nullptr;
  decltype(&::gst_buffer_map) buffer_map = nullptr;
  decltype(&::gst_buffer_new_allocate) buffer_new_allocate = nullptr;
  decltype(&::gst_buffer_unmap) buffer_unmap = nullptr;
  decltype(&::gst_caps_get_structure) caps_get_structure = nullptr;
  decltype(&::gst_element_factory_find) element_factory_find = nullptr;
  decltype(&::gst_element_get_static_pad) element_get_static_pad = nullptr;
  decltype(&::gst_element_set_state) element_set_state = nullptr;
  decltype(&::gst_event_new_custom) event_new_custom = nullptr;
  decltype(&::gst_init_check) init_check = nullptr;
  decltype(&::gst_mini_object_unref) mini_object_unref = nullptr;
  decltype(&::gst_object_unref) object_unref = nullptr;
  decltype(&::gst_pad_send_event) pad_send_event = nullptr;
  decltype(&::gst_parse_launch) parse_launch = nullptr;
  decltype(&::gst_sample_get_buffer) sample_get_buffer = nullptr;
  decltype(&::gst_sample_get_caps) sample_get_caps = nullptr;
  decltype(&::gst_structure_get_int) structure_get_int = nullptr;
  decltype(&::gst_structure_new_empty) structure_new_empty = nullptr;
  decltype(&::gst_structure_set) structure_set = nullptr;
};

GstVideoApi& api() {
  static GstVideoApi table;
  return table;
}

// Returns an empty string on success, otherwise the reason. The second library is tried only if
// the first one opened, so dlerror() describes the one that failed. The handles are not closed,
// because the resolved pointers must stay valid for the rest of the process.
QString openLibrary() {
  void* core = dlopen("libgstreamer-1.0.so.0", RTLD_NOW | RTLD_GLOBAL);
  void* app = core ? dlopen("libgstapp-1.0.so.0", RTLD_NOW | RTLD_GLOBAL) : nullptr;
  if (!core || !app) return QString::fromUtf8(dlerror());
  QString missing;
  // Looks in the core library first and then in the app library, so the list below need not say
  // which one owns a name. The cast takes its type from the slot itself. If several names are
  // absent, the last one is reported.
  auto resolve = [&](auto& slot, const char* name) {
    void* found = dlsym(core, name);
    if (!found) found = dlsym(app, name);
    if (!found) missing = QString::fromLatin1(name);
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(found);
  };
  GstVideoApi& a = api();
  resolve(a.app_sink_pull_sample, "gst_app_sink_pull_sample");
  resolve(a.app_sink_set_callbacks, "gst_app_sink_set_callbacks");
  resolve(a.app_src_push_buffer, "gst_app_src_push_buffer");
  resolve(a.bin_get_by_name, "gst_bin_get_by_name");
  resolve(a.buffer_fill, "gst_buffer_fill");
  resolve(a.buffer_map, "gst_buffer_map");
  resolve(a.buffer_new_allocate, "gst_buffer_new_allocate");
  resolve(a.buffer_unmap, "gst_buffer_unmap");
  resolve(a.caps_get_structure, "gst_caps_get_structure");
  resolve(a.element_factory_find, "gst_element_factory_find");
  resolve(a.element_get_static_pad, "gst_element_get_static_pad");
  resolve(a.element_set_state, "gst_element_set_state");
  resolve(a.event_new_custom, "gst_event_new_custom");
  resolve(a.init_check, "gst_init_check");
  resolve(a.mini_object_unref, "gst_mini_object_unref");
  resolve(a.object_unref, "gst_object_unref");
  resolve(a.pad_send_event, "gst_pad_send_event");
  resolve(a.parse_launch, "gst_parse_launch");
  resolve(a.sample_get_buffer, "gst_sample_get_buffer");
  resolve(a.sample_get_caps, "gst_sample_get_caps");
  resolve(a.structure_get_int, "gst_structure_get_int");
  resolve(a.structure_new_empty, "gst_structure_new_empty");
  resolve(a.structure_set, "gst_structure_set");
  return missing.isEmpty() ? QString() : QStringLiteral("missing %1").arg(missing);
}

}  // namespace

}  // namespace tamrix::platform

// These macros let the code below use the ordinary GStreamer names while every call goes through
// the table. They must come after the GStreamer headers, since a function-like macro would also
// rewrite the declarations there.
#define gst_app_sink_pull_sample(...) api().app_sink_pull_sample(__VA_ARGS__)
#define gst_app_sink_set_callbacks(...) api().app_sink_set_callbacks(__VA_ARGS__)
#define gst_app_src_push_buffer(...) api().app_src_push_buffer(__VA_ARGS__)
#define gst_bin_get_by_name(...) api().bin_get_by_name(__VA_ARGS__)
#define gst_buffer_fill(...) api().buffer_fill(__VA_ARGS__)
#define gst_buffer_map(...) api().buffer_map(__VA_ARGS__)
#define gst_buffer_new_allocate(...) api().buffer_new_allocate(__VA_ARGS__)
#define gst_buffer_unmap(...) api().buffer_unmap(__VA_ARGS__)
#define gst_caps_get_structure(...) api().caps_get_structure(__VA_ARGS__)
#define gst_element_factory_find(...) api().element_factory_find(__VA_ARGS__)
#define gst_element_get_static_pad(...) api().element_get_static_pad(__VA_ARGS__)
#define gst_element_set_state(...) api().element_set_state(__VA_ARGS__)
#define gst_event_new_custom(...) api().event_new_custom(__VA_ARGS__)
#define gst_init_check(...) api().init_check(__VA_ARGS__)
#define gst_mini_object_unref(...) api().mini_object_unref(__VA_ARGS__)
#define gst_object_unref(...) api().object_unref(__VA_ARGS__)
#define gst_pad_send_event(...) api().pad_send_event(__VA_ARGS__)
#define gst_parse_launch(...) api().parse_launch(__VA_ARGS__)
#define gst_sample_get_buffer(...) api().sample_get_buffer(__VA_ARGS__)
#define gst_sample_get_caps(...) api().sample_get_caps(__VA_ARGS__)
#define gst_structure_get_int(...) api().structure_get_int(__VA_ARGS__)
#define gst_structure_new_empty(...) api().structure_new_empty(__VA_ARGS__)
#define gst_structure_set(...) api().structure_set(__VA_ARGS__)
// A sample is a mini object, so its reference can be dropped through the table's generic unref and
// needs no entry of its own.
#define gst_sample_unref(sample) gst_mini_object_unref(GST_MINI_OBJECT_CAST(sample))

namespace tamrix::platform {

namespace {

// Loads and initialises once per process, even if several threads ask at the same moment. The
// outcome is kept: after a failure, later calls return false with the same text and do not try
// again. The error is written only on failure, and a null pointer is accepted.
bool ensureGstreamer(QString* error) {
  static std::once_flag once;
  static bool ready = false;
  static QString failure;
  std::call_once(once, [] {
    failure = openLibrary();
    if (!failure.isEmpty()) {
      failure = QStringLiteral("GStreamer is not available: ") + failure;
      return;
    }
    GError* err = nullptr;
    ready = gst_init_check(nullptr, nullptr, &err);
    if (!ready) failure = err ? QString::fromUtf8(err->message) : QStringLiteral("gst_init failed");
    // The message was copied into a QString above, so the GError can be freed here.
    if (err) g_error_free(err);
  });
  if (!ready && error) *error = failure;
  return ready;
}

// The lookup returns a reference of its own, which is given back because only the factory's
// existence matters.
bool hasElement(const char* name) {
  GstElementFactory* factory = gst_element_factory_find(name);
  if (!factory) return false;
  gst_object_unref(factory);
  return true;
}

// The H.264 encoder: its name and the pipeline fragment at a bitrate, tuned for a call (no
// B-frames, no look-ahead, a key frame at least every four seconds and whenever asked).
struct EncoderChoice {
  // Kept as _encoderName while capture runs, because it decides the unit of the encoder's
  // "bitrate" property.
  QString name;
  // The element in it has to be named "enc", the name _startCapture() uses to find the encoder in
  // the pipeline.
  QString fragment;
};

// Prefers openh264enc, then x264enc, and returns nothing if neither plugin is installed. The two
// count the rate differently: 800 kbps is written as bitrate=800000 for the first and bitrate=800
// for the second. The key frame distance is given in frames, hence the frame rate times four
// seconds.
std::optional<EncoderChoice> chooseEncoder(int bitrateKbps) {
  const int gop = LinuxCallVideoHost::kFps * 4;
  if (hasElement("openh264enc")) {
    return EncoderChoice{QStringLiteral("openh264enc"),
                         QStringLiteral("openh264enc name=enc bitrate=%1 rate-control=bitrate complexity=low "
                                        "usage-type=camera gop-size=%2")
                             .arg(bitrateKbps * 1000)
                             .arg(gop)};
  }
  if (hasElement("x264enc")) {
    return EncoderChoice{QStringLiteral("x264enc"),
                         QStringLiteral("x264enc name=enc tune=zerolatency speed-preset=ultrafast bitrate=%1 "
                                        "key-int-max=%2 byte-stream=true")
                             .arg(bitrateKbps)
                             .arg(gop)};
  }
  return std::nullopt;
}

// Same scheme as the encoder: the first installed element wins, and an empty result makes
// _newDecoder() throw.
std::optional<QString> chooseDecoder() {
  // One thread: frame threading would hold frames back for the threads to fill.
  if (hasElement("avdec_h264")) return QStringLiteral("avdec_h264 max-threads=1");
  if (hasElement("openh264dec")) return QStringLiteral("openh264dec");
  return std::nullopt;
}

// Where a sample goes once it is on the main thread.
struct SinkTarget {
  // A weak pointer, since the appsink that owns this target does not keep the host alive.
  QPointer<LinuxCallVideoHost> host;
  VideoTextureRegistry* textures = nullptr;
  // Stays 0 for the encoded branch, which paints no texture.
  int textureId = 0;
};

// Called on a streaming thread for each raw picture, both for the local preview and for decoders.
// A picture that cannot be used is skipped and the flow still answers OK, because an error would
// stop the pipeline.
GstFlowReturn onFrame(GstAppSink* appsink, gpointer data) {
  GstSample* sample = gst_app_sink_pull_sample(appsink);
  if (!sample) return GST_FLOW_OK;
  int width = 0;
  int height = 0;
  // Without caps both sizes stay 0 and the test below skips the frame.
  if (GstCaps* caps = gst_sample_get_caps(sample)) {
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    gst_structure_get_int(s, "width", &width);
    gst_structure_get_int(s, "height", &height);
  }
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  GstMapInfo map;
  if (buffer && width > 0 && height > 0 && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    // Guards the read that follows: at 640x480 the image constructor reads 640 * 480 * 4 =
    // 1,228,800 bytes from the mapped memory.
    if (map.size >= size_t(width) * size_t(height) * 4) {
      // BGRx rows are whole 32-bit pixels, so they carry no padding; the copy outlives the buffer.
      QImage image = QImage(map.data, width, height, width * 4, QImage::Format_RGB32).copy();
      const auto* target = static_cast<SinkTarget*>(data);
      QPointer<LinuxCallVideoHost> host = target->host;
      VideoTextureRegistry* textures = target->textures;
      const int id = target->textureId;
      if (host) {
        // Queued with the host as context, so the texture is updated on the host's thread, and Qt
        // drops the call if the host is destroyed before it runs.
        QMetaObject::invokeMethod(
            host.data(), [textures, id, image] { textures->setFrame(id, image); }, Qt::QueuedConnection);
      }
    }
    gst_buffer_unmap(buffer, &map);
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

// An access unit without its leading start code (and without an access unit delimiter, which a
// parser may put first): byte 0 is then the first NAL header that carries the picture or its
// parameter sets.
QByteArray withoutLeadingStartCode(QByteArray unit) {
  // The lengths are explicit because the patterns begin with zero bytes, which would end a plain C
  // string at once. The four-byte form is tested first; neither form matching gives 0, so nothing
  // is removed.
  auto skipStartCode = [](const QByteArray& bytes) -> int {
    if (bytes.startsWith(QByteArray("\x00\x00\x00\x01", 4))) return 4;
    if (bytes.startsWith(QByteArray("\x00\x00\x01", 3))) return 3;
    return 0;
  };
  unit.remove(0, skipStartCode(unit));
  // The low five bits of a NAL header are its type, and 9 is the delimiter. For 00 00 00 01 09 10
  // 00 00 00 01 67, the first removal leaves 09 10 00 00 00 01 67. The search then finds 00 00 01
  // at index 3, and two more removals leave the unit starting at 67. A delimiter with nothing
  // after it is left as it is.
  if (!unit.isEmpty() && (uint8_t(unit.at(0)) & 0x1f) == 9) {
    const int next = unit.indexOf(QByteArray("\x00\x00\x01", 3));
    if (next > 0) {
      unit.remove(0, next);
      unit.remove(0, skipStartCode(unit));
    }
  }
  return unit;
}

// Takes the pointer by reference and clears it, so a second call does nothing. The NULL state must
// come before the unref: GStreamer requires an element to be shut down before it is disposed of,
// and this is also what ends its streaming threads.
void stopPipeline(GstElement*& pipeline) {
  if (!pipeline) return;
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  pipeline = nullptr;
}

// Returns a pipeline the caller owns and must hand to stopPipeline(). The parser can report an
// error and still return a partly built pipeline, so both are checked and both are released before
// throwing. The failure code becomes the exception's code, which lets capture and decoder failures
// be told apart.
GstElement* launch(const QString& description, const char* failureCode) {
  GError* err = nullptr;
  GstElement* pipeline = gst_parse_launch(description.toUtf8().constData(), &err);
  if (err || !pipeline) {
    const QString message = err ? QString::fromUtf8(err->message) : QStringLiteral("no pipeline");
    if (err) g_error_free(err);
    if (pipeline) gst_object_unref(pipeline);
    throw HostChannelException(QLatin1String(failureCode), message);
  }
  return pipeline;
}

// Both callers attach before setting the pipeline to PLAYING, so that the first sample already
// finds its callback. The heap copy of the target belongs to the appsink, which deletes it through
// the destroy function given here.
void attachSink(GstElement* pipeline, const char* name, GstFlowReturn (*callback)(GstAppSink*, gpointer),
                SinkTarget target) {
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), name);
  if (!sink) return;
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = callback;
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new SinkTarget(std::move(target)),
                             [](gpointer data) { delete static_cast<SinkTarget*>(data); });
  gst_object_unref(sink);
}

// Accepts only positive numbers. A missing key, text that is not a number, 0 or -5 all give the
// fallback.
int intArgument(const QVariantMap& arguments, const char* key, int fallback) {
  bool ok = false;
  const int value = arguments.value(QLatin1String(key)).toInt(&ok);
  return ok && value > 0 ? value : fallback;
}

}  // namespace

// Registers the channel's methods. The handlers hold a weak pointer rather than "this", because
// the channel may still call them once the host is gone; alive() then answers "not supported".
// Only "ping" works without a host.
LinuxCallVideoHost::LinuxCallVideoHost(HostChannel& channel, VideoTextureRegistry& textures, QString camera,
                                       QObject* parent)
    : QObject(parent), _channel(channel), _textures(textures), _camera(std::move(camera)) {
  const QString name = QLatin1String(kChannel);
  QPointer<LinuxCallVideoHost> self(this);
  auto alive = [self](const char* method) {
    if (!self) throw HostChannelNotSupportedException(QLatin1String(kChannel), QLatin1String(method));
    return self.data();
  };
  channel.setHandler(name, QStringLiteral("ping"),
                     [](QVariant) -> QCoro::Task<QVariant> { co_return QVariant(QStringLiteral("ok")); });
  channel.setHandler(name, QStringLiteral("startCapture"), [alive](QVariant arguments) -> QCoro::Task<QVariant> {
    co_return alive("startCapture")->_startCapture(arguments.toMap());
  });
  channel.setHandler(name, QStringLiteral("stopCapture"), [alive](QVariant) -> QCoro::Task<QVariant> {
    alive("stopCapture")->_stopCapture();
    co_return QVariant();
  });
  channel.setHandler(name, QStringLiteral("startDecoder"), [alive](QVariant arguments) -> QCoro::Task<QVariant> {
    co_return alive("startDecoder")->_startDecoder(arguments.toMap());
  });
  channel.setHandler(name, QStringLiteral("decodeFrame"), [alive](QVariant arguments) -> QCoro::Task<QVariant> {
    alive("decodeFrame")->_decode(arguments.toMap());
    co_return QVariant();
  });
  channel.setHandler(name, QStringLiteral("stopDecoder"), [alive](QVariant arguments) -> QCoro::Task<QVariant> {
    // With a sender only that sender's decoder is released; without one every decoder is stopped.
    const QVariant sender = arguments.toMap().value(QStringLiteral("senderId"));
    if (sender.isValid())
      alive("stopDecoder")->_releaseSenderDecoder(sender.toInt());
    else
      alive("stopDecoder")->_stopDecoders();
    co_return QVariant();
  });
  channel.setHandler(name, QStringLiteral("requestKeyFrame"), [alive](QVariant) -> QCoro::Task<QVariant> {
    alive("requestKeyFrame")->_requestKeyFrame();
    co_return QVariant();
  });
  channel.setHandler(name, QStringLiteral("setBitrate"), [alive](QVariant arguments) -> QCoro::Task<QVariant> {
    LinuxCallVideoHost* host = alive("setBitrate");
    // A missing or non-positive rate falls back to the current one, so the call then changes
    // nothing.
    host->_setBitrate(intArgument(arguments.toMap(), "bitrateKbps", host->_bitrateKbps));
    co_return QVariant();
  });
  // One camera on the desktop: switching keeps it and answers what runs.
  channel.setHandler(name, QStringLiteral("switchCamera"),
                     [alive](QVariant) -> QCoro::Task<QVariant> { co_return alive("switchCamera")->_captureAnswer(); });
  channel.setHandler(name, QStringLiteral("dispose"), [alive](QVariant) -> QCoro::Task<QVariant> {
    LinuxCallVideoHost* host = alive("dispose");
    host->_stopCapture();
    host->_stopDecoders();
    co_return QVariant();
  });
}

LinuxCallVideoHost::~LinuxCallVideoHost() {
  _stopCapture();
  _stopDecoders();
}

// An unclaimed decoder holds no sender, and an empty optional never equals a number, so it cannot
// match here.
std::optional<int> LinuxCallVideoHost::textureOfSender(int senderId) const {
  for (const auto& decoder : _decoders) {
    if (decoder->senderId == senderId) return decoder->textureId;
  }
  return std::nullopt;
}

// Starting while capture already runs returns the running capture's answer and ignores the new
// arguments. The members that mark capture as running are set only after the pipeline has started,
// so a failure leaves the host stopped.
QVariantMap LinuxCallVideoHost::_startCapture(const QVariantMap& arguments) {
  if (_capture) return _captureAnswer();
  QString error;
  if (!ensureGstreamer(&error)) throw HostChannelException(QStringLiteral("capture_start_failed"), error);
  // Clearing the lowest bit rounds an odd size down, so 641 becomes 640 and 640 stays.
  _width = intArgument(arguments, "width", 640) & ~1;  // I420 wants even sizes
  _height = intArgument(arguments, "height", 480) & ~1;
  _bitrateKbps = intArgument(arguments, "bitrateKbps", 800);
  const std::optional<EncoderChoice> encoder = chooseEncoder(_bitrateKbps);
  if (!encoder) throw HostChannelException(QStringLiteral("capture_start_failed"), QStringLiteral("no H.264 encoder"));
  // A v4l2src without an explicit device is replaced by a live test picture when /dev has no video
  // node. A description that names its device is kept, so its absence shows up as a start failure.
  QString camera = _camera;
  if (camera.startsWith(QLatin1String("v4l2src")) && !camera.contains(QLatin1String("device=")) &&
      QDir(QStringLiteral("/dev")).entryList({QStringLiteral("video*")}, QDir::System).isEmpty()) {
    camera = QStringLiteral("videotestsrc is-live=true");
  }
  // The rate is capped by dropping only: a videorate that may also repeat frames keeps each one
  // until the next has come, a whole camera frame late, and a slower camera is sent at its own
  // rate rather than with made-up copies the encoder spends bits on. Its count starts at the
  // camera's first frame: counted from the pipeline's start, a camera that took 400 ms to give
  // one had every frame of its first half second let through to catch up, past the cap.
  const QString description =
      QStringLiteral(
          "%1 ! videoconvert ! videoscale ! videorate drop-only=true skip-to-first=true max-rate=%4 ! "
          "video/x-raw,format=I420,width=%2,height=%3,framerate=[1/1,%4/1] ! "
          "tee name=t "
          "t. ! queue max-size-buffers=4 leaky=downstream ! %5 ! h264parse config-interval=-1 ! "
          "video/x-h264,stream-format=byte-stream,alignment=au ! appsink name=encoded sync=false max-buffers=16 "
          "t. ! queue max-size-buffers=2 leaky=downstream ! videoconvert ! video/x-raw,format=BGRx ! "
          "appsink name=local sync=false max-buffers=1 drop=true")
          .arg(camera)
          .arg(_width)
          .arg(_height)
          .arg(kFps)
          .arg(encoder->fragment);
  GstElement* pipeline = launch(description, "capture_start_failed");
  // Created after launch(), which may throw, so a description that does not parse leaves no
  // texture behind.
  _localTexture = _textures.create();
  attachSink(pipeline, "encoded", reinterpret_cast<GstFlowReturn (*)(GstAppSink*, gpointer)>(&_onEncodedSample),
             SinkTarget{QPointer<LinuxCallVideoHost>(this), &_textures, 0});
  attachSink(pipeline, "local", &onFrame, SinkTarget{QPointer<LinuxCallVideoHost>(this), &_textures, _localTexture});
  // Only an immediate refusal counts as failure. The pipeline is stopped before its texture is
  // released, so its threads no longer deliver pictures for that id.
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    stopPipeline(pipeline);
    _textures.release(_localTexture);
    _localTexture = 0;
    throw HostChannelException(QStringLiteral("capture_start_failed"), QStringLiteral("the camera did not start"));
  }
  _capture = pipeline;
  // This is a reference of its own, given back in _stopCapture(). It serves key frame requests and
  // bitrate changes while capture runs.
  _encoder = gst_bin_get_by_name(GST_BIN(pipeline), "enc");
  _encoderName = encoder->name;
  return _captureAnswer();
}

// The answer for both "startCapture" and "switchCamera". It gives the rounded sizes actually used,
// and an empty map when nothing is being captured.
QVariantMap LinuxCallVideoHost::_captureAnswer() const {
  if (!_capture) return {};
  return QVariantMap{
      {"textureId", _localTexture}, {"sensorRotation", 0}, {"actualWidth", _width}, {"actualHeight", _height}};
}

// Does nothing when capture is not running, so "stopCapture", "dispose" and the destructor can
// follow one another. The texture goes last, after the streaming threads that feed it have ended.
void LinuxCallVideoHost::_stopCapture() {
  if (!_capture) return;
  if (_encoder) gst_object_unref(_encoder);
  _encoder = nullptr;
  stopPipeline(_capture);
  _textures.release(_localTexture);
  _localTexture = 0;
}

// Runs on a streaming thread. The bytes are copied before the unmap, as the mapped memory may not
// be read afterwards; the buffer's flags and timestamp stay readable until the sample is released.
int LinuxCallVideoHost::_onEncodedSample(void* appsink, void* data) {
  GstSample* sample = gst_app_sink_pull_sample(static_cast<GstAppSink*>(appsink));
  if (!sample) return GST_FLOW_OK;
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  GstMapInfo map;
  if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    QByteArray unit(reinterpret_cast<const char*>(map.data), qsizetype(map.size));
    gst_buffer_unmap(buffer, &map);
    // GStreamer marks units that depend on earlier ones as delta units, so a unit without the flag
    // is a key frame.
    const bool key = !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
    // Timestamps are in nanoseconds: 1,500,000,000 becomes 1500 ms. A buffer without one is sent
    // with 0.
    const qint64 timestampMs = GST_BUFFER_PTS_IS_VALID(buffer) ? qint64(GST_BUFFER_PTS(buffer) / GST_MSECOND) : 0;
    QPointer<LinuxCallVideoHost> host = static_cast<SinkTarget*>(data)->host;
    if (host) {
      QMetaObject::invokeMethod(
          host.data(),
          [host, unit, key, timestampMs] {
            if (host) host->_onEncoded(unit, key, timestampMs);
          },
          Qt::QueuedConnection);
    }
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

void LinuxCallVideoHost::_onEncoded(QByteArray accessUnit, bool keyFrame, qint64 timestampMs) {
  // A unit queued just before capture stopped can still arrive here and is dropped.
  if (!_capture) return;
  const QByteArray frame = withoutLeadingStartCode(std::move(accessUnit));
  if (frame.isEmpty()) return;
  _channel.publish(QLatin1String(kEncodedChannel),
                   QVariantMap{{"data", frame}, {"isKeyFrame", keyFrame}, {"timestamp", timestampMs}});
}

// Sends GStreamer's force-key-unit event upstream into the encoder's output pad. An unset running
// time asks for the key frame as soon as possible, and "all-headers" asks for the parameter sets
// with it, so a receiver can start decoding there.
void LinuxCallVideoHost::_requestKeyFrame() {
  if (!_encoder) return;
  GstPad* pad = gst_element_get_static_pad(_encoder, "src");
  if (!pad) return;
  GstStructure* s = gst_structure_new_empty("GstForceKeyUnit");
  gst_structure_set(s, "running-time", G_TYPE_UINT64, GST_CLOCK_TIME_NONE, "all-headers", G_TYPE_BOOLEAN, TRUE, "count",
                    G_TYPE_UINT, 0u, nullptr);
  // The event takes over the structure and the pad takes over the event, so only the pad reference
  // is left to release.
  gst_pad_send_event(pad, gst_event_new_custom(GST_EVENT_CUSTOM_UPSTREAM, s));
  gst_object_unref(pad);
}

void LinuxCallVideoHost::_setBitrate(int kbps) {
  _bitrateKbps = kbps;
  if (!_encoder) return;
  // Both encoders take a new rate while they run; openh264enc counts bits, x264enc kilobits.
  if (_encoderName == QLatin1String("openh264enc")) {
    g_object_set(_encoder, "bitrate", guint(kbps * 1000), nullptr);
  } else {
    g_object_set(_encoder, "bitrate", guint(kbps), nullptr);
  }
}

// Reads the rate back from the element itself and undoes the unit difference: 800000 from
// openh264enc and 800 from x264enc both give 800. Without a running encoder it is 0.
int LinuxCallVideoHost::encoderBitrateKbps() const {
  if (!_encoder) return 0;
  guint bitrate = 0;
  g_object_get(_encoder, "bitrate", &bitrate, nullptr);
  return _encoderName == QLatin1String("openh264enc") ? int(bitrate / 1000) : int(bitrate);
}

// Builds and starts one decoder pipeline, claimed by the given sender or left free if there is
// none. It is added to the list only once it runs; a refused start releases pipeline and texture
// before throwing. The returned reference survives later additions, since the list holds pointers
// to the decoders and not the decoders themselves.
LinuxCallVideoHost::Decoder& LinuxCallVideoHost::_newDecoder(std::optional<int> senderId) {
  QString error;
  if (!ensureGstreamer(&error)) throw HostChannelException(QStringLiteral("decoder_start_failed"), error);
  const std::optional<QString> decoder = chooseDecoder();
  if (!decoder) throw HostChannelException(QStringLiteral("decoder_start_failed"), QStringLiteral("no H.264 decoder"));
  const QString description =
      QStringLiteral(
          "appsrc name=src is-live=true do-timestamp=true format=time "
          "caps=video/x-h264,stream-format=byte-stream,alignment=au ! h264parse ! %1 ! videoconvert ! "
          "video/x-raw,format=BGRx ! appsink name=sink sync=false max-buffers=2 drop=true")
          .arg(*decoder);
  GstElement* pipeline = launch(description, "decoder_start_failed");
  auto slot = std::make_unique<Decoder>();
  slot->textureId = _textures.create();
  slot->senderId = senderId;
  attachSink(pipeline, "sink", &onFrame, SinkTarget{QPointer<LinuxCallVideoHost>(this), &_textures, slot->textureId});
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    stopPipeline(pipeline);
    _textures.release(slot->textureId);
    throw HostChannelException(QStringLiteral("decoder_start_failed"), QStringLiteral("the decoder did not start"));
  }
  slot->pipeline = pipeline;
  slot->source = gst_bin_get_by_name(GST_BIN(pipeline), "src");
  _decoders.push_back(std::move(slot));
  return *_decoders.back();
}

QVariantMap LinuxCallVideoHost::_startDecoder(const QVariantMap& arguments) {
  // The decoder's picture size comes from the stream itself; the asked size is only a hint.
  const QVariant sender = arguments.value(QStringLiteral("senderId"));
  // A sender asking again gets the texture it already has, so repeated calls start no second
  // decoder.
  if (sender.isValid() && !sender.isNull()) {
    const int senderId = sender.toInt();
    if (std::optional<int> texture = textureOfSender(senderId)) return QVariantMap{{"textureId", *texture}};
    // A decoder made before any frame and not yet claimed goes to the first sender asking.
    for (const auto& decoder : _decoders) {
      if (!decoder->senderId) {
        decoder->senderId = senderId;
        return QVariantMap{{"textureId", decoder->textureId}};
      }
    }
    return QVariantMap{{"textureId", _newDecoder(senderId).textureId}};
  }
  // Without a sender the first decoder is shared, whoever holds it. If there is none, a free one
  // is made for a later sender to claim.
  if (!_decoders.empty()) return QVariantMap{{"textureId", _decoders.front()->textureId}};
  return QVariantMap{{"textureId", _newDecoder(std::nullopt).textureId}};
}

// An exact match must be sought through the whole list before a free decoder is claimed; otherwise
// a sender with its own decoder could take a second one. With decoders for 7 and none, a frame
// from 7 uses the first and a frame from 9 claims the second. A frame from 12 then gets a new
// decoder. Frames arriving before any decoder was started get null and are dropped.
LinuxCallVideoHost::Decoder* LinuxCallVideoHost::_decoderFor(int senderId) {
  for (const auto& decoder : _decoders) {
    if (decoder->senderId == senderId) return decoder.get();
  }
  for (const auto& decoder : _decoders) {
    if (!decoder->senderId) {
      decoder->senderId = senderId;
      return decoder.get();
    }
  }
  // Interleaved H.264 of two senders would corrupt one decoder: a new sender gets its own.
  if (_decoders.empty()) return nullptr;
  return &_newDecoder(senderId);
}

void LinuxCallVideoHost::_decode(const QVariantMap& arguments) {
  const QByteArray data = arguments.value(QStringLiteral("data")).toByteArray();
  if (data.isEmpty()) return;
  // A frame without a sender id reads as sender 0.
  Decoder* decoder = _decoderFor(arguments.value(QStringLiteral("senderId")).toInt());
  if (!decoder || !decoder->source) return;
  // The start code the sender removed goes back before the decoder sees the unit.
  static const QByteArray kStartCode("\x00\x00\x00\x01", 4);
  // A unit that still has a start code of either length is passed on unchanged. A bare unit of 5
  // bytes becomes a buffer of 9: the fill returns 4 written bytes, and the data follows at that
  // offset.
  const bool bare = !data.startsWith(kStartCode) && !data.startsWith(QByteArray("\x00\x00\x01", 3));
  const qsizetype size = data.size() + (bare ? kStartCode.size() : 0);
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, gsize(size), nullptr);
  gsize offset = 0;
  if (bare) offset += gst_buffer_fill(buffer, 0, kStartCode.constData(), gsize(kStartCode.size()));
  gst_buffer_fill(buffer, offset, data.constData(), gsize(data.size()));
  // The push takes over the buffer, so it must not be released or used afterwards.
  gst_app_src_push_buffer(GST_APP_SRC(decoder->source), buffer);
}

// Only later decoders are torn down; the first one merely loses its sender and keeps its pipeline
// and texture. _decoderFor() or _startDecoder() can then hand it on. An unknown sender is ignored.
void LinuxCallVideoHost::_releaseSenderDecoder(int senderId) {
  auto it = std::find_if(_decoders.begin(), _decoders.end(),
                         [senderId](const auto& decoder) { return decoder->senderId == senderId; });
  if (it == _decoders.end()) return;
  // The first decoder paints the call's main picture: it waits for the next sender instead.
  if (it == _decoders.begin()) {
    (*it)->senderId.reset();
    return;
  }
  // The source reference from _newDecoder() is separate from the pipeline's own and has to be
  // given back as well.
  if ((*it)->source) gst_object_unref((*it)->source);
  (*it)->source = nullptr;
  stopPipeline((*it)->pipeline);
  _textures.release((*it)->textureId);
  _decoders.erase(it);
}

// Stops every decoder, the first included, and releases their textures. Frames arriving afterwards
// are dropped until "startDecoder" is called again.
void LinuxCallVideoHost::_stopDecoders() {
  for (auto& decoder : _decoders) {
    if (decoder->source) gst_object_unref(decoder->source);
    decoder->source = nullptr;
    stopPipeline(decoder->pipeline);
    _textures.release(decoder->textureId);
  }
  _decoders.clear();
}

}  // namespace tamrix::platform
