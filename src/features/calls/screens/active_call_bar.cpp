/*
 * Sets up an empty widget of fixed zero size that lets mouse events through.
 */
#include "features/calls/screens/active_call_bar.h"

namespace tamrix {

ActiveCallBar::ActiveCallBar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("active_call_bar"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFixedSize(0, 0);
}

}  // namespace tamrix
