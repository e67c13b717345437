#pragma once

#include "services/crypto/chat_encryption_policy.h"
#include "services/crypto/outgoing_encryption.h"

#include <QString>

#include <optional>

namespace tamrix {

struct Message;

// How the composer's control row lays out at a given width.
struct ChatInputBarRowLayout {
  bool compactAttach = false;
  int baseSize = 36;  // times the interface button scale
  bool showEmoji = true;
  bool narrowTextBox = false;  // corner radius 16 and inner gaps 3 and 4 px, else 18 and 6 and 6

  bool operator==(const ChatInputBarRowLayout&) const = default;
};

enum class ChatInputBarBanner { none, reply, edit };

// The four states of the trailing control, each with its own key.
enum class ChatInputBarTrailing { send, hexagon, mic, empty };

// The texts of the plaintext confirmation dialog.
struct PlaintextConfirmTexts {
  QString title;
  QString typeLine;
  QString modeLine;
  QString reasonLine;
  QString rememberText;
  QString cancelText;
  QString confirmText;

  bool operator==(const PlaintextConfirmTexts&) const = default;
};

// The dialog's answer; `rememberChoice` is true only together with `confirmed`.
struct PlaintextConfirmResult {
  bool confirmed = false;
  bool rememberChoice = false;
};

// The composer's pure rules: layout by width, which banner shows, the trailing control, the user
// text of a send error and the texts of the plaintext question.
class ChatInputBarRules {
public:
  static constexpr int kErrorTextLimit = 160;

  static ChatInputBarRowLayout rowLayoutForWidth(double width);
  // The reply banner wins over the edit banner; external mode shows neither.
  static ChatInputBarBanner bannerFor(bool conversationMode, bool hasReplyTarget, bool hasEditTarget);
  static ChatInputBarTrailing trailingFor(bool hasContent, bool editing, bool recordingVoice, bool voiceSupported,
                                          bool videoCircleMode);
  static QString trailingKey(ChatInputBarTrailing state);
  static QString humanizeSendError(const QString& error);
  // "u:" and the uuid when it is not blank, else "i:" and the numeric id.
  static std::optional<QString> editSessionKeyFor(const std::optional<Message>& message);

  static QString typeLabel(ChatPolicyMessageType type);
  static QString modeLabel(OutgoingEncryptionMode mode);
  static QString fallbackReasonTitle(const QString& code);
  static PlaintextConfirmTexts plaintextConfirmTexts(ChatPolicyMessageType type,
                                                     const OutgoingEncryptionDecision& decision);
  // Whether a send of this kind must ask first: the mode is not end-to-end and the entry forbids
  // plaintext.
  static bool needsPlaintextQuestion(OutgoingEncryptionMode mode, const ChatEncryptionPolicyEntry& entry);
};

}  // namespace tamrix
