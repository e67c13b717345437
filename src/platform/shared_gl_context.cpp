#include "platform/shared_gl_context.h"

#include <QCoreApplication>
#include <QOpenGLContext>

// Qt's own setter of the context `QOpenGLContext::globalShareContext()` returns, which the web
// engine looks for when it loads: exported by QtGui, declared in its private headers only.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace tamrix::platform {

namespace {

void deleteSharedContext() {
  QOpenGLContext* context = QOpenGLContext::globalShareContext();
  qt_gl_set_global_share_context(nullptr);
  delete context;
}

}  // namespace

void SharedGlContext::ensure() {
  if (QOpenGLContext::globalShareContext()) return;
  auto* context = new QOpenGLContext;
  context->create();
  qt_gl_set_global_share_context(context);
  // Post routines run last added first: the web engine, loaded after this, shuts down before the
  // context it shares with is deleted.
  qAddPostRoutine(deleteSharedContext);
}

}  // namespace tamrix::platform
