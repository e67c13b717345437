/*
 * Runs as each test starts, before its fixture is built, so even fixture constructors see the
 * reset state.
 */
#include "support/global_state_reset.h"

#include "config/app_config.h"
#include "config/quic_routing_config.h"
#include "core/clock.h"
#include "platform/app_lifecycle.h"
#include "services/media/file_not_found_cache.h"
#include "services/media/link_previews/link_preview_service.h"
#include "services/media/text_file_preview.h"

namespace tamrix::testing {

void GlobalStateReset::OnTestStart(const ::testing::TestInfo&) {
  AppConfig::resetForTests();
  QuicRoutingConfig::resetForTests();
  LinkPreviewService::resetForTests();
  TextFilePreview::resetForTests();
  FileNotFoundCache::instance().clear();
  // An earlier test may have left its own clock here, and entries marked later would then age by
  // it.
  FileNotFoundCache::instance().setClock(Clock::system());
  AppLifecycle::instance().setState(AppLifecycleState::resumed);
}

}  // namespace tamrix::testing
