/*
 * Runs MessageBubbleBuilder::build on a Message, a MessageRowContext and a set of
 * MessageRowHandlers, then checks which callbacks the MessageBubble received and what they call.
 * Recorder supplies the handlers and keeps their calls in order, while present() turns a bubble
 * into a set of names that the action table compares with sets derived from kAll. The handlers
 * point back at their Recorder, so it has to outlive any use of the bubble's callbacks. The
 * remaining tests cover the reaction toggle, the width and highlight of a row, and the
 * range-selection rule.
 */
#include "features/conversation/screen_state/message_bubble_builder.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace tamrix::message_bubble_builder_test {
namespace {

// Every handler records its name and the id of the message it was given.
struct Recorder {
  // The id is not always that of the bubble's message: scrollToReply records the id it is passed,
  // and startCall, which gets no message, records 0.
  std::vector<std::pair<std::string, int64_t>> calls;
  MessageRowHandlers handlers() {
    MessageRowHandlers h;
    // The inner lambda keeps its own copy of name, because the parameter is gone once on()
    // returns, but holds only a pointer to this Recorder. Moving or destroying the Recorder would
    // leave the handlers dangling.
    auto on = [this](std::string name) { return [this, name](const Message& m) { calls.emplace_back(name, m.id); }; };
    h.reply = on("reply");
    h.edit = on("edit");
    h.remove = on("delete");
    h.toggleSelection = on("toggleSelection");
    h.startSelection = on("startSelection");
    h.retry = on("retry");
    h.forward = on("forward");
    h.toggleNotes = on("notes");
    h.openInSourceChat = on("source");
    h.senderTap = on("sender");
    h.cancelUpload = on("cancelUpload");
    h.addReaction = [this](const Message& m, const QString& e) { calls.emplace_back("add:" + e.toStdString(), m.id); };
    h.removeReaction = [this](const Message& m, const QString& e) {
      calls.emplace_back("remove:" + e.toStdString(), m.id);
    };
    h.prepareVoice = [this](const Message& m, const VoiceMessageModel&) { calls.emplace_back("voice", m.id); };
    h.fileAction = [this](const Message& m, const QString&, const QString&, const std::optional<QString>&) {
      calls.emplace_back("file", m.id);
    };
    h.openMedia = [this](const Message& m, const MediaGalleryItem&) { calls.emplace_back("media", m.id); };
    h.scrollToReply = [this](const std::optional<QString>&, int64_t id) { calls.emplace_back("replyTap", id); };
    h.startCall = [this](bool video) { calls.emplace_back(video ? "call:video" : "call:audio", 0); };
    return h;
  }
};

// Tests each callback for emptiness without calling it, so the set does not tell which handler is
// behind a name. A callback added to MessageBubble needs a line here, or the action table cannot
// notice it.
std::set<std::string> present(const MessageBubble& b) {
  std::set<std::string> out;
  auto put = [&out](bool has, const char* name) {
    if (has) out.insert(name);
  };
  put(bool(b.onReply), "reply");
  put(bool(b.onEdit), "edit");
  put(bool(b.onDelete), "delete");
  put(bool(b.onLongPress), "longPress");
  put(bool(b.onRetry), "retry");
  put(bool(b.onReaction), "reaction");
  put(bool(b.onForward), "forward");
  put(bool(b.onToggleNotes), "notes");
  put(bool(b.onOpenInSourceChat), "source");
  put(bool(b.onPrepareVoice), "voice");
  put(bool(b.onFileAction), "file");
  put(bool(b.onOpenMedia), "media");
  put(bool(b.onAvatarTap), "sender");
  put(bool(b.onReplyTap), "replyTap");
  put(bool(b.onCallBack), "callBack");
  put(bool(b.onSelect), "select");
  put(bool(b.onCancelUpload), "cancelUpload");
  return out;
}

// The id 41 reappears in the recorded calls that later tests expect. Other fields, such as
// reactions and uuid, are left to the caller.
Message messageWith(MessageType type, MessageSendStatus status, std::optional<int64_t> forwardedFrom) {
  Message m;
  m.id = 41;
  m.type = type;
  m.sendStatus = status;
  m.forwardedFromChatId = forwardedFrom;
  return m;
}

// What a sent text from someone else offers outside selection mode, not the full list of names in
// present(): longPress, retry and source are missing because they need another state. Edit and
// delete are here although the message is not the user's own, so ownership does not decide them in
// the builder.
const std::set<std::string> kAll = {"reply", "edit",  "delete", "reaction", "forward",  "notes",  "voice",
                                    "file",  "media", "sender", "replyTap", "callBack", "select", "cancelUpload"};

// Works on a copy, so kAll stays as it is. Names are dropped before others are added, and dropping
// an absent name changes nothing. For example, without(kAll, {"sender"}, {"retry"}) still has 14
// names, with retry in the place of sender.
std::set<std::string> without(std::set<std::string> base, const std::vector<std::string>& drop,
                              const std::vector<std::string>& add = {}) {
  for (const auto& d : drop) base.erase(d);
  for (const auto& a : add) base.insert(a);
  return base;
}

struct ActionCase {
  const char* name;
  MessageType type;
  MessageSendStatus status;
  std::optional<int64_t> forwardedFrom;
  bool mine;
  bool notesChat;
  bool selectionMode;
  std::set<std::string> expected;
};

TEST(MessageBubbleBuilder, EachRowGetsOnlyTheActionsItsStateAllows) {
  using T = MessageType;
  using S = MessageSendStatus;
  // Source needs both the notes chat and a forward origin: the origin 7 alone changes nothing, and
  // the notes chat alone only drops notes. Selection mode overrides this, since its first row has
  // both and still keeps just longPress and voice.
  const std::vector<ActionCase> cases = {
      {"others' text", T::text, S::sent, std::nullopt, false, false, false, kAll},
      {"own text has no sender tap", T::text, S::sent, std::nullopt, true, false, false, without(kAll, {"sender"})},
      {"a failed own message retries", T::text, S::failed, std::nullopt, true, false, false,
       without(kAll, {"sender"}, {"retry"})},
      {"a sending one does not", T::image, S::sending, std::nullopt, true, false, false, without(kAll, {"sender"})},
      {"a call is neither edited, forwarded nor kept", T::call, S::sent, std::nullopt, false, false, false,
       without(kAll, {"edit", "forward", "notes"})},
      {"forwarded outside notes has no source", T::text, S::sent, 7, false, false, false, kAll},
      {"notes chat without a source", T::text, S::sent, std::nullopt, true, true, false,
       without(kAll, {"notes", "sender"})},
      {"notes chat with a source", T::text, S::sent, 7, true, true, false,
       without(kAll, {"notes", "sender"}, {"source"})},
      {"selection mode leaves only the toggle and voice",
       T::text,
       S::failed,
       7,
       false,
       true,
       true,
       {"longPress", "voice"}},
      {"selection mode on a call", T::call, S::sent, std::nullopt, true, false, true, {"longPress", "voice"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder rec;
    MessageRowContext ctx;
    ctx.isMine = c.mine;
    ctx.isNotesChat = c.notesChat;
    ctx.selectionMode = c.selectionMode;
    ctx.currentUserId = 5;
    // The recorder fills the handler behind each callback that present() names, so a name missing
    // from the set was withheld by the builder and not by a missing handler.
    const auto bubble =
        MessageBubbleBuilder::build(messageWith(c.type, c.status, c.forwardedFrom), ctx, rec.handlers());
    EXPECT_EQ(present(bubble), c.expected);
    EXPECT_EQ(bubble.isInNotesChat, c.notesChat);
  }
}

TEST(MessageBubbleBuilder, ActionsCarryTheMessageOfTheirBuildAndMissingHandlersStayAbsent) {
  Recorder rec;
  MessageRowContext ctx;
  ctx.selectionMode = true;
  auto message = messageWith(MessageType::text, MessageSendStatus::sent, std::nullopt);
  const auto selecting = MessageBubbleBuilder::build(message, ctx, rec.handlers());
  // Called while the message still has id 41; the id changes to 42 before the second build, so the
  // recorded ids tell the two bubbles apart.
  selecting.onLongPress();
  ctx.selectionMode = false;
  message.id = 42;
  const auto normal = MessageBubbleBuilder::build(message, ctx, rec.handlers());
  normal.onReply();
  normal.onSelect();
  normal.onAvatarTap();
  normal.onCallBack(true);
  Message repliedTo;
  repliedTo.id = 9;
  normal.onReplyTap(repliedTo);
  // The names show the routing: onLongPress in selection mode reaches toggleSelection, while
  // onSelect outside it reaches startSelection. The reply tap carries 9, the id of the tapped
  // message, not the 42 of the row it was tapped in.
  const std::vector<std::pair<std::string, int64_t>> expected = {{"toggleSelection", 41}, {"reply", 42},
                                                                 {"startSelection", 42},  {"sender", 42},
                                                                 {"call:video", 0},       {"replyTap", 9}};
  EXPECT_EQ(rec.calls, expected);

  // Same message and context as the normal bubble, so only the empty handlers can explain the
  // empty set. A wrapper built around an empty handler would count as present and fail here.
  const auto bare = MessageBubbleBuilder::build(message, ctx, MessageRowHandlers{});
  EXPECT_TRUE(present(bare).empty());
}

TEST(MessageBubbleBuilder, ASecondChoiceOfTheUsersOwnEmojiTakesItBack) {
  Message m = messageWith(MessageType::text, MessageSendStatus::sent, std::nullopt);
  // User 5 holds one emoji and user 8 the other, so a match on the emoji alone or on the user
  // alone would give a wrong answer in the table below.
  m.reactions = {Reaction{QStringLiteral("41"), 5, QStringLiteral("👍"), {}},
                 Reaction{QStringLiteral("41"), 8, QStringLiteral("🔥"), {}}};
  struct Case {
    const char* name;
    std::optional<int64_t> me;
    QString emoji;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"own emoji again is removed", 5, QStringLiteral("👍"), "remove:👍"},
      {"someone else's emoji is added", 5, QStringLiteral("🔥"), "add:🔥"},
      {"a new emoji is added", 5, QStringLiteral("😂"), "add:😂"},
      {"without a known user nothing is own", std::nullopt, QStringLiteral("👍"), "add:👍"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder rec;
    MessageRowContext ctx;
    ctx.currentUserId = c.me;
    MessageBubbleBuilder::build(m, ctx, rec.handlers()).onReaction(c.emoji);
    // Stops before calls[0] is read from an empty list. One call also means that choosing a new
    // emoji adds it without removing the user's earlier one.
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0].first, c.expected);
  }
}

TEST(MessageBubbleBuilder, SelectionNarrowsTheBubbleAndHighlightsSelectedOrJumpedToRows) {
  Message m = messageWith(MessageType::text, MessageSendStatus::sent, std::nullopt);
  m.uuid = QStringLiteral("u-1");
  struct Case {
    const char* name;
    bool selectionMode, selected;
    std::optional<QString> key;
    double width;
    bool highlighted;
  };
  // Selection mode takes 48 off the width, 300 to 252, whether or not the row is selected. The
  // highlight needs either selection mode together with isSelected, or a key equal to the row's
  // uuid.
  const std::vector<Case> cases = {
      {"plain", false, false, std::nullopt, 300, false},
      {"selected", true, true, std::nullopt, 252, true},
      {"selection mode, not selected", true, false, std::nullopt, 252, false},
      {"selected outside selection mode is stale", false, true, std::nullopt, 300, false},
      {"jumped to by uuid", false, false, QStringLiteral("u-1"), 300, true},
      {"the numeric id does not match a uuid row", false, false, QStringLiteral("41"), 300, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MessageRowContext ctx;
    ctx.maxWidth = 300;
    ctx.selectionMode = c.selectionMode;
    ctx.isSelected = c.selected;
    ctx.highlightedKey = c.key;
    // No handlers are given, since width and highlight come from the message and context alone.
    const auto b = MessageBubbleBuilder::build(m, ctx, {});
    EXPECT_DOUBLE_EQ(b.maxWidth, c.width);
    EXPECT_EQ(b.isHighlighted, c.highlighted);
  }
}

// Both flags have to be set; either one alone is not enough.
TEST(MessageBubbleBuilder, AShiftTapExtendsOnlyFromAnAnchor) {
  EXPECT_TRUE(MessageBubbleBuilder::tapSelectsRange(true, true));
  EXPECT_FALSE(MessageBubbleBuilder::tapSelectsRange(true, false));
  EXPECT_FALSE(MessageBubbleBuilder::tapSelectsRange(false, true));
}

}  // namespace
}  // namespace tamrix::message_bubble_builder_test
