#pragma once

#include "features/chat/presentation/controllers/chat_input_bar_state.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QPlainTextEdit;
class QToolButton;
class QVBoxLayout;

namespace tamrix {

// The composer at the foot of a conversation: the read-only banner, or the reply or edit banner
// above a row of the message field (1 to 4 lines) and the send control. Its logic is
// `ChatInputBarState`; this view mirrors it and hands the user's keys and taps to it.
class ChatInputBar : public QWidget {
  Q_OBJECT
public:
  static constexpr int kMaxVisibleLines = 4;

  struct Params {
    bool isReadOnly = false;
    QString readOnlyHint;
    // Told the composer's laid-out height whenever it changes by 1 px or more.
    std::function<void(double)> onFooterHeightChanged = nullptr;
    // Makes the emoji panel, handed the emoji callback and the close request; none: no emoji
    // button.
    std::function<QWidget*(std::function<void(QString)>, std::function<void()>)> makeEmojiPanel = nullptr;
  };

  // `state` none only with `isReadOnly`.
  ChatInputBar(ChatInputBarState* state, Params params, QWidget* parent = nullptr);

  QPlainTextEdit* field() const { return _field; }
  QToolButton* sendButton() const { return _send; }
  QToolButton* emojiButton() const { return _emoji; }
  QWidget* emojiPanel() const { return _emojiPanel.data(); }
  QLabel* bannerLabel() const { return _bannerLabel; }
  QToolButton* bannerClose() const { return _bannerClose; }
  QLabel* readOnlyBanner() const { return _readOnly; }
  // The text of the read-only banner: the trimmed hint, else the default text.
  static QString readOnlyText(const QString& hint);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  void _sync();
  void _mirror(const QString& text, int caret);
  void _onFieldChanged();
  int _fieldHeight() const;
  void _reportHeight();

  QPointer<ChatInputBarState> _state;
  Params _params;
  QLabel* _readOnly = nullptr;
  QWidget* _banner = nullptr;
  QLabel* _bannerLabel = nullptr;
  QToolButton* _bannerClose = nullptr;
  QPlainTextEdit* _field = nullptr;
  QToolButton* _send = nullptr;
  QToolButton* _emoji = nullptr;
  QPointer<QWidget> _emojiPanel;
  QVBoxLayout* _column = nullptr;
  bool _mirroring = false;
  bool _composing = false;
  std::optional<double> _lastReportedHeight;
};

}  // namespace tamrix
