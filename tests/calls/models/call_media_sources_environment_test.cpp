/*
 * Checks that call media sources named in environment variables replace the defaults.
 */
#include "calls/models/call_media_sources_environment.h"

#include <gtest/gtest.h>

namespace {

TEST(CallMediaSourcesEnvironment, NamedSourcesReplaceTheDevicesAndBlanksKeepThem) {
  QProcessEnvironment environment;
  environment.insert("TAMRIX_CALL_MICROPHONE", " audiotestsrc is-live=true wave=sine ");
  // A value of blanks counts as not set, so the camera stays v4l2src, while the microphone's text
  // is trimmed only at its ends.
  environment.insert("TAMRIX_CALL_CAMERA", "   ");
  environment.insert("TAMRIX_CALL_SPEAKER", "fakesink");
  const tamrix::CallMediaSources sources = tamrix::callMediaSourcesFromEnvironment(environment);
  EXPECT_EQ(sources, (tamrix::CallMediaSources{"audiotestsrc is-live=true wave=sine", "v4l2src", "fakesink"}));
  EXPECT_EQ(tamrix::callMediaSourcesFromEnvironment(QProcessEnvironment()), tamrix::CallMediaSources{});
}

}  // namespace
