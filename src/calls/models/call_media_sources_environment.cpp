/*
 * Starts from the default media sources and overwrites each one whose environment variable holds
 * more than white space, storing the trimmed text without checking that GStreamer accepts it.
 */
#include "calls/models/call_media_sources_environment.h"

namespace tamrix {

CallMediaSources callMediaSourcesFromEnvironment(const QProcessEnvironment& environment) {
  CallMediaSources sources;
  auto take = [&](const char* name, QString& into) {
    const QString value = environment.value(QString::fromLatin1(name)).trimmed();
    if (!value.isEmpty()) into = value;
  };
  take("TAMRIX_CALL_MICROPHONE", sources.microphone);
  take("TAMRIX_CALL_CAMERA", sources.camera);
  take("TAMRIX_CALL_SPEAKER", sources.speaker);
  return sources;
}

}  // namespace tamrix
