/*
 * Runs a call's microphone and speaker as two GStreamer pipelines, driven by handlers on the host
 * channel. The library is opened at the first start and called through a table of function
 * pointers. Captured sound is cut into frames on a streaming thread; sound to play comes in by a
 * channel call or through a writer on the side door, and both end in the same source element. The
 * pipelines share an echo probe by name, so a capture begun without playback is restarted once
 * playback runs. Bus messages reach the host by queued calls, where they end a capture but are
 * only noted for playback.
 */
#include "platform/linux/linux_call_audio_host.h"

#include "platform/host_channel.h"

#include <QMetaObject>
#include <QMutex>
#include <QPointer>

// GStreamer is opened at the first call rather than linked: a run without calls maps none of
// it. The casts then need no type lookups of the library.
#define G_DISABLE_CAST_CHECKS
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <dlfcn.h>

#include <atomic>
#include <mutex>

namespace tamrix::platform {

namespace {

// The functions of the library, resolved once.
struct GstApi {
  // `decltype` only takes the type, so naming the function here leaves no reference for the
  // linker. A further function needs three entries: a pointer here, its lookup in openGstreamer
  // and its macro below; without the macro the call would need the library at link time.
  decltype(&::gst_app_sink_pull_sample) app_sink_pull_sample = nullptr;
  decltype(&::gst_app_sink_set_callbacks) app_sink_set_callbacks = nullptr;
  decltype(&::gst_app_src_push_buffer) app_src_push_buffer = nullptr;
  decltype(&::gst_bin_get_by_name) bin_get_by_name = nullptr;
  decltype(&::gst_bin_iterate_sinks) bin_iterate_sinks = nullptr;
  decltype(&::gst_buffer_fill) buffer_fill = nullptr;
  decltype(&::gst_buffer_get_size) buffer_get_size = nullptr;
  decltype(&::gst_buffer_map) buffer_map = nullptr;
  decltype(&::gst_buffer_new_allocate) buffer_new_allocate = nullptr;
  decltype(&::gst_buffer_unmap) buffer_unmap = nullptr;
  decltype(&::gst_bus_set_sync_handler) bus_set_sync_handler = nullptr;
  decltype(&::gst_element_get_bus) element_get_bus = nullptr;
  decltype(&::gst_element_get_factory) element_get_factory = nullptr;
  decltype(&::gst_element_get_static_pad) element_get_static_pad = nullptr;
  decltype(&::gst_element_set_state) element_set_state = nullptr;
  decltype(&::gst_init_check) init_check = nullptr;
  decltype(&::gst_iterator_free) iterator_free = nullptr;
  decltype(&::gst_iterator_next) iterator_next = nullptr;
  decltype(&::gst_message_parse_error) message_parse_error = nullptr;
  decltype(&::gst_object_ref) object_ref = nullptr;
  decltype(&::gst_object_unref) object_unref = nullptr;
  decltype(&::gst_pad_add_probe) pad_add_probe = nullptr;
  decltype(&::gst_parse_launch) parse_launch = nullptr;
  decltype(&::gst_sample_get_buffer) sample_get_buffer = nullptr;
  decltype(&::gst_mini_object_unref) mini_object_unref = nullptr;
};

// The pointers are null until ensureGstreamer has succeeded, so no gst_ call may come before it.
// They are written once, inside its call_once, and read afterwards from the streaming threads
// without a lock.
GstApi& gstApi() {
  static GstApi api;
  return api;
}

// Opens the library and resolves its functions; the text of the failure otherwise.
QString openGstreamer() {
  // RTLD_NOW makes an unresolved dependency fail here and not at some later call, and RTLD_GLOBAL
  // offers the symbols to libraries loaded afterwards. The handles are never closed, which keeps
  // the pointers valid for the rest of the process.
  void* core = dlopen("libgstreamer-1.0.so.0", RTLD_NOW | RTLD_GLOBAL);
  // Skipped when the first library fails, so that dlerror still describes that failure.
  void* app = core ? dlopen("libgstapp-1.0.so.0", RTLD_NOW | RTLD_GLOBAL) : nullptr;
  if (!core || !app) return QString::fromUtf8(dlerror());
  QString missing;
  // Looks in the core library first, then in the app library. `missing` holds the last name not
  // found, and one absent function is enough to fail the whole load.
  auto symbol = [&](const char* name) -> void* {
    void* found = dlsym(core, name);
    if (!found) found = dlsym(app, name);
    if (!found) missing = QString::fromLatin1(name);
    return found;
  };
  GstApi& api = gstApi();
  api.app_sink_pull_sample = reinterpret_cast<decltype(api.app_sink_pull_sample)>(symbol("gst_app_sink_pull_sample"));
  api.app_sink_set_callbacks =
      reinterpret_cast<decltype(api.app_sink_set_callbacks)>(symbol("gst_app_sink_set_callbacks"));
  api.app_src_push_buffer = reinterpret_cast<decltype(api.app_src_push_buffer)>(symbol("gst_app_src_push_buffer"));
  api.bin_get_by_name = reinterpret_cast<decltype(api.bin_get_by_name)>(symbol("gst_bin_get_by_name"));
  api.bin_iterate_sinks = reinterpret_cast<decltype(api.bin_iterate_sinks)>(symbol("gst_bin_iterate_sinks"));
  api.buffer_fill = reinterpret_cast<decltype(api.buffer_fill)>(symbol("gst_buffer_fill"));
  api.buffer_get_size = reinterpret_cast<decltype(api.buffer_get_size)>(symbol("gst_buffer_get_size"));
  api.buffer_map = reinterpret_cast<decltype(api.buffer_map)>(symbol("gst_buffer_map"));
  api.buffer_new_allocate = reinterpret_cast<decltype(api.buffer_new_allocate)>(symbol("gst_buffer_new_allocate"));
  api.buffer_unmap = reinterpret_cast<decltype(api.buffer_unmap)>(symbol("gst_buffer_unmap"));
  api.bus_set_sync_handler = reinterpret_cast<decltype(api.bus_set_sync_handler)>(symbol("gst_bus_set_sync_handler"));
  api.element_get_bus = reinterpret_cast<decltype(api.element_get_bus)>(symbol("gst_element_get_bus"));
  api.element_get_factory = reinterpret_cast<decltype(api.element_get_factory)>(symbol("gst_element_get_factory"));
  api.element_get_static_pad =
      reinterpret_cast<decltype(api.element_get_static_pad)>(symbol("gst_element_get_static_pad"));
  api.element_set_state = reinterpret_cast<decltype(api.element_set_state)>(symbol("gst_element_set_state"));
  api.init_check = reinterpret_cast<decltype(api.init_check)>(symbol("gst_init_check"));
  api.iterator_free = reinterpret_cast<decltype(api.iterator_free)>(symbol("gst_iterator_free"));
  api.iterator_next = reinterpret_cast<decltype(api.iterator_next)>(symbol("gst_iterator_next"));
  api.message_parse_error = reinterpret_cast<decltype(api.message_parse_error)>(symbol("gst_message_parse_error"));
  api.object_ref = reinterpret_cast<decltype(api.object_ref)>(symbol("gst_object_ref"));
  api.object_unref = reinterpret_cast<decltype(api.object_unref)>(symbol("gst_object_unref"));
  api.pad_add_probe = reinterpret_cast<decltype(api.pad_add_probe)>(symbol("gst_pad_add_probe"));
  api.parse_launch = reinterpret_cast<decltype(api.parse_launch)>(symbol("gst_parse_launch"));
  api.sample_get_buffer = reinterpret_cast<decltype(api.sample_get_buffer)>(symbol("gst_sample_get_buffer"));
  api.mini_object_unref = reinterpret_cast<decltype(api.mini_object_unref)>(symbol("gst_mini_object_unref"));
  return missing.isEmpty() ? QString() : QStringLiteral("missing %1").arg(missing);
}

}  // namespace

}  // namespace tamrix::platform

// These stand after the GStreamer headers, whose own declarations they would otherwise rewrite.
// From here on a plain gst_ call with a macro goes through the table.
#define gst_app_sink_pull_sample(...) gstApi().app_sink_pull_sample(__VA_ARGS__)
#define gst_app_sink_set_callbacks(...) gstApi().app_sink_set_callbacks(__VA_ARGS__)
#define gst_app_src_push_buffer(...) gstApi().app_src_push_buffer(__VA_ARGS__)
#define gst_bin_get_by_name(...) gstApi().bin_get_by_name(__VA_ARGS__)
#define gst_bin_iterate_sinks(...) gstApi().bin_iterate_sinks(__VA_ARGS__)
#define gst_buffer_fill(...) gstApi().buffer_fill(__VA_ARGS__)
#define gst_buffer_get_size(...) gstApi().buffer_get_size(__VA_ARGS__)
#define gst_buffer_map(...) gstApi().buffer_map(__VA_ARGS__)
#define gst_buffer_new_allocate(...) gstApi().buffer_new_allocate(__VA_ARGS__)
#define gst_buffer_unmap(...) gstApi().buffer_unmap(__VA_ARGS__)
#define gst_bus_set_sync_handler(...) gstApi().bus_set_sync_handler(__VA_ARGS__)
#define gst_element_get_bus(...) gstApi().element_get_bus(__VA_ARGS__)
#define gst_element_get_factory(...) gstApi().element_get_factory(__VA_ARGS__)
#define gst_element_get_static_pad(...) gstApi().element_get_static_pad(__VA_ARGS__)
#define gst_element_set_state(...) gstApi().element_set_state(__VA_ARGS__)
#define gst_init_check(...) gstApi().init_check(__VA_ARGS__)
#define gst_iterator_free(...) gstApi().iterator_free(__VA_ARGS__)
#define gst_iterator_next(...) gstApi().iterator_next(__VA_ARGS__)
#define gst_message_parse_error(...) gstApi().message_parse_error(__VA_ARGS__)
#define gst_object_ref(...) gstApi().object_ref(__VA_ARGS__)
#define gst_object_unref(...) gstApi().object_unref(__VA_ARGS__)
#define gst_pad_add_probe(...) gstApi().pad_add_probe(__VA_ARGS__)
#define gst_parse_launch(...) gstApi().parse_launch(__VA_ARGS__)
#define gst_sample_get_buffer(...) gstApi().sample_get_buffer(__VA_ARGS__)
#define gst_mini_object_unref(...) gstApi().mini_object_unref(__VA_ARGS__)
// The header's gst_sample_unref calls gst_mini_object_unref by its linked name; this one takes the
// table's pointer.
#define gst_sample_unref(sample) gst_mini_object_unref(GST_MINI_OBJECT_CAST(sample))

namespace tamrix::platform {

namespace {

// Loads and initialises the library once per process, whichever start comes first. A failure is
// final: later calls get the same false and the same text without another try.
bool ensureGstreamer(QString* error) {
  static std::once_flag once;
  static bool ready = false;
  static QString failure;
  std::call_once(once, [] {
    failure = openGstreamer();
    if (!failure.isEmpty()) {
      failure = QStringLiteral("GStreamer is not available: ") + failure;
      return;
    }
    GError* err = nullptr;
    ready = gst_init_check(nullptr, nullptr, &err);
    if (!ready) failure = err ? QString::fromUtf8(err->message) : QStringLiteral("gst_init failed");
    if (err) g_error_free(err);
  });
  if (!ready && error) *error = failure;
  return ready;
}

// One second is 48000 samples of 2 bytes on 1 channel, 96000 bytes, hence 96 bytes per
// millisecond; the stats divide by that, so the two must change together.
constexpr const char* kMonoCaps = "audio/x-raw,format=S16LE,rate=48000,channels=1,layout=interleaved";

// What a pipeline's bus says, read on the streaming threads and handed to the main loop.
struct BusTarget {
  QPointer<LinuxCallAudioHost> host;
  bool capture;
  QMutex mutex;
  QString lastError;
};

// Takes the pointer by reference and clears it, so a second stop does nothing. The NULL state
// comes before the release because it ends the streaming threads, and an element must not be
// disposed of while it still runs.
void stopPipeline(GstElement*& pipeline) {
  if (!pipeline) return;
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  pipeline = nullptr;
}

// A failed state change carries no text of its own; the bus handler has stored it by then if an
// element posted one. Ask before stopPipeline, as the target belongs to the pipeline's bus.
QString lastErrorOf(GstElement* pipeline) {
  auto* target = static_cast<BusTarget*>(g_object_get_data(G_OBJECT(pipeline), "tamrix-bus-target"));
  if (!target) return {};
  QMutexLocker lock(&target->mutex);
  return target->lastError;
}

// Returns the first sink with a reference the caller must release, or null. The extra reference is
// needed because unsetting the iterator's value drops the one it holds.
GstElement* sinkOf(GstElement* pipeline) {
  GstIterator* it = gst_bin_iterate_sinks(GST_BIN(pipeline));
  GValue item = G_VALUE_INIT;
  GstElement* sink = nullptr;
  if (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    sink = GST_ELEMENT(g_value_get_object(&item));
    gst_object_ref(sink);
    g_value_unset(&item);
  }
  gst_iterator_free(it);
  return sink;
}

bool isPulseSink(GstElement* sink) {
  if (!sink) return false;
  GstElementFactory* factory = gst_element_get_factory(sink);
  return factory && QLatin1String(GST_OBJECT_NAME(factory)) == QLatin1String("pulsesink");
}

struct PlaybackCounters {
  std::shared_ptr<std::atomic<qint64>> underruns;
  std::shared_ptr<std::atomic<bool>> fed;
};

// Called on a streaming thread. The source also asks for data right after the start, before a
// first frame was pushed; `fed` is still false then and nothing is counted.
void onNeedData(GstElement*, guint, gpointer data) {
  auto* counters = static_cast<PlaybackCounters*>(data);
  // The queue ran dry after audio had come: what is heard as a gap.
  if (counters->fed->load()) counters->underruns->fetch_add(1);
}

void dropCounters(gpointer data, GClosure*) { delete static_cast<PlaybackCounters*>(data); }

// Counts bytes in the sink's own format, so the sum need not equal the bytes received: 960 mono
// bytes that leave the converter as stereo of the same rate and sample size count as 1920.
GstPadProbeReturn countPlayed(GstPad*, GstPadProbeInfo* info, gpointer data) {
  if (GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info))
    (*static_cast<std::shared_ptr<std::atomic<qint64>>*>(data))
        ->fetch_add(static_cast<qint64>(gst_buffer_get_size(buffer)));
  return GST_PAD_PROBE_OK;
}

// What the capture's streaming thread keeps between buffers: the bytes short of a whole frame.
struct CaptureFramer {
  // A bare pointer is enough because the host stops capture, and with it the streaming thread, in
  // its destructor.
  LinuxCallAudioHost* host;
  QByteArray pending;
};

}  // namespace

// Pushes played frames to the speaker's source from whichever thread plays them: the appsrc
// takes buffers from any thread, and the counts are the stats' atomics.
struct LinuxCallAudioHost::PlaybackFeed {
  PlaybackFeed(GstElement* source, std::shared_ptr<std::atomic<bool>> fedFlag,
               std::shared_ptr<std::atomic<qint64>> batchCount, std::shared_ptr<std::atomic<qint64>> byteCount)
      : src(GST_ELEMENT(gst_object_ref(source))),
        fed(std::move(fedFlag)),
        batches(std::move(batchCount)),
        bytes(std::move(byteCount)) {}
  ~PlaybackFeed() { gst_object_unref(src); }
  PlaybackFeed(const PlaybackFeed&) = delete;
  PlaybackFeed& operator=(const PlaybackFeed&) = delete;

  void push(const QByteArray& data) const {
    if (data.isEmpty()) return;
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, static_cast<gsize>(data.size()), nullptr);
    gst_buffer_fill(buffer, 0, data.constData(), static_cast<gsize>(data.size()));
    // The source takes over the buffer, so it is not released here. It carries no timestamp:
    // `do-timestamp` in the pipeline stamps it on arrival.
    gst_app_src_push_buffer(GST_APP_SRC(src), buffer);
    fed->store(true);
    batches->fetch_add(1);
    bytes->fetch_add(data.size());
  }

  GstElement* src;
  std::shared_ptr<std::atomic<bool>> fed;
  std::shared_ptr<std::atomic<qint64>> batches;
  std::shared_ptr<std::atomic<qint64>> bytes;
};

// Runs on the thread that posted the message, often a streaming thread, so it changes no host
// state itself: it stores the text under the lock and queues the rest to the host's thread. End of
// stream and errors both go that way.
int LinuxCallAudioHost::_busSync(GstBus*, GstMessage* message, void* data) {
  auto* target = static_cast<BusTarget*>(data);
  const GstMessageType type = GST_MESSAGE_TYPE(message);
  if (type == GST_MESSAGE_ERROR || type == GST_MESSAGE_EOS) {
    QString text = QStringLiteral("eos");
    if (type == GST_MESSAGE_ERROR) {
      GError* err = nullptr;
      gchar* debug = nullptr;
      gst_message_parse_error(message, &err, &debug);
      text = err ? QString::fromUtf8(err->message) : QStringLiteral("error");
      if (err) g_error_free(err);
      g_free(debug);
    }
    {
      QMutexLocker lock(&target->mutex);
      target->lastError = text;
    }
    QPointer<LinuxCallAudioHost> host = target->host;
    const bool capture = target->capture;
    if (host) {
      QMetaObject::invokeMethod(
          host.data(),
          [host, capture, type, text] {
            if (!host) return;
            if (capture)
              host->_onCaptureMessage(static_cast<int>(type), text);
            else
              host->_onPlaybackMessage(static_cast<int>(type), text);
          },
          Qt::QueuedConnection);
    }
  }
  return GST_BUS_DROP;
}

LinuxCallAudioHost::LinuxCallAudioHost(HostChannel& channel, QString microphone, QString speaker, QObject* parent)
    : QObject(parent), _channel(channel), _microphone(std::move(microphone)), _speaker(std::move(speaker)) {
  // The dsp finds its probe by name across the process, so each host takes its own number: the
  // first one gets `tamrix_echo_probe_0`.
  static std::atomic<int> counter{0};
  _probeName = QStringLiteral("tamrix_echo_probe_%1").arg(counter.fetch_add(1));
  const QString name = QLatin1String(kChannel);
  QPointer<LinuxCallAudioHost> self(this);
  auto alive = [self](const char* method) {
    if (!self) throw HostChannelNotSupportedException(QLatin1String(kChannel), QLatin1String(method));
    return self.data();
  };
  channel.setHandler(name, QStringLiteral("startCapture"), [alive](QVariant) -> QCoro::Task<QVariant> {
    alive("startCapture")->_startCapture();
    co_return QVariant();
  });
  channel.setHandler(name, QStringLiteral("stopCapture"), [alive](QVariant) -> QCoro::Task<QVariant> {
    alive("stopCapture")->_stopCapture();
    co_return QVariant();
  });
  channel.setHandler(name, QStringLiteral("startPlayback"), [alive](QVariant) -> QCoro::Task<QVariant> {
    alive("startPlayback")->_startPlayback();
    co_return QVariant();
  });
  channel.setHandler(name, QStringLiteral("writePlaybackBatch"), [alive](QVariant arguments) -> QCoro::Task<QVariant> {
    alive("writePlaybackBatch")->_write(arguments.toMap().value(QStringLiteral("data")).toByteArray());
    co_return QVariant();
  });
  channel.setHandler(name, QStringLiteral("stopPlayback"), [alive](QVariant) -> QCoro::Task<QVariant> {
    alive("stopPlayback")->_stopPlayback();
    co_return QVariant();
  });
  channel.setHandler(name, QStringLiteral("getPlaybackStats"),
                     [alive](QVariant) -> QCoro::Task<QVariant> { co_return alive("getPlaybackStats")->_stats(); });
  connect(channel.events(QLatin1String(kRouteEvents)), &HostEventChannel::published, this,
          &LinuxCallAudioHost::_onRouteEvent);
}

// The channel must still exist here: a capture callback may be using its side door until the
// thread is joined, and _stopPlayback takes the writer out of it.
LinuxCallAudioHost::~LinuxCallAudioHost() {
  _stopCapture();
  _stopPlayback();
}

// The sync handler owns the target through its destroy callback; the entry on the pipeline is only
// a borrowed pointer for lastErrorOf. Callers attach it before the pipeline starts, so that an
// error during the start is kept.
static void attachBus(GstElement* pipeline, QPointer<LinuxCallAudioHost> host, bool capture,
                      GstBusSyncHandler handler) {
  auto* target = new BusTarget{host, capture, {}, {}};
  g_object_set_data(G_OBJECT(pipeline), "tamrix-bus-target", target);
  GstBus* bus = gst_element_get_bus(pipeline);
  gst_bus_set_sync_handler(bus, handler, target, [](gpointer data) { delete static_cast<BusTarget*>(data); });
  gst_object_unref(bus);
}

// Builds the whole pipeline in locals and sets `_capture` only after the start succeeded, so a
// throw leaves the host stopped and free to try again. A second start while one runs does nothing.
void LinuxCallAudioHost::_startCapture() {
  if (_capture) return;
  QString error;
  if (!ensureGstreamer(&error)) throw HostChannelException(QStringLiteral("capture_start_failed"), error);
  // The echo canceller needs the playback's probe running; without playback it only cleans up
  // noise and gain, and capture is started again with it once playback runs.
  const bool echo = _playback != nullptr;
  // The caps stand on both sides of the dsp to hold it to one format. `sync=false` hands samples
  // out as they come rather than by the clock, and with `drop=true` a slow reader loses the oldest
  // of 200 buffers instead of holding up the microphone. All arguments are filled in one step, so
  // a `%2` within the microphone's text stays as it is.
  const QString description =
      QStringLiteral(
          "%1 ! audioconvert ! audioresample ! %2 ! webrtcdsp name=dsp probe=%3 echo-cancel=%4 ! %2 ! "
          "appsink name=sink sync=false max-buffers=200 drop=true")
          .arg(_microphone, QLatin1String(kMonoCaps), _probeName,
               echo ? QStringLiteral("true") : QStringLiteral("false"));
  GError* err = nullptr;
  GstElement* pipeline = gst_parse_launch(description.toUtf8().constData(), &err);
  // The parser can return a pipeline together with an error, so both are checked and both
  // released.
  if (err || !pipeline) {
    const QString message = err ? QString::fromUtf8(err->message) : QStringLiteral("no pipeline");
    if (err) g_error_free(err);
    if (pipeline) gst_object_unref(pipeline);
    throw HostChannelException(QStringLiteral("capture_start_failed"), message);
  }
  attachBus(pipeline, QPointer<LinuxCallAudioHost>(this), true,
            reinterpret_cast<GstBusSyncHandler>(&LinuxCallAudioHost::_busSync));
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  GstAppSinkCallbacks callbacks{};
  // Cut into frames on the streaming thread: a program that takes them through the side door gets
  // each one there, at once; otherwise it goes to the main loop and out on the event channel.
  callbacks.new_sample = [](GstAppSink* appsink, gpointer data) -> GstFlowReturn {
    GstSample* sample = gst_app_sink_pull_sample(appsink);
    if (!sample) return GST_FLOW_OK;
    auto* framer = static_cast<CaptureFramer*>(data);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      framer->pending.append(reinterpret_cast<const char*>(map.data), static_cast<qsizetype>(map.size));
      gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
    LinuxCallAudioHost* host = framer->host;
    // Buffers need not match the frame size: with two and a half frames pending, two leave here
    // and the half waits for the next buffer.
    while (framer->pending.size() >= kFrameBytes) {
      QByteArray frame = framer->pending.left(kFrameBytes);
      framer->pending.remove(0, kFrameBytes);
      if (host->_channel.audioFrames().deliverCaptured(frame)) continue;
      QMetaObject::invokeMethod(
          host, [host, frame] { host->_publishCaptured(frame); }, Qt::QueuedConnection);
    }
    return GST_FLOW_OK;
  };
  // The framer goes with the sink, once its streaming thread stopped.
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new CaptureFramer{this, {}},
                             [](gpointer data) { delete static_cast<CaptureFramer*>(data); });
  gst_object_unref(sink);
  // Only an outright failure is caught here. A device that fails later reports through the bus,
  // and as that arrives by a queued call, `_capture` is already set when it is handled.
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    QString message = lastErrorOf(pipeline);
    if (message.isEmpty()) message = QStringLiteral("the microphone did not start");
    stopPipeline(pipeline);
    throw HostChannelException(QStringLiteral("capture_start_failed"), message);
  }
  _capture = pipeline;
  _captureEcho = echo;
  _captureErrors = 0;
}

void LinuxCallAudioHost::_stopCapture() {
  // Joins the streaming thread: no frame is cut or delivered after this.
  stopPipeline(_capture);
  _captureEcho = false;
}

void LinuxCallAudioHost::_publishCaptured(const QByteArray& frame) {
  // A frame cut just before a stop is not published after it.
  if (_capture) _channel.publish(QLatin1String(kCaptureChannel), frame);
}

// The call was queued, so capture may have been stopped meanwhile; the message is then ignored. An
// end of stream is reported as `source_eos`, an error as `source_error: ` with the element's text.
void LinuxCallAudioHost::_onCaptureMessage(int type, QString text) {
  if (!_capture) return;
  _captureDied(type == GST_MESSAGE_EOS ? QStringLiteral("source_eos") : QStringLiteral("source_error: ") + text);
}

void LinuxCallAudioHost::_captureDied(const QString& reason) {
  // Stopped before the program is told, since _startCapture would return at once while `_capture`
  // is still set, and the program may start it again in answer.
  _stopCapture();
  ++_captureErrors;
  // Not awaited: the program's handler answers at once and nothing here depends on it.
  _channel.invoke(QLatin1String(kChannel), QStringLiteral("onCaptureDied"),
                  QVariantMap{{"reason", reason}, {"consecutive_errors", _captureErrors}});
}

void LinuxCallAudioHost::_startPlayback() {
  if (_playback) return;
  QString error;
  if (!ensureGstreamer(&error)) throw HostChannelException(QStringLiteral("playback_start_failed"), error);
  // The probe sits ahead of the conversions, so it hears the sound in the same mono format the
  // capture's dsp works in.
  const QString description =
      QStringLiteral(
          "appsrc name=src is-live=true format=time do-timestamp=true caps=%1 ! webrtcechoprobe name=%2 ! "
          "audioconvert ! audioresample ! %3")
          .arg(QLatin1String(kMonoCaps), _probeName, _speaker);
  GError* err = nullptr;
  GstElement* pipeline = gst_parse_launch(description.toUtf8().constData(), &err);
  if (err || !pipeline) {
    const QString message = err ? QString::fromUtf8(err->message) : QStringLiteral("no pipeline");
    if (err) g_error_free(err);
    if (pipeline) gst_object_unref(pipeline);
    throw HostChannelException(QStringLiteral("playback_start_failed"), message);
  }
  attachBus(pipeline, QPointer<LinuxCallAudioHost>(this), false,
            reinterpret_cast<GstBusSyncHandler>(&LinuxCallAudioHost::_busSync));
  GstElement* sink = sinkOf(pipeline);
  if (isPulseSink(sink) && _outputDevice && !_speaker.contains(QLatin1String("device=")))
    g_object_set(sink, "device", _outputDevice->toUtf8().constData(), nullptr);
  _played->store(0);
  if (sink) {
    // What reaches the speaker itself, after the echo probe and the conversions.
    if (GstPad* pad = gst_element_get_static_pad(sink, "sink")) {
      auto* played = new std::shared_ptr<std::atomic<qint64>>(_played);
      gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, countPlayed, played,
                        [](gpointer data) { delete static_cast<std::shared_ptr<std::atomic<qint64>>*>(data); });
      gst_object_unref(pad);
    }
    gst_object_unref(sink);
  }
  GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
  // Reset before the pipeline starts, as need-data can fire from then on.
  _underruns->store(0);
  _fedFlag->store(false);
  auto* counters = new PlaybackCounters{_underruns, _fedFlag};
  g_signal_connect_data(src, "need-data", G_CALLBACK(onNeedData), counters, dropCounters, GConnectFlags(0));
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    QString message = lastErrorOf(pipeline);
    if (message.isEmpty()) message = QStringLiteral("the speaker did not start");
    gst_object_unref(src);
    stopPipeline(pipeline);
    throw HostChannelException(QStringLiteral("playback_start_failed"), message);
  }
  _playback = pipeline;
  _appsrc = src;
  _batchesReceived->store(0);
  _bytesReceived->store(0);
  _playbackError.clear();
  // Shared because a std::function must be copyable and the feed is not. It holds its own
  // reference to the source, so a thread playing frames never reads `_appsrc`.
  auto feed = std::make_shared<PlaybackFeed>(src, _fedFlag, _batchesReceived, _bytesReceived);
  _channel.audioFrames().setPlaybackWriter([feed](const QByteArray& frame) { feed->push(frame); });
  if (_capture && !_captureEcho) {
    // Capture began before there was anything to cancel: start it again against this playback.
    _stopCapture();
    // `_playback` must be set by now, since _startCapture reads it to switch echo cancelling on. A
    // failure is caught because playback itself did start: the program hears of a dead capture,
    // not of a failed startPlayback.
    try {
      _startCapture();
    } catch (const HostChannelException& failure) {
      _captureDied(QStringLiteral("echo_restart_failed: ") + failure.message());
    }
  }
}

// The writer goes first, then this object's reference, then the pipeline, so no side-door frame is
// pushed into a source being torn down.
void LinuxCallAudioHost::_stopPlayback() {
  // Waits out a write on another thread; the feed's own hold on the source goes with it.
  if (_appsrc) _channel.audioFrames().setPlaybackWriter({});
  if (_appsrc) {
    gst_object_unref(_appsrc);
    _appsrc = nullptr;
  }
  stopPipeline(_playback);
}

// A batch takes the same path as a side-door frame, so both are counted alike. Without playback
// the data is dropped and no error is raised.
void LinuxCallAudioHost::_write(const QByteArray& data) {
  if (!_appsrc) return;
  PlaybackFeed(_appsrc, _fedFlag, _batchesReceived, _bytesReceived).push(data);
}

QVariantMap LinuxCallAudioHost::_stats() const {
  // g_object_get writes through this pointer with the property's width, so it has to be a guint64.
  // Without a source it stays 0. The counters and the error text keep their last values after a
  // stop, until the next start.
  guint64 queued = 0;
  if (_appsrc) g_object_get(_appsrc, "current-level-bytes", &queued, nullptr);
  // With 9600 bytes queued, `queuedMs` is 9600 / 96 = 100.
  return {{"playing", _playback != nullptr},
          {"queuedBytes", static_cast<qint64>(queued)},
          {"queuedMs", static_cast<qint64>(queued / 96)},
          {"underruns", _underruns->load()},
          {"batchesReceived", _batchesReceived->load()},
          {"bytesReceived", _bytesReceived->load()},
          {"bytesPlayed", _played->load()},
          {"error", _playbackError.isEmpty() ? QVariant() : QVariant(_playbackError)}};
}

void LinuxCallAudioHost::_onPlaybackMessage(int type, QString text) {
  if (!_playback) return;
  // The program reads it from the stats; playback stays up until the program stops it.
  _playbackError = type == GST_MESSAGE_EOS ? QStringLiteral("ended") : text;
}

// Remembers the id even when nothing plays, for the next _startPlayback. An event without a
// current device leaves the last id in place, and a repeated id, as after a refresh, does no work.
void LinuxCallAudioHost::_onRouteEvent(const QVariant& payload) {
  const QVariantMap event = payload.toMap();
  if (event.value(QStringLiteral("event")).toString() != QLatin1String("devicesChanged")) return;
  const QString id = event.value(QStringLiteral("currentDevice")).toMap().value(QStringLiteral("id")).toString();
  if (id.isEmpty() || (_outputDevice && *_outputDevice == id)) return;
  _outputDevice = id;
  if (!_playback || _speaker.contains(QLatin1String("device="))) return;
  GstElement* sink = sinkOf(_playback);
  // A pulse sink moves its stream to the new device while it plays.
  if (isPulseSink(sink)) g_object_set(sink, "device", id.toUtf8().constData(), nullptr);
  if (sink) gst_object_unref(sink);
}

}  // namespace tamrix::platform
