#pragma once

namespace tamrix::platform {

// The GL context that every later GL context shares with (`QOpenGLContext::globalShareContext()`),
// made when the first code that needs it, the mini app page's web engine, is about to load, rather
// than at start as `Qt::AA_ShareOpenGLContexts` would make it: made at start, it maps the whole GL
// stack into every process (on a machine without a GPU driver a software rasteriser of some forty
// megabytes), though most runs never open a web page. Main thread only.
class SharedGlContext {
public:
  SharedGlContext() = delete;

  // Makes the context once per process; later calls do nothing. Where the platform has no GL (the
  // offscreen one) the context stays invalid, as Qt's own would, and the web engine draws in
  // software. The context is deleted as the application object goes, after the web engine's own
  // shutdown.
  static void ensure();
};

}  // namespace tamrix::platform
