/*
 * Lays out the message composer and ties its text field, banner, send button and emoji panel to a
 * `ChatInputBarState`. Typing passes through `_onFieldChanged()` to the state, while text replaced
 * by the state comes back through `_mirror()`; both end in `_sync()`, which redraws the controls
 * from the state and then reports the composer's height. The event filter on the field catches
 * Enter, focus changes and input method composition before the field handles them. A read-only bar
 * has just a label, so the other methods must cope with null widgets.
 */
#include "widgets/chat_input_bar.h"

#include "services/strings/tr.h"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace tamrix {
namespace {

// Lets a task run with nobody awaiting it. A QCoro task starts as soon as its coroutine is called,
// and dropping the task object does not cancel it; its result is discarded.
template <typename T>
void detach(QCoro::Task<T> task) {
  Q_UNUSED(task);
}

// Enter and keypad Enter with none of Shift, Control, Alt and Meta send; key repeats count.
bool isSendKey(const QKeyEvent* key) {
  if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
  // Keypad Enter carries `KeypadModifier` itself, so that bit is masked out before the test.
  // Shift+Enter keeps its Shift bit, gives false and is left to the field as a line break.
  const Qt::KeyboardModifiers held = key->modifiers() & ~Qt::KeypadModifier;
  return held == Qt::NoModifier;
}

}  // namespace

QString ChatInputBar::readOnlyText(const QString& hint) {
  const QString trimmed = hint.trimmed();
  return trimmed.isEmpty() ? QStringLiteral("Публикация в этом чате сейчас недоступна") : trimmed;
}

ChatInputBar::ChatInputBar(ChatInputBarState* state, Params params, QWidget* parent)
    : QWidget(parent), _state(state), _params(std::move(params)) {
  setObjectName(QStringLiteral("chat_input_bar"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  // A missing state is treated as read-only too. Returning here leaves `_field`, `_send` and
  // `_banner` null and makes no connections.
  if (_params.isReadOnly || !_state) {
    _readOnly = new QLabel(QStringLiteral("📣  ") + readOnlyText(_params.readOnlyHint));
    _readOnly->setObjectName(QStringLiteral("composer_read_only"));
    _readOnly->setWordWrap(true);
    column->addWidget(_readOnly);
    return;
  }

  _banner = new QWidget;
  auto* bannerRow = new QHBoxLayout(_banner);
  bannerRow->setContentsMargins(8, 4, 4, 4);
  _bannerLabel = new QLabel;
  _bannerLabel->setObjectName(QStringLiteral("composer_banner"));
  _bannerClose = new QToolButton;
  _bannerClose->setObjectName(QStringLiteral("composer_banner_close"));
  _bannerClose->setText(QStringLiteral("✕"));
  _bannerClose->setAutoRaise(true);
  bannerRow->addWidget(_bannerLabel, 1);
  bannerRow->addWidget(_bannerClose);
  column->addWidget(_banner);

  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  _field = new QPlainTextEdit;
  _field->setObjectName(QStringLiteral("composer_field"));
  _field->setPlaceholderText(tamrix::tr(QStringLiteral("message_input_hint")));
  _field->setFrameShape(QFrame::NoFrame);
  _field->setTabChangesFocus(true);
  _field->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  _field->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  _field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  QFont font = _field->font();
  font.setPixelSize(15);
  _field->setFont(font);
  _field->installEventFilter(this);
  _send = new QToolButton;
  _send->setObjectName(QStringLiteral("composer_send"));
  _send->setFixedSize(44, 44);
  row->addWidget(_field, 1);
  // Without a panel factory there is no button, and `_sync()` reaches its call to `makeEmojiPanel`
  // only when the button exists.
  if (_params.makeEmojiPanel) {
    _emoji = new QToolButton;
    _emoji->setObjectName(QStringLiteral("composer_emoji"));
    _emoji->setFixedSize(36, 36);
    row->addWidget(_emoji, 0, Qt::AlignBottom);
    connect(_emoji, &QToolButton::clicked, this, [this] {
      if (_state) _state->toggleEmojiPicker();
    });
  }
  row->addWidget(_send, 0, Qt::AlignBottom);
  column->addLayout(row);
  _column = column;

  connect(_field, &QPlainTextEdit::textChanged, this, &ChatInputBar::_onFieldChanged);
  // The bar does not own the state and holds it in a QPointer, so handlers check that it is still
  // there.
  connect(_send, &QToolButton::clicked, this, [this] {
    if (_state) detach(_state->sendMessage());
  });
  // One button closes both kinds of banner, so the kind showing at the moment of the click decides
  // which call is made.
  connect(_bannerClose, &QToolButton::clicked, this, [this] {
    if (!_state) return;
    if (_state->banner() == ChatInputBarBanner::reply) {
      _state->closeReplyBanner();
    } else {
      _state->closeEditBanner();
    }
  });
  connect(_state, &ChatInputBarState::textReplaced, this, &ChatInputBar::_mirror);
  connect(_state, &ChatInputBarState::changed, this, &ChatInputBar::_sync);
  connect(_state, &ChatInputBarState::focusRequested, this, [this] { _field->setFocus(Qt::OtherFocusReason); });
  connect(_state, &ChatInputBarState::focusReleaseRequested, this, [this] { _field->clearFocus(); });
  // The signals tell only of later changes, so the text and caret that the state already holds are
  // copied in here.
  _mirror(_state->text(), _state->caret());
  _sync();
}

// Puts the state's text and caret into the field. `setPlainText()` emits `textChanged` before it
// returns; `_mirroring` makes `_onFieldChanged()` ignore that, or the state would get its own text
// back as a user edit.
void ChatInputBar::_mirror(const QString& text, int caret) {
  if (!_field) return;
  _mirroring = true;
  // Equal text is left alone, because `setPlainText()` would also clear the field's undo history.
  if (_field->toPlainText() != text) _field->setPlainText(text);
  QTextCursor cursor = _field->textCursor();
  // The caret is kept inside the text: 9 in a text of 5 characters becomes 5, and -1 becomes 0.
  cursor.setPosition(std::clamp(caret, 0, static_cast<int>(text.size())));
  _field->setTextCursor(cursor);
  _mirroring = false;
  _sync();
}

void ChatInputBar::_onFieldChanged() {
  if (_mirroring || !_state) return;
  _state->userEditedText(_field->toPlainText(), _field->textCursor().position());
  _sync();
}

void ChatInputBar::_sync() {
  if (!_state || !_field) return;
  const ChatInputBarBanner banner = _state->banner();
  _banner->setVisible(banner != ChatInputBarBanner::none);
  // With no banner the label gets the editing text as well, but the row around it is hidden.
  _bannerLabel->setText(banner == ChatInputBarBanner::reply ? tamrix::tr(QStringLiteral("reply_to_message"))
                                                            : tamrix::tr(QStringLiteral("editing_message")));
  const ChatInputBarTrailing trailing = _state->trailing();
  _send->setProperty("trailingKey", ChatInputBarRules::trailingKey(trailing));
  // For any other trailing value the button is hidden, not replaced.
  _send->setVisible(trailing == ChatInputBarTrailing::send);
  const bool editing = _state->isEditing();
  _send->setText(editing ? QStringLiteral("✓") : QStringLiteral("T"));
  _send->setToolTip(editing ? QStringLiteral("Сохранить") : QStringLiteral("Отправить"));
  _send->setAccessibleName(editing ? QStringLiteral("Подтвердить редактирование")
                                   : QStringLiteral("Отправить сообщение"));
  _send->setEnabled(!_state->isSavingEdit());
  if (_emoji) {
    const bool open = _state->isEmojiPanelVisible();
    _emoji->setText(open ? QStringLiteral("⌨") : QStringLiteral("☺"));
    _emoji->setToolTip(open ? QStringLiteral("Клавиатура") : QStringLiteral("Эмодзи"));
    _emoji->setAccessibleName(open ? QStringLiteral("Показать клавиатуру") : QStringLiteral("Открыть эмодзи"));
    _emoji->setVisible(ChatInputBarRules::rowLayoutForWidth(width()).showEmoji);
    // The panel is made when first needed and dropped on closing, so each opening builds a new
    // one. Its callbacks hold QPointers, since they may run after the state or the field is gone.
    if (open && !_emojiPanel) {
      QPointer<ChatInputBarState> state = _state;
      QPointer<QPlainTextEdit> field = _field;
      _emojiPanel = _params.makeEmojiPanel(
          [state, field](QString emoji) {
            if (!state || !field) return;
            const QTextCursor cursor = field->textCursor();
            // Both ends of the selection are handed over; with nothing selected they are equal and
            // mark the caret.
            state->onEmojiSelected(emoji, cursor.selectionStart(), cursor.selectionEnd());
          },
          [state] {
            if (state) state->setEmojiPickerVisible(false);
          });
      _emojiPanel->setFixedHeight(static_cast<int>(ChatInputBarState::kEmojiPanelHeight));
      _column->addWidget(_emojiPanel);
    } else if (!open && _emojiPanel) {
      // The request to close can come from the panel's own callback, so deletion waits for the
      // event loop. The pointer is cleared at once, which lets the next opening make a new panel.
      _emojiPanel->deleteLater();
      _emojiPanel = nullptr;
    }
  }
  // The height is set after the parts above are settled, because `_reportHeight()` measures
  // through `sizeHint()`, which counts the banner and the panel.
  _field->setFixedHeight(_fieldHeight());
  updateGeometry();
  _reportHeight();
}

// Counts wrapped lines, not just paragraphs; a block not yet laid out counts as one. With a line
// spacing of 18 and a document margin of 4, the frame is 12: one line needs 30 and gets the
// minimum of 44, two get 48, and six are capped at four and get 84.
int ChatInputBar::_fieldHeight() const {
  const QFontMetrics metrics(_field->font());
  int lines = 0;
  for (QTextBlock block = _field->document()->begin(); block.isValid(); block = block.next())
    lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
  lines = std::clamp(lines, 1, kMaxVisibleLines);
  const int frame = static_cast<int>(std::ceil(_field->document()->documentMargin() * 2)) + 4;
  return std::max(44, lines * metrics.lineSpacing() + frame);
}

QSize ChatInputBar::sizeHint() const {
  if (_readOnly) return QWidget::sizeHint();
  // `isHidden()` is asked instead of `isVisible()`, which would be false for as long as the bar
  // itself is not on screen. The 6 is the column's spacing.
  const int banner = _banner && !_banner->isHidden() ? _banner->sizeHint().height() + 6 : 0;
  const int panel = _emojiPanel ? static_cast<int>(ChatInputBarState::kEmojiPanelHeight) + 6 : 0;
  return QSize(320, banner + (_field ? _fieldHeight() : 44) + panel);
}

void ChatInputBar::_reportHeight() {
  if (!_params.onFooterHeightChanged) return;
  const double height = sizeHint().height();
  // The comparison is with the last height reported, not the last one measured. The first call
  // always reports, as nothing is stored yet.
  if (_lastReportedHeight && std::abs(*_lastReportedHeight - height) < 1.0) return;
  _lastReportedHeight = height;
  _params.onFooterHeightChanged(height);
}

void ChatInputBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A new width wraps the text differently, so the line count and the field's height may change
  // with it.
  if (_field) _field->setFixedHeight(_fieldHeight());
  if (_emoji) _emoji->setVisible(ChatInputBarRules::rowLayoutForWidth(width()).showEmoji);
}

bool ChatInputBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched != _field || !_state) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::InputMethod:
      // While the input method composes, Enter belongs to it.
      _composing = !static_cast<QInputMethodEvent*>(event)->preeditString().isEmpty();
      break;
    case QEvent::KeyPress: {
      auto* key = static_cast<QKeyEvent*>(event);
      if (!_composing && isSendKey(key)) {
        detach(_state->sendMessage());
        // Consuming the key keeps the field from also inserting a line break.
        return true;
      }
      // Ctrl+V stays the field's own: plain text at the selection.
      break;
    }
    case QEvent::FocusIn:
      _state->setFieldFocused(true);
      break;
    case QEvent::FocusOut:
      _state->setFieldFocused(false);
      break;
    case QEvent::MouseButtonPress:
      if (_state->isEmojiPanelVisible()) _state->setEmojiPickerVisible(false);
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace tamrix
