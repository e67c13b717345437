/*
 * Loads the codec module once per process and keeps either its codecs or the failure text; a
 * failed load is not tried again, and later callers get the same text.
 */
#include "services/media/video/video_codecs.h"

#include "platform/process/program_module.h"

#include <mutex>

namespace tamrix {

VideoCodecs* VideoCodecs::load(QString* error) {
  static std::once_flag once;
  static VideoCodecs* codecs = nullptr;
  static QString failure;
  std::call_once(once, [] {
    using Entry = VideoCodecs* (*)();
    auto entry = reinterpret_cast<Entry>(platform::ProgramModule::entry(moduleName(), "tamrix_video_codecs", &failure));
    if (entry) codecs = entry();
  });
  if (!codecs && error) *error = failure;
  return codecs;
}

}  // namespace tamrix
