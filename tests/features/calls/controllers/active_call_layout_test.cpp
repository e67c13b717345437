// The active-call view's geometry as pure functions: the compact limits, the grid and the
// active-speaker layout, the picture-in-picture tile's place under drags and resizes, which
// picture the stage shows, and the screen's title, avatar and the encryption badge's order.
#include "features/calls/controllers/active_call_layout.h"

#include "features/calls/controllers/call_badges_model.h"

#include <gtest/gtest.h>

namespace active_call_layout_test {

using namespace tamrix;
using Stage = ActiveCallLayout::Stage;

namespace {

// The defaults give an unnamed remote participant, so a test that only counts people passes the id
// alone. The name is taken by value and moved, which lets the calls below pass plain literals.
CallScreenParticipant person(int64_t id, QString name = {}, bool local = false) {
  CallScreenParticipant p;
  p.userId = id;
  p.displayName = std::move(name);
  p.isLocal = local;
  return p;
}

TEST(ActiveCallLayout, CompactLimits) {
  struct Case {
    QSizeF size;
    double scale;
    bool group;
    bool compact;
  };
  // The sizes sit on both sides of each limit. Width 429 is compact and 430 is not; height 679 is
  // compact and 680 is not; scale 1.11 is compact and 1.1 is not. In a group the height limit
  // rises to 760, so 800x759 is compact there although it would pass in a direct call.
  const Case cases[] = {
      {{429, 900}, 1.0, false, true},  {{430, 680}, 1.0, false, false}, {{800, 679}, 1.0, false, true},
      {{800, 900}, 1.11, false, true}, {{800, 900}, 1.1, false, false}, {{800, 759}, 1.0, true, true},
      {{800, 760}, 1.0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QStringLiteral("%1x%2 %3").arg(c.size.width()).arg(c.size.height()).arg(c.scale).toStdString());
    EXPECT_EQ(ActiveCallLayout::isCompact(c.size, c.scale, c.group), c.compact);
  }
  EXPECT_EQ(ActiveCallLayout::sizes(true).pipReserve, 140);
  EXPECT_EQ(ActiveCallLayout::sizes(false).buttonSize, 56);
}

TEST(ActiveCallLayout, StageByRemoteVideoAndCount) {
  CallScreenMedia m;
  m.isVideoCall = true;
  m.participants = {person(1, "Я", true), person(2)};
  // A video call without any stream still shows the avatar: the stage depends on pictures that
  // exist, not on the kind of call.
  EXPECT_EQ(ActiveCallLayout::stage(m, false), Stage::avatar);
  m.isLocalVideoOn = true;
  EXPECT_EQ(ActiveCallLayout::stage(m, false), Stage::own);
  // The own picture already fills the stage here, so a tile would have no second picture to show.
  EXPECT_FALSE(ActiveCallLayout::showsPip(m));
  CallScreenStream peer;
  peer.userId = 2;
  m.remoteStreams = {peer};
  EXPECT_EQ(ActiveCallLayout::stage(m, false), Stage::peer);
  // The second argument swaps the two pictures. With both present, the own one takes the stage and
  // the peer's leaves it.
  EXPECT_EQ(ActiveCallLayout::stage(m, true), Stage::own);
  EXPECT_TRUE(ActiveCallLayout::showsPip(m));
  // Ids 3 to 5 make five participants, counting the local one, and that gives the grid. The single
  // remote stream is still there, so the head count overrides the peer stage and also removes the
  // tile. The sixth person, added below, tips the layout over to the active speaker.
  for (int id = 3; id <= 5; ++id) m.participants.push_back(person(id));
  EXPECT_EQ(ActiveCallLayout::stage(m, false), Stage::grid);
  EXPECT_FALSE(ActiveCallLayout::showsPip(m));
  m.participants.push_back(person(6));
  EXPECT_EQ(ActiveCallLayout::stage(m, false), Stage::activeSpeaker);
}

TEST(ActiveCallLayout, GridCellsKeepTheirAspectInsideTheInset) {
  const QRectF area(0, 0, 800, 1200);
  const std::vector<QRectF> cells = ActiveCallLayout::gridCells(area, 4);
  ASSERT_EQ(cells.size(), 4u);
  for (const QRectF& cell : cells) {
    // 0.5625 is 9/16, a portrait cell. The tolerance absorbs floating-point rounding in the
    // division.
    EXPECT_NEAR(cell.width() / cell.height(), 0.5625, 1e-9);
    EXPECT_TRUE(area.adjusted(12, 12, -12, -12).contains(cell));
  }
  // Cells are ordered row by row: 0 and 1 are neighbours in the first row and 2 starts the second.
  // The gap between cells equals the 12 kept free at the edges. QRectF's right and bottom are the
  // true edges, so the difference is the gap itself, without the one-pixel correction QRect would
  // need.
  EXPECT_NEAR(cells[1].left() - cells[0].right(), 12, 1e-9);
  EXPECT_NEAR(cells[2].top() - cells[0].bottom(), 12, 1e-9);
  const auto speaker = ActiveCallLayout::speakerLayout(QRectF(0, 0, 800, 600), 5);
  EXPECT_EQ(speaker.thumbnails.size(), 5u);
  // The thumbnails run in a row below the main picture, 10 under it and 8 apart, so the vertical
  // and horizontal gaps must not be merged into one constant.
  EXPECT_NEAR(speaker.thumbnails[0].top() - speaker.main.bottom(), 10, 1e-9);
  EXPECT_NEAR(speaker.thumbnails[1].left() - speaker.thumbnails[0].right(), 8, 1e-9);
}

TEST(ActiveCallLayout, PipStartsBottomRightAndStaysInsideItsLimits) {
  ActiveCallLayout::PipInput in;
  in.view = QSizeF(800, 900);
  in.safe = QMarginsF(0, 20, 0, 10);
  // Without a stored offset the tile takes its starting corner: x = 800 - 120 - 16 = 664 and y =
  // 900 - 160 - 180 - 16 = 544. The 180 is the strip kept free at the bottom.
  EXPECT_EQ(ActiveCallLayout::pipRect(in), QRectF(800 - 120 - 16, 900 - 160 - 180 - 16, 120, 160));
  // Dragged beyond every edge: 8 from the sides, 8 under the top inset, above the reserve.
  in.offset = ActiveCallLayout::draggedPip(in, QPointF(-5000, -5000));
  // The drag result is a clamped top-left position, not a distance. The y of 28 is the top inset
  // of 20 plus the margin of 8.
  EXPECT_EQ(*in.offset, QPointF(8, 28));
  // The opposite corner clamps to (672, 560). The side margin while dragging is 8 instead of the
  // starting 16, and at the bottom the tile may touch the reserved strip.
  EXPECT_EQ(ActiveCallLayout::draggedPip(in, QPointF(5000, 5000)), QPointF(800 - 120 - 8, 900 - 160 - 180));
  // A smaller window keeps the tile inside; the stored offset brings it back once enlarged.
  in.offset = QPointF(600, 500);
  in.view = QSizeF(400, 600);
  // The position is clamped to (272, 260) for this window while in.offset keeps (600, 500).
  // Writing the clamped value back would lose the place the user chose, and the check after
  // enlarging would fail.
  EXPECT_EQ(ActiveCallLayout::pipRect(in).topLeft(), QPointF(400 - 120 - 8, 600 - 160 - 180));
  in.view = QSizeF(800, 900);
  EXPECT_EQ(ActiveCallLayout::pipRect(in).topLeft(), QPointF(600, 500));
  in.hidden = true;
  // A hidden tile shrinks to 44x44 but keeps its top-left corner, so showing it again does not
  // move it.
  EXPECT_EQ(ActiveCallLayout::pipRect(in), QRectF(600, 500, 44, 44));
}

TEST(ActiveCallLayout, TitleAndAvatar) {
  CallScreenMedia m;
  // With nobody listed and no name given, the generic title is used.
  EXPECT_EQ(ActiveCallLayout::title(m), QStringLiteral("Звонок"));
  m.participants = {person(1, "Я", true), person(2, "Анна")};
  m.participants[1].avatarUrl = QStringLiteral("/api/v1/files/a.png");
  EXPECT_EQ(ActiveCallLayout::title(m), QStringLiteral("Анна"));
  // The base ends in a slash and the path starts with one; the joined address must hold a single
  // slash between them.
  EXPECT_EQ(ActiveCallLayout::avatarUrl(m, QStringLiteral("https://api.test/")),
            QStringLiteral("https://api.test/api/v1/files/a.png"));
  m.isGroupCall = true;
  // In a group the avatar of one participant must not stand for the whole call, so Анна's picture
  // from above is ignored until peerAvatarUrl is set.
  EXPECT_FALSE(ActiveCallLayout::avatarUrl(m, QStringLiteral("https://api.test")));
  m.peerAvatarUrl = QStringLiteral("y.png");
  // A base that is not a web address yields no avatar instead of a broken one. The same relative
  // name works below with an https base, where the missing slash is inserted.
  EXPECT_FALSE(ActiveCallLayout::avatarUrl(m, QStringLiteral("ftp://files")));
  EXPECT_EQ(ActiveCallLayout::avatarUrl(m, QStringLiteral("https://api.test")),
            QStringLiteral("https://api.test/y.png"));
  m.peerName = QStringLiteral("Группа");
  EXPECT_EQ(ActiveCallLayout::title(m), QStringLiteral("Группа"));
}

// A call that grew into a group keeps its first callee's name as its title: the screen names who
// is in it instead, as the call window does; a group's own name stays.
TEST(ActiveCallLayout, AGroupCallNamesItsPeopleUnlessItHasANameOfItsOwn) {
  CallScreenMedia m;
  m.isGroupCall = true;
  m.participants = {person(1, "Я", true), person(2, "Анна"), person(3, "Борис")};
  // The given title gives way to the list of people when it is a participant's name, empty or the
  // generic "Звонок". "Команда" matches none of these and stays. The local user is left out of the
  // list.
  const struct {
    const char* given;
    const char* title;
  } cases[] = {{"Анна", "Анна, Борис"}, {"", "Анна, Борис"}, {"Звонок", "Анна, Борис"}, {"Команда", "Команда"}};
  for (const auto& c : cases)
    EXPECT_EQ(ActiveCallLayout::title(m, QString::fromUtf8(c.given)), QString::fromUtf8(c.title)) << c.given;
  // Four remote people are listed now, but the last carries the placeholder name "Пользователь"
  // and is not counted. Of the three real names two are shown, which leaves "и ещё 1" and not 2.
  m.participants.push_back(person(4, "Вера"));
  m.participants.push_back(person(5, "Пользователь"));
  EXPECT_EQ(ActiveCallLayout::title(m, QStringLiteral("Анна")), QStringLiteral("Анна, Борис и ещё 1"));
  // Alone in it, or ringing before anyone is listed: the call's own title.
  m.participants = {person(1, "Я", true)};
  EXPECT_EQ(ActiveCallLayout::title(m, QStringLiteral("Анна · Команда")), QStringLiteral("Анна · Команда"));
  // A direct call keeps its peer's name.
  m.isGroupCall = false;
  m.participants = {person(1, "Я", true), person(2, "Анна")};
  EXPECT_EQ(ActiveCallLayout::title(m, QStringLiteral("Анна К.")), QStringLiteral("Анна К."));
}

TEST(ActiveCallLayout, OnlyTheApiServersOwnFilesGetTheBearerToken) {
  const QString base = QStringLiteral("https://api.example.org");
  struct Case {
    const char* url;
    const char* token;
    bool bearer;
  };
  // The header needs the same scheme, host and port as the base, and a path under the files API.
  // Port 443 is the https default and host names ignore case, so those two spellings still match.
  // An empty token gives no header even for a matching address.
  const Case cases[] = {
      {"https://api.example.org/api/v1/files/a.png", "T", true},
      {"https://api.example.org:443/api/v1/files/a.png", "T", true},
      {"https://API.example.org/api/v1/files/a.png", "T", true},
      {"https://api.example.org/avatars/a.png", "T", false},
      {"https://cdn.example.org/api/v1/files/a.png", "T", false},
      {"http://api.example.org/api/v1/files/a.png", "T", false},
      {"https://api.example.org:8443/api/v1/files/a.png", "T", false},
      {"https://api.example.org/api/v1/files/a.png", "", false},
  };
  for (const Case& c : cases) {
    const auto headers = ActiveCallLayout::avatarHeaders(c.url, base, c.token);
    // The whole map is compared, so an additional header would fail the check too.
    if (c.bearer)
      EXPECT_EQ(headers, (std::map<QString, QString>{{"Authorization", QStringLiteral("Bearer ") + c.token}})) << c.url;
    else
      EXPECT_TRUE(headers.empty()) << c.url;
  }
}

TEST(CallBadgesModel, TheFirstRuleThatHoldsNamesTheKeys) {
  CallScreenMedia m;
  // Both warnings are set at once and then cleared one by one, so each check shows which rule was
  // hiding the next.
  m.hasFingerprintMismatchWarning = true;
  m.hasKeyMismatchWarning = true;
  m.encryption = CallScreenEncryption::pending;
  const char* order[] = {"Риск: сертификат не совпал", "Ключи не подтверждены", "Шифрование активно",
                         "Проверка ключей"};
  EXPECT_EQ(CallBadgesModel::encryption(m).text, QString::fromUtf8(order[0]));
  m.hasFingerprintMismatchWarning = false;
  EXPECT_EQ(CallBadgesModel::encryption(m).text, QString::fromUtf8(order[1]));
  m.hasKeyMismatchWarning = false;
  // Without frame keys: the transport's encryption once the media is up, none before it.
  EXPECT_EQ(CallBadgesModel::encryption(m).text, QString::fromUtf8(order[3]));
  m.encryption = CallScreenEncryption::secure;
  EXPECT_EQ(CallBadgesModel::encryption(m).text, QString::fromUtf8(order[2]));
  m.encryption = CallScreenEncryption::pending;
  m.mediaFrameE2eeEnabled = true;
  EXPECT_EQ(CallBadgesModel::encryption(m).text, QString::fromUtf8(order[3]));
  // With frame keys on, a secure state no longer reads "Шифрование активно": it says the keys are
  // unverified until allKeysQrVerified is set below.
  const std::pair<CallScreenEncryption, const char*> states[] = {
      {CallScreenEncryption::secure, "Ключи не проверены"},
      {CallScreenEncryption::partial, "Частично защищено"},
      {CallScreenEncryption::fallback, "Проверка не пройдена"}};
  for (const auto& [state, text] : states) {
    m.encryption = state;
    EXPECT_EQ(CallBadgesModel::encryption(m).text, QString::fromUtf8(text));
  }
  m.encryption = CallScreenEncryption::secure;
  m.allKeysQrVerified = true;
  EXPECT_EQ(CallBadgesModel::encryption(m).text, QStringLiteral("Ключи проверены"));
  EXPECT_EQ(CallBadgesModel::transport(m)[0].label, QStringLiteral("БЫСТРО"));
  EXPECT_EQ(CallBadgesModel::transport(m)[1].label, QStringLiteral("АУДИО"));
  // The codec flag changes the second transport badge from "АУДИО" to "HD".
  m.isOpusCodecActive = true;
  EXPECT_EQ(CallBadgesModel::transport(m)[1].label, QStringLiteral("HD"));
}

}  // namespace

}  // namespace active_call_layout_test
