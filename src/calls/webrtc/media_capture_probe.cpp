/*
 * Test-opens the requested capture sources by running them into fake sinks in one pipeline, then
 * tears it down whatever the result. Failure is thrown as `std::runtime_error`; the call can block
 * its thread for up to three seconds.
 */
#include "calls/webrtc/media_capture_probe.h"

#include <QStringList>

#include <gst/gst.h>

#include <stdexcept>

namespace tamrix {

namespace {

// A source only answers for its device once it runs: a busy camera or a refused microphone
// fails the change to PLAYING, not the parse.
constexpr GstClockTime kProbeWait = 3 * GST_SECOND;

QString busError(GstElement* pipeline) {
  GstBus* bus = gst_element_get_bus(pipeline);
  QString reason;
  if (GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
    GError* error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    if (error) {
      reason = QString::fromUtf8(error->message);
      g_error_free(error);
    }
    gst_message_unref(message);
  }
  gst_object_unref(bus);
  return reason.isEmpty() ? QStringLiteral("capture could not start") : reason;
}

}  // namespace

void MediaCaptureProbe::open(const CallMediaSources& sources, bool audio, bool video) {
  if (!gst_is_initialized()) gst_init(nullptr, nullptr);
  QStringList branches;
  if (audio) branches << sources.microphone + QStringLiteral(" ! fakesink sync=false");
  if (video) branches << sources.camera + QStringLiteral(" ! fakesink sync=false");
  if (branches.isEmpty()) return;
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(branches.join(QLatin1Char(' ')).toUtf8().constData(), &error);
  // The parser can return a pipeline together with an error; that counts as failure, and both are
  // released before the throw.
  if (!pipeline || error) {
    const QString reason = error ? QString::fromUtf8(error->message) : QStringLiteral("cannot build");
    if (error) g_error_free(error);
    if (pipeline) gst_object_unref(pipeline);
    throw std::runtime_error(reason.toStdString());
  }
  GstStateChangeReturn changed = gst_element_set_state(pipeline, GST_STATE_PLAYING);
  // Only a definite failure raises: a source still changing state after the wait, or a live one
  // without preroll, passes.
  if (changed == GST_STATE_CHANGE_ASYNC) changed = gst_element_get_state(pipeline, nullptr, nullptr, kProbeWait);
  QString reason;
  // Read before the change to NULL, which flushes the pipeline's bus and the error with it.
  if (changed == GST_STATE_CHANGE_FAILURE) reason = busError(pipeline);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  if (!reason.isEmpty()) throw std::runtime_error(reason.toStdString());
}

}  // namespace tamrix
