#pragma once

#include "features/composer/controllers/chat_input_bar_state.h"
#include "features/composer/widgets/composer_icon_button.h"
#include "widgets/video_circle_recorder_overlay.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QPlainTextEdit;
class QToolButton;
class QVBoxLayout;
class QHBoxLayout;
class QTimer;

namespace tamrix {

class AttachmentUploadPanel;
class ChatAttachmentPreview;
class PendingVoiceRow;
class VoiceRecordButton;
class VoiceRecorderPort;
class VoiceRecordingInline;

// The composer at the foot of a conversation: the read-only banner, or the reply or edit banner,
// the staged attachments and the upload panel above a row of the attach button, the message field
// (1 to 4 lines) in its glass box, the emoji button and the send control. The whole column takes
// desktop drops of files. Its logic is `ChatInputBarState`; this view mirrors it and hands the
// user's keys, taps and drops to it.
class ChatInputBar : public QWidget {
  Q_OBJECT
public:
  static constexpr int kMaxVisibleLines = 4;
  static constexpr int kTrailingSide = 44;
  static constexpr int kMinimumWidth = 200;

  struct Params {
    bool isReadOnly = false;
    QString readOnlyHint;
    // Told the composer's laid-out height whenever it changes by 1 px or more.
    std::function<void(double)> onFooterHeightChanged = nullptr;
    // Makes the emoji panel, handed the emoji callback and the close request; none: no emoji
    // button.
    std::function<QWidget*(std::function<void(QString)>, std::function<void()>)> makeEmojiPanel = nullptr;
    // Opens the attachment menu for the composer; none: no attach button.
    std::function<void(ChatInputBarState*)> showAttachmentMenu = nullptr;
    // The chat's voice recorder, attaching its voice services at the first tap of the record
    // button; none: the `mic` state shows no button.
    std::function<VoiceRecorderPort*()> voiceRecorder = nullptr;
    // What the video circle overlay records with; without a camera the `hexagon` state's long
    // press opens nothing.
    VideoCircleRecorderOverlay::Services circleRecorder;
  };
  // The hold that opens the video circle overlay.
  static constexpr int kCircleLongPressMs = 350;

  // `state` none only with `isReadOnly`.
  ChatInputBar(ChatInputBarState* state, Params params, QWidget* parent = nullptr);

  QPlainTextEdit* field() const { return _field; }
  ComposerIconButton* sendButton() const { return _send; }
  ComposerIconButton* emojiButton() const { return _emoji; }
  ComposerIconButton* attachButton() const { return _attach; }
  QWidget* textBox() const { return _textBox; }
  QWidget* emojiPanel() const { return _emojiPanel.data(); }
  QLabel* bannerLabel() const { return _bannerLabel; }
  QToolButton* bannerClose() const { return _bannerClose; }
  QLabel* readOnlyBanner() const { return _readOnly; }
  ChatAttachmentPreview* attachmentPreview() const { return _preview; }
  AttachmentUploadPanel* uploadPanel() const { return _uploads; }
  PendingVoiceRow* pendingVoiceRow() const { return _voiceRow; }
  QWidget* controlRow() const { return _controlRow; }
  ComposerIconButton* captureToggle() const { return _captureToggle; }
  VoiceRecordButton* recordButton() const { return _record; }
  ComposerIconButton* circleButton() const { return _circle; }
  VoiceRecordingInline* recordingRow() const { return _recordingRow; }
  VideoCircleRecorderOverlay* circleOverlay() const { return _circleOverlay.data(); }
  // Opens the video circle overlay as a long press at `globalStart` does; from the keyboard it
  // opens locked, so its buttons finish it.
  void openCircleRecorder(const QPointF& globalStart, bool locked);
  bool showsDropOverlay() const;
  // The text of the read-only banner: the trimmed hint, else the default text.
  static QString readOnlyText(const QString& hint);
  // The drop's files: every local file URL of its `text/uri-list`, in order.
  static QList<DroppedItem> droppedItems(const QList<QUrl>& urls);

  QSize sizeHint() const override;
  // As high as its content, and narrow enough for the compact rows below 300 px.
  QSize minimumSizeHint() const override { return QSize(kMinimumWidth, sizeHint().height()); }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

private:
  void _sync();
  void _syncAttachments();
  void _applyRowLayout();
  void _mirror(const QString& text, int caret);
  void _onFieldChanged();
  int _fieldHeight() const;
  void _reportHeight();
  void _applyFieldColours();
  void _syncDropOverlay();
  void _syncVoiceControls(ChatInputBarTrailing trailing);
  void _onCircleFinished(VideoCircleRecorderResult result);

  QPointer<ChatInputBarState> _state;
  Params _params;
  QLabel* _readOnly = nullptr;
  QWidget* _banner = nullptr;
  QLabel* _bannerLabel = nullptr;
  QToolButton* _bannerClose = nullptr;
  ChatAttachmentPreview* _preview = nullptr;
  AttachmentUploadPanel* _uploads = nullptr;
  QHBoxLayout* _row = nullptr;
  QWidget* _textBox = nullptr;
  QPlainTextEdit* _field = nullptr;
  ComposerIconButton* _attach = nullptr;
  ComposerIconButton* _send = nullptr;
  ComposerIconButton* _emoji = nullptr;
  QWidget* _trailingGap = nullptr;
  QWidget* _dropOverlay = nullptr;
  QWidget* _controlRow = nullptr;
  PendingVoiceRow* _voiceRow = nullptr;
  QString _shownVoicePath;
  ComposerIconButton* _captureToggle = nullptr;
  VoiceRecordButton* _record = nullptr;
  ComposerIconButton* _circle = nullptr;
  VoiceRecordingInline* _recordingRow = nullptr;
  QPointer<VideoCircleRecorderOverlay> _circleOverlay;
  VideoCircleRecorderController* _circleController = nullptr;
  QTimer* _circleHold = nullptr;
  QPointF _circlePressAt;
  bool _circleByMouse = false;
  QPointer<QWidget> _emojiPanel;
  QVBoxLayout* _column = nullptr;
  bool _mirroring = false;
  bool _composing = false;
  std::optional<double> _lastReportedHeight;
};

}  // namespace tamrix
