/*
 * Joins the message field, the attachment and upload panels, the voice and video circle controls
 * and the emoji panel into one composer driven by a ChatInputBarState. User actions go to the
 * state, and its signals come back through _mirror, _syncAttachments and _sync, which set the
 * widgets from what the state says. Typing travels through _onFieldChanged, and _mirroring keeps
 * text written by the state from returning as an edit. _sync ends by laying out the row, sizing
 * the field and reporting the total height, so it has to run after whatever changes a part's
 * visibility. A read-only composer holds just a label.
 */
#include "features/composer/widgets/chat_input_bar.h"

#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "design/layer_cache.h"
#include "features/composer/controllers/voice_recorder_port.h"
#include "features/composer/widgets/attachment_upload_panel.h"
#include "features/composer/widgets/chat_attachment_preview.h"
#include "features/composer/widgets/composer_icon_button.h"
#include "features/composer/widgets/pending_voice_row.h"
#include "features/composer/widgets/voice_record_button.h"
#include "features/composer/widgets/voice_recording_inline.h"
#include "strings/tr.h"
#include "widgets/glass/controls/glass_key_activation.h"

#include <QAbstractTextDocumentLayout>
#include <QDragEnterEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <utility>

namespace tamrix {
namespace {

// Lets a coroutine started from a slot or event handler run on with nobody awaiting it. Its result
// is dropped, so an outcome the user should see has to come back through the state.
template <typename T>
void detach(QCoro::Task<T> task) {
  Q_UNUSED(task);
}

// Enter and keypad Enter with none of Shift, Control, Alt and Meta send; key repeats count.
bool isSendKey(const QKeyEvent* key) {
  if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
  // Qt marks the keypad's Enter with KeypadModifier, which has to be masked out or that key would
  // look modified. Shift+Return keeps its modifier, gives false and is left to the field.
  const Qt::KeyboardModifiers held = key->modifiers() & ~Qt::KeypadModifier;
  return held == Qt::NoModifier;
}

// Over the whole composer while files are dragged over it: the primary frame and the hint. It
// takes no pointer events.
class DropOverlay : public QWidget {
public:
  // Starts hidden and belongs to no layout; _syncDropOverlay gives it the composer's rectangle and
  // shows it while a drag is over.
  explicit DropOverlay(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("composer_drop_overlay"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    hide();
  }

protected:
  void paintEvent(QPaintEvent*) override {
    const GlassStyle& style = glassStyleOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(rect()).adjusted(1, 1, -1, -1);
    painter.setPen(QPen(style.scheme.primary, 1.5));
    // Opaque enough that the composer's row does not show through the hint.
    painter.setBrush(style.scheme.surface);
    painter.drawRoundedRect(frame, 16, 16);
    // The second pass lays a 10% tint of the primary colour over the opaque base.
    painter.setBrush(withAlpha(style.scheme.primary, 0.1));
    painter.drawRoundedRect(frame, 16, 16);
    QFont font = painter.font();
    font.setPixelSize(14);
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    painter.setPen(style.scheme.primary);
    painter.drawText(frame, Qt::AlignCenter, tamrix::tr(QStringLiteral("drop_file_to_attach")));
  }
};

// The reply or edit banner: a glass bar with the accent's stripe at its start.
class BannerBox : public QWidget {
public:
  BannerBox() {
    setObjectName(QStringLiteral("composer_banner_box"));
    setAttribute(Qt::WA_TranslucentBackground);
  }

protected:
  void paintEvent(QPaintEvent*) override {
    const GlassStyle& style = glassStyleOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(style.dark ? withAlpha(Qt::white, 28 / 255.0) : withAlpha(Qt::black, 18 / 255.0), 1));
    painter.setBrush(withAlpha(style.scheme.surface, style.dark ? 0.5 : 0.8));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    painter.setPen(Qt::NoPen);
    painter.setBrush(style.accent);
    // The stripe covers x = 8 to 11, and the banner row's left margin of 20 keeps the text clear
    // of it.
    painter.drawRoundedRect(QRectF(8, 7, 3, height() - 14), 1.5, 1.5);
  }
};

// The glass bar around the message field: radius 16 when narrow, else 18; a primary border while
// there is text.
class ComposerTextBox : public QWidget {
public:
  ComposerTextBox() {
    setObjectName(QStringLiteral("composer_text_box"));
    setAttribute(Qt::WA_TranslucentBackground);
  }
  void setLook(bool narrow, bool hasText) {
    // _applyRowLayout calls this on every sync and resize, so an unchanged look must not cause a
    // repaint.
    if (narrow == _narrow && hasText == _hasText) return;
    _narrow = narrow;
    _hasText = hasText;
    update();
  }
  bool narrow() const { return _narrow; }

protected:
  void paintEvent(QPaintEvent*) override {
    const GlassStyle& style = glassStyleOf(this);
    QPainter painter(this);
    // Kept as a layer: the composer lies over the message list, which repaints it with every
    // frame of its scroll.
    _layer.paintWidget(painter, *this, layerKey(glassStyleRevisionOf(this), _narrow, _hasText), [&](QPainter& layer) {
      layer.setRenderHint(QPainter::Antialiasing);
      const double radius = _narrow ? 16 : 18;
      layer.setBrush(withAlpha(style.scheme.surface, style.dark ? 0.42 : 0.72));
      QColor border = _hasText ? withAlpha(style.scheme.primary, 0.28)
                               : (style.dark ? withAlpha(Qt::white, 28 / 255.0) : withAlpha(Qt::black, 18 / 255.0));
      layer.setPen(QPen(border, 1));
      layer.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    });
  }

private:
  bool _narrow = false;
  bool _hasText = false;
  // The layer's key is made of the style revision, _narrow and _hasText. Another value that
  // changes the drawing has to join the key, or a layer painted for the old value could be reused.
  LayerCache _layer;
};

}  // namespace

// A hint of blanks alone counts as missing and gives the default sentence; otherwise the hint is
// shown without its outer blanks.
QString ChatInputBar::readOnlyText(const QString& hint) {
  const QString trimmed = hint.trimmed();
  return trimmed.isEmpty() ? QStringLiteral("Публикация в этом чате сейчас недоступна") : trimmed;
}

// URLs that are not local files are left out, so the result may be shorter than the input or
// empty. Each item carries a reader that opens the file when called, not now, and holds its own
// copy of the path. A file that cannot be opened reads as an empty array, the same as an empty
// file.
QList<DroppedItem> ChatInputBar::droppedItems(const QList<QUrl>& urls) {
  QList<DroppedItem> items;
  for (const QUrl& url : urls) {
    if (!url.isLocalFile()) continue;
    const QString local = url.toLocalFile();
    items.append(DroppedItem{url.toString(QUrl::FullyEncoded), url.fileName(), [local] {
                               QFile file(local);
                               return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
                             }});
  }
  return items;
}

// Builds one of two shapes. The read-only one returns after its label, with no field, row or
// connections, which is why the methods below test _field or _state first. The full one creates
// its widgets, connects them, and finally pulls the state's current text, attachments and flags.
ChatInputBar::ChatInputBar(ChatInputBarState* state, Params params, QWidget* parent)
    : QWidget(parent), _state(state), _params(std::move(params)) {
  setObjectName(QStringLiteral("chat_input_bar"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  if (_params.isReadOnly || !_state) {
    _readOnly = new QLabel(QStringLiteral("📣  ") + readOnlyText(_params.readOnlyHint));
    _readOnly->setObjectName(QStringLiteral("composer_read_only"));
    _readOnly->setWordWrap(true);
    column->addWidget(_readOnly);
    return;
  }
  // Comes after the read-only return, so a read-only composer takes no drops.
  setAcceptDrops(true);

  _banner = new BannerBox;
  auto* bannerRow = new QHBoxLayout(_banner);
  bannerRow->setContentsMargins(20, 4, 4, 4);
  _bannerLabel = new QLabel;
  _bannerLabel->setObjectName(QStringLiteral("composer_banner"));
  _bannerClose = new QToolButton;
  _bannerClose->setObjectName(QStringLiteral("composer_banner_close"));
  _bannerClose->setText(QStringLiteral("✕"));
  _bannerClose->setAutoRaise(true);
  bannerRow->addWidget(_bannerLabel, 1);
  bannerRow->addWidget(_bannerClose);
  column->addWidget(_banner);

  _preview = new ChatAttachmentPreview;
  _preview->hide();
  column->addWidget(_preview);
  _uploads = new AttachmentUploadPanel;
  _uploads->hide();
  column->addWidget(_uploads);

  _controlRow = new QWidget;
  _controlRow->setObjectName(QStringLiteral("composer_row"));
  auto* row = new QHBoxLayout(_controlRow);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  _row = row;
  // The attach, emoji and record buttons exist only when their parameter is given, so code that
  // touches them has to test the pointer.
  if (_params.showAttachmentMenu) {
    _attach = new ComposerIconButton(ComposerIconButton::Glyph::attach, 36);
    _attach->setObjectName(QStringLiteral("composer_attach"));
    _attach->setToolTip(QStringLiteral("Прикрепить"));
    _attach->setAccessibleName(QStringLiteral("Прикрепить файл"));
    row->addWidget(_attach, 0, Qt::AlignBottom);
    row->addSpacing(4);
    connect(_attach, &QAbstractButton::clicked, this, [this] {
      if (_state && _params.showAttachmentMenu) _params.showAttachmentMenu(_state);
    });
  }
  auto* box = new ComposerTextBox;
  _textBox = box;
  auto* boxRow = new QHBoxLayout(box);
  boxRow->setContentsMargins(6, 0, 6, 0);
  _field = new QPlainTextEdit;
  _field->setObjectName(QStringLiteral("composer_field"));
  _field->setPlaceholderText(tamrix::tr(QStringLiteral("message_input_hint")));
  _field->setFrameShape(QFrame::NoFrame);
  _field->setTabChangesFocus(true);
  _field->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  _field->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  _field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Drops of files belong to the composer, not to the text.
  _field->setAcceptDrops(false);
  _field->viewport()->setAutoFillBackground(false);
  QFont font = _field->font();
  font.setPixelSize(15);
  _field->setFont(font);
  // The filter sees keys, input method events and focus changes before the field does; sending,
  // pasting and focus tracking depend on it.
  _field->installEventFilter(this);
  boxRow->addWidget(_field);
  row->addWidget(box, 1, Qt::AlignBottom);
  if (_params.makeEmojiPanel) {
    _emoji = new ComposerIconButton(ComposerIconButton::Glyph::emoji, 36);
    _emoji->setObjectName(QStringLiteral("composer_emoji"));
    _emoji->setGlyphScale(0.56);
    row->addSpacing(4);
    row->addWidget(_emoji, 0, Qt::AlignBottom);
    connect(_emoji, &QAbstractButton::clicked, this, [this] {
      if (_state) _state->toggleEmojiPicker();
    });
  }
  _captureToggle = new ComposerIconButton(ComposerIconButton::Glyph::videoCamera, 36);
  _captureToggle->setObjectName(QStringLiteral("composer_capture_toggle"));
  _captureToggle->setGlyphScale(0.62);
  _captureToggle->hide();
  row->addSpacing(4);
  row->addWidget(_captureToggle, 0, Qt::AlignBottom);
  connect(_captureToggle, &QAbstractButton::clicked, this, [this] {
    if (_state) _state->toggleCaptureMode();
  });
  _trailingGap = new QWidget;
  _trailingGap->setFixedWidth(4);
  row->addWidget(_trailingGap);
  _send = new ComposerIconButton(ComposerIconButton::Glyph::send, kTrailingSide);
  _send->setObjectName(QStringLiteral("composer_send"));
  _send->setHighlighted(true);
  row->addWidget(_send, 0, Qt::AlignBottom);
  _recordingRow = new VoiceRecordingInline(tamrix::tr(QStringLiteral("voice_slide_to_cancel")),
                                           tamrix::tr(QStringLiteral("voice_release_to_cancel")));
  _recordingRow->hide();
  // Placed right after the text box with the same stretch, so that when the two swap, the
  // recording row fills the same space and the other controls stay where they are.
  row->insertWidget(row->indexOf(box) + 1, _recordingRow, 1, Qt::AlignBottom);
  if (_params.voiceRecorder) {
    VoiceRecordButton::Params record;
    record.size = kTrailingSide;
    record.ensureRecorder = _params.voiceRecorder;
    // The button's callbacks hold a QPointer, which turns null when the state is destroyed, so a
    // late recording result is dropped instead of reaching a dead object.
    QPointer<ChatInputBarState> state = _state;
    record.onRecorded = [state](RecordedVoice voice) {
      if (state) state->handleVoiceRecorded(std::move(voice));
    };
    record.onRecordingStateChanged = [state](bool recording) {
      if (state) state->setRecordingVoice(recording);
    };
    _record = new VoiceRecordButton(std::move(record));
    _record->hide();
    row->addWidget(_record, 0, Qt::AlignBottom);
    connect(_record, &VoiceRecordButton::recorderStateShown, _recordingRow, &VoiceRecordingInline::setState);
  }
  _circle = new ComposerIconButton(ComposerIconButton::Glyph::hexagon, kTrailingSide);
  _circle->setObjectName(QStringLiteral("composer_video_circle"));
  _circle->setGlyphScale(0.6);
  _circle->setToolTip(QStringLiteral("Удерживайте для записи"));
  _circle->setAccessibleName(QStringLiteral("Записать видео-кружок"));
  _circle->setAutoRepeat(false);
  _circle->hide();
  _circle->installEventFilter(this);
  GlassKeyActivation::install(_circle);
  // clicked comes from the mouse and the keyboard alike. A press seen by eventFilter sets
  // _circleByMouse, and the exchange here reads and clears it in one step, so a mouse click opens
  // nothing by itself.
  connect(_circle, &QAbstractButton::clicked, this, [this] {
    // Enter or Space: no finger to hold, so the recording starts locked.
    if (std::exchange(_circleByMouse, false)) return;
    openCircleRecorder(_circle->mapToGlobal(_circle->rect().center()), true);
  });
  // A press starts this timer and a release stops it, both in eventFilter. It fires only when the
  // button is held for kCircleLongPressMs, and the recorder then opens unlocked at the point of
  // the press.
  _circleHold = new QTimer(this);
  _circleHold->setSingleShot(true);
  _circleHold->setInterval(kCircleLongPressMs);
  connect(_circleHold, &QTimer::timeout, this, [this] { openCircleRecorder(_circlePressAt, false); });
  row->addWidget(_circle, 0, Qt::AlignBottom);
  column->addWidget(_controlRow);
  _voiceRow = new PendingVoiceRow;
  _voiceRow->hide();
  column->addWidget(_voiceRow);
  connect(_voiceRow, &PendingVoiceRow::deleteRequested, this, [this] {
    if (_state) _state->clearPendingVoice();
  });
  connect(_voiceRow, &PendingVoiceRow::sendRequested, this, [this] {
    if (_state) detach(_state->sendPendingVoice());
  });
  _column = column;
  _dropOverlay = new DropOverlay(this);
  _applyFieldColours();

  connect(_field, &QPlainTextEdit::textChanged, this, &ChatInputBar::_onFieldChanged);
  connect(_send, &QAbstractButton::clicked, this, [this] {
    if (_state) detach(_state->sendMessage());
  });
  // One button closes both banners, so the kind is looked up at the moment of the click.
  connect(_bannerClose, &QToolButton::clicked, this, [this] {
    if (!_state) return;
    if (_state->banner() == ChatInputBarBanner::reply) {
      _state->closeReplyBanner();
    } else {
      _state->closeEditBanner();
    }
  });
  connect(_preview, &ChatAttachmentPreview::removeRequested, this, [this](int index) {
    if (_state) _state->removeAttachmentAt(index);
  });
  connect(_uploads, &AttachmentUploadPanel::toggleRequested, this, [this] {
    if (_state) _state->toggleUploadQueueCollapsed();
  });
  connect(_uploads, &AttachmentUploadPanel::retryRequested, this, [this](const Message& message) {
    if (_state) detach(_state->retryAttachmentMessage(message));
  });
  // These connections carry the state's changes to the widgets; the field's textChanged above is
  // the opposite direction.
  connect(_state, &ChatInputBarState::textReplaced, this, &ChatInputBar::_mirror);
  connect(_state, &ChatInputBarState::changed, this, &ChatInputBar::_sync);
  connect(_state, &ChatInputBarState::attachmentsChanged, this, &ChatInputBar::_syncAttachments);
  connect(_state, &ChatInputBarState::focusRequested, this, [this] { _field->setFocus(Qt::OtherFocusReason); });
  connect(_state, &ChatInputBarState::focusReleaseRequested, this, [this] { _field->clearFocus(); });
  // The first pull has to wait until all widgets exist: _mirror ends in _sync, which uses
  // _voiceRow, _circle and _captureToggle without testing them.
  _mirror(_state->text(), _state->caret());
  _syncAttachments();
  _sync();
}

void ChatInputBar::_applyFieldColours() {
  const GlassStyle& style = glassStyleOf(this);
  QPalette palette = _field->palette();
  // A transparent base lets the glass painted by the surrounding text box show through the field.
  palette.setColor(QPalette::Base, Qt::transparent);
  palette.setColor(QPalette::Text, style.scheme.onSurface);
  palette.setColor(QPalette::PlaceholderText, style.scheme.onSurfaceVariant);
  _field->setPalette(palette);
  for (QWidget* label : {static_cast<QWidget*>(_bannerLabel), static_cast<QWidget*>(_bannerClose)}) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, style.scheme.onSurface);
    p.setColor(QPalette::ButtonText, style.scheme.onSurfaceVariant);
    label->setPalette(p);
  }
}

// Writes the state's text and caret into the field. _mirroring covers both steps, because
// setPlainText emits textChanged and _onFieldChanged would otherwise hand the text back to the
// state as a user's edit.
void ChatInputBar::_mirror(const QString& text, int caret) {
  if (!_field) return;
  _mirroring = true;
  // setPlainText resets the caret and the undo history, so equal text is left alone.
  if (_field->toPlainText() != text) _field->setPlainText(text);
  QTextCursor cursor = _field->textCursor();
  // A caret outside the text is pulled to its nearest end: 9 in a text of 5 characters becomes 5,
  // and -1 becomes 0.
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

// Kept apart from _sync because setAttachments decodes pictures, which would be too costly on each
// keystroke. The list and its visibility are set before _sync, since the reported height depends
// on them.
void ChatInputBar::_syncAttachments() {
  if (!_state || !_preview) return;
  _preview->setAttachments(_state->pendingAttachments());
  _preview->setVisible(!_state->pendingAttachments().isEmpty());
  _sync();
}

// Picks sizes by the composer's width and multiplies them by the theme's button scale. A base of
// 36 at scale 1.1 gives 39.6, rounded to 40.
void ChatInputBar::_applyRowLayout() {
  if (!_row) return;
  const ChatInputBarRowLayout layout = ChatInputBarRules::rowLayoutForWidth(width());
  const double scale = glassStyleOf(this).buttonScale;
  const int base = static_cast<int>(std::round(layout.baseSize * scale));
  if (_attach) {
    _attach->setSide(base);
    _attach->setGlyphScale(layout.compactAttach ? 0.56 : 0.61);
    _attach->setProperty("compact", layout.compactAttach);
  }
  _captureToggle->setSide(base);
  if (_emoji) {
    _emoji->setSide(base);
    _emoji->setVisible(layout.showEmoji);
  }
  // The gap is a tenth of the button size, but at least 2 px: 36 gives 4. Without the emoji button
  // in the layout it closes to 0.
  _trailingGap->setFixedWidth(layout.showEmoji ? std::max(2, static_cast<int>(std::round(base * 0.1))) : 0);
  // The cast holds because the constructor stores a ComposerTextBox in _textBox.
  static_cast<ComposerTextBox*>(_textBox)->setLook(layout.narrowTextBox, _state && _state->hasText());
  const int inner = layout.narrowTextBox ? 3 : 6;
  _textBox->layout()->setContentsMargins(inner, 0, layout.narrowTextBox ? 4 : 6, 0);
  // Send, record and circle take turns at the end of the row, so they share one size.
  _send->setSide(static_cast<int>(std::round(kTrailingSide * scale)));
  if (_record) _record->setSide(static_cast<int>(std::round(kTrailingSide * scale)));
  _circle->setSide(static_cast<int>(std::round(kTrailingSide * scale)));
}

// Sets the widgets afresh from the state and keeps few traces of earlier calls, so it can follow
// any signal and run repeatedly. What it compares with the last call is the send button's
// visibility, the shown voice path and the existence of the emoji panel.
void ChatInputBar::_sync() {
  if (!_state || !_field) return;
  const ChatInputBarBanner banner = _state->banner();
  _banner->setVisible(banner != ChatInputBarBanner::none);
  _bannerLabel->setText(banner == ChatInputBarBanner::reply ? tamrix::tr(QStringLiteral("reply_to_message"))
                                                            : tamrix::tr(QStringLiteral("editing_message")));
  const ChatInputBarTrailing trailing = _state->trailing(_state->supportsVoiceCompose());
  _send->setProperty("trailingKey", ChatInputBarRules::trailingKey(trailing));
  const bool editing = _state->isEditing();
  const bool shows = trailing == ChatInputBarTrailing::send;
  const ComposerIconButton::Glyph glyph =
      editing ? ComposerIconButton::Glyph::confirm : ComposerIconButton::Glyph::send;
  // isHidden asks about the button itself. isVisible would also be false while the window is not
  // shown, and the fade would then start over with every sync.
  if (shows && _send->isHidden()) {
    // The control fades in from nothing, as its states cross-fade.
    _send->setGlyph(ComposerIconButton::Glyph::none);
    _send->setVisible(true);
  }
  _send->setVisible(shows);
  if (shows) _send->setGlyph(glyph, ComposerIconButton::kTrailingFadeMs);
  _send->setToolTip(editing ? QStringLiteral("Сохранить") : QStringLiteral("Отправить"));
  _send->setAccessibleName(editing ? QStringLiteral("Подтвердить редактирование")
                                   : QStringLiteral("Отправить сообщение"));
  // While an edit is being saved the button is off, so it cannot start a second save.
  _send->setEnabled(!_state->isSavingEdit());
  if (_attach) _attach->setEnabled(true);
  // A recorded voice waits in place of the row.
  const std::optional<RecordedVoice>& voice = _state->pendingVoice();
  _controlRow->setVisible(!voice);
  _voiceRow->setVisible(voice.has_value());
  // A recording is handed over only when its path differs from the one shown, so later syncs do
  // not set it again. When the voice goes away the row is stopped once. The path is remembered
  // after both tests, as they need the previous value.
  if (voice && voice->path != _shownVoicePath) _voiceRow->setVoice(voice->path, voice->duration);
  if (!voice && !_shownVoicePath.isEmpty()) _voiceRow->stop();
  _shownVoicePath = voice ? voice->path : QString();
  const bool circle = _state->captureMode() == ChatInputBarState::CaptureMode::videoCircle;
  _captureToggle->setVisible(_state->supportsVoiceCompose() && !_state->hasContent() && !_state->isRecordingVoice());
  // The glyph and tooltip name the mode a tap leads to, not the current one: in circle mode the
  // button shows the microphone.
  _captureToggle->setGlyph(circle ? ComposerIconButton::Glyph::mic : ComposerIconButton::Glyph::videoCamera, 220);
  _captureToggle->setToolTip(circle ? QStringLiteral("Голосовое") : QStringLiteral("Видео-кружок"));
  _captureToggle->setAccessibleName(circle ? QStringLiteral("Переключить на голосовое сообщение")
                                           : QStringLiteral("Переключить на видео-кружок"));
  // The preview's caption is the composer's own text, so it has to follow each change of it.
  if (_preview) _preview->setCaption(_state->text());
  if (_uploads) {
    const QList<UploadQueueEntry> entries = _state->uploadQueue();
    _uploads->setEntries(entries, _state->isUploadQueueCollapsed());
    _uploads->setVisible(!entries.isEmpty());
  }
  // The panel lives only while it is open: it is made on the first sync that finds it open and
  // dropped on the first that finds it closed.
  if (_emoji) {
    const bool open = _state->isEmojiPanelVisible();
    _emoji->setGlyph(open ? ComposerIconButton::Glyph::keyboard : ComposerIconButton::Glyph::emoji,
                     ComposerIconButton::kEmojiFadeMs);
    _emoji->setHighlighted(open);
    _emoji->setToolTip(open ? QStringLiteral("Клавиатура") : QStringLiteral("Эмодзи"));
    _emoji->setAccessibleName(open ? QStringLiteral("Показать клавиатуру") : QStringLiteral("Открыть эмодзи"));
    if (open && !_emojiPanel) {
      QPointer<ChatInputBarState> state = _state;
      QPointer<QPlainTextEdit> field = _field;
      _emojiPanel = _params.makeEmojiPanel(
          [state, field](QString emoji) {
            if (!state || !field) return;
            // The selection is read when an emoji is chosen, not when the panel opens, so the
            // state gets the range as it is at that moment.
            const QTextCursor cursor = field->textCursor();
            state->onEmojiSelected(emoji, cursor.selectionStart(), cursor.selectionEnd());
          },
          [state] {
            if (state) state->setEmojiPickerVisible(false);
          });
      // sizeHint adds this same constant for an open panel; the two must stay equal for the
      // reported height to be right.
      _emojiPanel->setFixedHeight(static_cast<int>(ChatInputBarState::kEmojiPanelHeight));
      _column->addWidget(_emojiPanel);
    } else if (!open && _emojiPanel) {
      // The closing may start inside one of the panel's own callbacks, so it must not be destroyed
      // on the spot. Clearing the pointer at once takes it out of sizeHint and lets a new panel be
      // made.
      _emojiPanel->deleteLater();
      _emojiPanel = nullptr;
    }
  }
  _syncVoiceControls(trailing);
  _applyRowLayout();
  // The field's height is fixed by hand from its line count, so it has to be set again whenever
  // the text may have changed.
  _field->setFixedHeight(_fieldHeight());
  _syncDropOverlay();
  updateGeometry();
  // Comes last, because the height is summed from the visibilities and sizes set above.
  _reportHeight();
}

void ChatInputBar::_syncVoiceControls(ChatInputBarTrailing trailing) {
  const bool recording = _state->isRecordingVoice();
  // While a voice records, its row stands in place of the field.
  _textBox->setVisible(!recording);
  _recordingRow->setVisible(recording);
  // The record button stays while a recording runs, even if the trailing control is no longer the
  // microphone.
  if (_record) _record->setVisible(trailing == ChatInputBarTrailing::mic || recording);
  const bool circle = trailing == ChatInputBarTrailing::hexagon && !recording;
  _circle->setVisible(circle);
  // Without a camera the button is still shown but cannot be pressed.
  _circle->setEnabled(static_cast<bool>(_params.circleRecorder.camera));
}

// Opens the recorder from the hold timer, unlocked, or from the keyboard, locked. It does nothing
// while an overlay is already open or when the camera or the clock is missing.
void ChatInputBar::openCircleRecorder(const QPointF& globalStart, bool locked) {
  if (_circleOverlay || !_state || !_params.circleRecorder.camera || !_params.circleRecorder.clock) return;
  QWidget* top = window();
  if (!top) return;
  // Drag offsets in eventFilter are measured from this point, so it has to match the start of this
  // recording.
  _circlePressAt = globalStart;
  // A finished recording drops only its overlay; its controller stays until here, when the next
  // one replaces it.
  delete _circleController;
  _circleController = new VideoCircleRecorderController(this);
  VideoCircleRecorderOverlay::Params params;
  params.circleSize = 240;
  params.cornerRadius = 18;
  params.controller = _circleController;
  // The overlay is a child of the window, not of the composer, and may outlive it; the QPointer
  // then makes the result a no-op.
  QPointer<ChatInputBar> self(this);
  params.onFinished = [self](VideoCircleRecorderResult result) {
    if (self) self->_onCircleFinished(std::move(result));
  };
  _circleOverlay = new VideoCircleRecorderOverlay(std::move(params), _params.circleRecorder, top);
  _circleOverlay->show();
  _circleOverlay->raise();
  if (locked) _circleOverlay->lock();
}

void ChatInputBar::_onCircleFinished(VideoCircleRecorderResult result) {
  // The overlay goes first; the state decides what the result leads to.
  if (_circleOverlay) _circleOverlay->deleteLater();
  // Cleared at once although the overlay is deleted later, since this call comes from the overlay
  // itself. A new recorder can then open, and mouse moves are no longer passed on.
  _circleOverlay = nullptr;
  if (_state) detach(_state->handleVideoCircleFinished(result.file, result.duration, result.cancelled));
}

// Counts visible lines, not paragraphs: a block wrapped onto three lines adds 3, and one not laid
// out yet adds 1. With a line spacing of 18 and a document margin of 4, the frame is 8 + 4 = 12;
// one line gives 30, raised to 44, and three give 54 + 12 = 66. Beyond kMaxVisibleLines the field
// scrolls.
int ChatInputBar::_fieldHeight() const {
  const QFontMetrics metrics(_field->font());
  int lines = 0;
  for (QTextBlock block = _field->document()->begin(); block.isValid(); block = block.next())
    lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
  lines = std::clamp(lines, 1, kMaxVisibleLines);
  const int frame = static_cast<int>(std::ceil(_field->document()->documentMargin() * 2)) + 4;
  return std::max(44, lines * metrics.lineSpacing() + frame);
}

// Adds up the shown parts by hand, each with the column's spacing of 6: a 44 px field under a 30
// px banner gives 80. isHidden is used because isVisible would be false for all parts until the
// window is shown. A change to the column's spacing has to be repeated here.
QSize ChatInputBar::sizeHint() const {
  if (_readOnly) return QWidget::sizeHint();
  const int banner = _banner && !_banner->isHidden() ? _banner->sizeHint().height() + 6 : 0;
  const int preview = _preview && !_preview->isHidden() ? _preview->heightForWidth(width()) + 6 : 0;
  const int uploads = _uploads && !_uploads->isHidden() ? _uploads->sizeHint().height() + 6 : 0;
  const int panel = _emojiPanel ? static_cast<int>(ChatInputBarState::kEmojiPanelHeight) + 6 : 0;
  // A waiting voice replaces the control row, so just one of the two heights counts.
  const int row = _voiceRow && !_voiceRow->isHidden() ? PendingVoiceRow::kHeight : (_field ? _fieldHeight() : 44);
  return QSize(320, banner + preview + uploads + row + panel);
}

// Tells the owner the height on the first call and then only when it differs by at least 1 px. An
// owner that lays out anew in response therefore does not set off endless reports.
void ChatInputBar::_reportHeight() {
  if (!_params.onFooterHeightChanged) return;
  const double height = sizeHint().height();
  if (_lastReportedHeight && std::abs(*_lastReportedHeight - height) < 1.0) return;
  _lastReportedHeight = height;
  _params.onFooterHeightChanged(height);
}

// A new width changes both the line wrapping and the row's layout, so field height and button
// sizes are worked out again. The read-only shape has no field and stops early.
void ChatInputBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (!_field) return;
  _field->setFixedHeight(_fieldHeight());
  _applyRowLayout();
  _syncDropOverlay();
}

void ChatInputBar::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The theme is the one of the window the composer landed in.
  if (_field) _applyFieldColours();
}

bool ChatInputBar::showsDropOverlay() const { return _state && _state->isDesktopDragOver(); }

void ChatInputBar::paintEvent(QPaintEvent* event) { QWidget::paintEvent(event); }

// The overlay is in no layout, so its geometry is set here each time. It is raised on showing
// because the emoji panel may have been created after it and would lie on top.
void ChatInputBar::_syncDropOverlay() {
  if (!_dropOverlay) return;
  const bool shows = showsDropOverlay();
  _dropOverlay->setGeometry(rect());
  _dropOverlay->setVisible(shows);
  if (shows) _dropOverlay->raise();
}

void ChatInputBar::dragEnterEvent(QDragEnterEvent* event) {
  if (!_state || !event->mimeData()->hasUrls()) return QWidget::dragEnterEvent(event);
  // Without accepting the enter event, Qt would send the composer no move or drop events for this
  // drag.
  event->acceptProposedAction();
  // The drag flag lives in the state; the overlay follows it at the next sync or resize.
  _state->setDesktopDragOver(true);
}

void ChatInputBar::dragMoveEvent(QDragMoveEvent* event) {
  if (_state && event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void ChatInputBar::dragLeaveEvent(QDragLeaveEvent* event) {
  if (_state) _state->setDesktopDragOver(false);
  QWidget::dragLeaveEvent(event);
}

void ChatInputBar::dropEvent(QDropEvent* event) {
  if (!_state) return;
  // URLs of remote content are filtered out here, so the state may receive an empty list.
  const QList<DroppedItem> items = droppedItems(event->mimeData()->urls());
  event->acceptProposedAction();
  _state->handleDesktopDrop(items);
}

// Serves two objects. For the circle button it tells a hold from a tap and passes the drag on, and
// the events still reach the button. For the field it takes over the send and paste keys and lets
// the rest through.
bool ChatInputBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _circle && _circle) {
    switch (event->type()) {
      case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // A filter sees presses on a disabled button too, so the enabled state has to be tested
        // here.
        if (mouse->button() == Qt::LeftButton && _circle->isEnabled()) {
          _circlePressAt = mouse->globalPosition();
          _circleByMouse = true;
          _circleHold->start();
        }
        break;
      }
      case QEvent::MouseMove:
        // The pressed button goes on receiving the mouse after the overlay has opened, so its
        // moves are forwarded from here. A press at (300, 500) now at (240, 500) gives an offset
        // of (-60, 0).
        if (_circleOverlay && _circleController)
          _circleController->updateDragOffset(static_cast<QMouseEvent*>(event)->globalPosition() - _circlePressAt);
        break;
      case QEvent::MouseButtonRelease:
        // A release before the timeout cancels the opening. After it, the release ends the hold,
        // unless the recording has been locked and goes on by itself.
        _circleHold->stop();
        if (_circleOverlay && _circleController && !_circleController->isLocked()) _circleController->fingerReleased();
        break;
      default:
        break;
    }
    return QWidget::eventFilter(watched, event);
  }
  if (watched != _field || !_state) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::InputMethod:
      // While the input method composes, Enter belongs to it.
      _composing = !static_cast<QInputMethodEvent*>(event)->preeditString().isEmpty();
      break;
    case QEvent::KeyPress: {
      auto* key = static_cast<QKeyEvent*>(event);
      if (!_composing && isSendKey(key)) {
        // A held Return is one press: its repeats send nothing, whatever reached the field meanwhile.
        if (!key->isAutoRepeat()) detach(_state->sendMessage());
        // Repeats are swallowed as well, so a held Return adds no line breaks to the field.
        return true;
      }
      if (key->matches(QKeySequence::Paste)) {
        // Files on the clipboard are attached; otherwise its text goes to the selection.
        const QTextCursor cursor = _field->textCursor();
        // The selection is passed along because the pasting is left to the state, and returning
        // true keeps the field from pasting a second time.
        detach(_state->handleDesktopPaste(cursor.selectionStart(), cursor.selectionEnd()));
        return true;
      }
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
