/*
 * Runs each encoded buffer of a probed pad through the slot's current cryptor and, when the frame
 * was processed, swaps in a new buffer carrying the old one's metadata.
 */
#include "calls/webrtc/cryptor_slot.h"

#include "calls/webrtc/frame_cryptor.h"

#include <QByteArray>

#include <gst/gst.h>

namespace tamrix {
namespace {

GstPadProbeReturn cryptSlotFrame(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto& slot = *static_cast<std::shared_ptr<CryptorSlot>*>(data);
  slot->framesIn.fetch_add(1);
  // The copied shared_ptr keeps this cryptor alive to the end of the frame, even if set() swaps it
  // meanwhile.
  const std::shared_ptr<FrameCryptor> cryptor = slot->get();
  if (!cryptor || !cryptor->enabled()) return GST_PAD_PROBE_OK;
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return GST_PAD_PROBE_OK;
  QByteArray frame(reinterpret_cast<const char*>(map.data), qsizetype(map.size));
  gst_buffer_unmap(buffer, &map);
  const FrameCryptor::Outcome outcome = cryptor->process(frame);
  if (outcome == FrameCryptor::Outcome::dropped) {
    slot->framesDropped.fetch_add(1);
    return GST_PAD_PROBE_DROP;
  }
  if (outcome == FrameCryptor::Outcome::passed) return GST_PAD_PROBE_OK;
  GstBuffer* out = gst_buffer_new_allocate(nullptr, gsize(frame.size()), nullptr);
  gst_buffer_fill(out, 0, frame.constData(), gsize(frame.size()));
  // Takes flags, timestamps and metas but no memory, since the payload was filled in above; it
  // reads the source, so it must precede the unref.
  gst_buffer_copy_into(out, buffer,
                       GstBufferCopyFlags(GST_BUFFER_COPY_FLAGS | GST_BUFFER_COPY_TIMESTAMPS | GST_BUFFER_COPY_META), 0,
                       gsize(-1));
  gst_buffer_unref(buffer);
  GST_PAD_PROBE_INFO_DATA(info) = out;
  return GST_PAD_PROBE_OK;
}

}  // namespace

void CryptorSlot::attachProbe(GstElement* element, const char* padName, const std::shared_ptr<CryptorSlot>& slot) {
  GstPad* pad = gst_element_get_static_pad(element, padName);
  // The probe owns a heap-held shared_ptr, so the slot lives at least until the probe is removed.
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, cryptSlotFrame, new std::shared_ptr<CryptorSlot>(slot),
                    [](gpointer data) { delete static_cast<std::shared_ptr<CryptorSlot>*>(data); });
  gst_object_unref(pad);
}

}  // namespace tamrix
