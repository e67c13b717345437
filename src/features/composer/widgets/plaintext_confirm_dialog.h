#pragma once

#include "features/composer/controllers/chat_input_bar_rules.h"

#include <QCoroTask>

class QWidget;

namespace tamrix {

class GlassOverlay;

// "Отправить без шифрования?": the composer's question before a message of a kind the chat wants
// encrypted goes out in plaintext. "Отправить" confirms, with the remember box's state; "Отмена"
// answers no; closing it any other way gives no answer, which counts as no.
class PlaintextConfirmDialog {
public:
  PlaintextConfirmDialog() = delete;

  static GlassOverlay* open(QWidget* window, const PlaintextConfirmTexts& texts);
  static QCoro::Task<PlaintextConfirmResult> ask(QWidget* window, PlaintextConfirmTexts texts);
};

}  // namespace tamrix
