#include "features/mini_apps/screens/mini_app_web_view.h"

#include "platform/process/program_module.h"
#include "platform/shared_gl_context.h"

namespace tamrix {

MiniAppWebView* MiniAppWebView::create(MiniAppBridge* bridge, Events events, QWidget* parent, QString* error) {
  using Create = MiniAppWebView* (*)(MiniAppBridge*, Events, QWidget*);
  // The web engine finds the context its pages' GL contexts share with when it loads, or fails.
  platform::SharedGlContext::ensure();
  auto create = reinterpret_cast<Create>(platform::ProgramModule::entry(moduleName(), "tamrix_web_view_create", error));
  return create ? create(bridge, std::move(events), parent) : nullptr;
}

}  // namespace tamrix
