#pragma once

#include <QCoroTask>
#include <QString>
#include <QWidget>

#include <optional>

namespace tamrix {

class GlassTextField;

// "Ответить сообщением": the text sent to the chat of a ringing call before it is declined,
// prefilled with "Перезвоню позже". "Отмена" gives none.
class CallReplyDialog : public QWidget {
  Q_OBJECT
public:
  explicit CallReplyDialog(QWidget* parent = nullptr);

  static QCoro::Task<std::optional<QString>> ask(QWidget* window);
  GlassTextField* field() const { return _field; }

private:
  GlassTextField* _field;
};

}  // namespace tamrix
