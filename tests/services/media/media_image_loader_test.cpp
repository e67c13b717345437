// The views' picture loader is given where it counts its lookups: a view wired without the
// counters fails when it is built, not by counting into a store nobody reads.
#include "services/media/media_image_loader.h"

#include "services/media/image_load_stats.h"
#include "support/missing_ports.h"

#include <gtest/gtest.h>

namespace {

using Sources = tamrix::MediaImageLoader::Sources;

TEST(MediaImageLoader, RefusesToBeBuiltWithoutItsCounters) {
  tamrix::ImageLoadStats stats{[](const QString&, const tamrix::Json&) {}};
  tamrix::testing::expectEachMissingPortNamed<Sources>(
      {{"stats", [](Sources& s) { s.stats = nullptr; }}},
      [&stats] {
        return Sources{nullptr, nullptr, &stats};
      },
      [](Sources sources) { tamrix::MediaImageLoader loader(sources); });
}

}  // namespace
