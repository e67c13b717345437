/*
 * Checks how a request to open a chat travels through a JSON extra map and back. toExtra writes
 * the request without its scroll target, and fromExtra rebuilds it from the map and a chat id
 * passed separately. The first test covers a filled request and a bare one. The second feeds
 * fromExtra maps of the wrong shape, which must give a usable request for the given id instead of
 * an error.
 */
#include "models/chat_open_request.h"

#include <gtest/gtest.h>

namespace tamrix::chat_open_request_test {
namespace {

TEST(ChatOpenRequest, TheExtraMapCarriesEveryFieldButTheScrollTarget) {
  ChatOpenRequest request = ChatOpenRequest::of(42, QStringLiteral("  Команда "), QStringLiteral("group"));
  // The empty object is a member too: the list must come back with both entries, not just the one
  // that has content.
  request.members = std::vector<Json>{Json{{"slot_id", "AB12"}, {"user_id", 3}}, Json::object()};
  request.archived = true;
  request.avatarUrl = QStringLiteral("https://a/42.png");
  request.scrollTo = QStringLiteral("m-1");
  request.sourceType = QStringLiteral("telegram");
  request.sourceRef = QStringLiteral("@news");
  request.syncStatus = QStringLiteral("ok");
  request.lastSyncedAt = QStringLiteral("2026-12-01T10:00:00Z");
  request.lastError = QStringLiteral("");
  request.backToRoot = true;

  const Json extra = request.toExtra();
  EXPECT_FALSE(extra.contains("scrollTo"));
  EXPECT_FALSE(extra.contains("scroll_to"));
  ChatOpenRequest back = ChatOpenRequest::fromExtra(42, extra);
  // The title travels trimmed and the location keeps the scroll target; everything else returns.
  EXPECT_EQ(back.title, QStringLiteral("Команда"));
  EXPECT_EQ(back.scrollTo, std::nullopt);
  // Copies over the two fields that are expected to differ, so the single comparison below covers
  // the remaining ones, including any field that equality takes in later.
  back.title = request.title;
  back.scrollTo = request.scrollTo;
  EXPECT_EQ(back, request);

  EXPECT_TRUE(ChatOpenRequest::of(42).toExtra().is_null()) << "a bare id needs no extra map";
}

TEST(ChatOpenRequest, LooseExtraMapsReadLeniently) {
  struct Case {
    const char* name;
    Json extra;
    ChatOpenRequest expected;
  };
  ChatOpenRequest textForms = ChatOpenRequest::of(7, QStringLiteral("5"));
  textForms.syncStatus = QStringLiteral("3");
  textForms.sourceRef = QStringLiteral("true");
  // Expected result for the mixed list: the one map stays, while the number, the text and the null
  // are dropped without failing the whole list.
  ChatOpenRequest mapsOnly = ChatOpenRequest::of(7);
  mapsOnly.members = std::vector<Json>{Json{{"id", 1}}};
  const Case cases[] = {
      {"no map", Json("oops"), ChatOpenRequest::of(7)},
      {"null", Json(), ChatOpenRequest::of(7)},
      // A type is a text; other values in their text form.
      {"numbers and flags as text", Json{{"title", 5}, {"type", 5}, {"sync_status", 3}, {"source_ref", true}},
       textForms},
      {"only maps are members", Json{{"members", Json::array({Json{{"id", 1}}, 5, "x", nullptr})}}, mapsOnly},
      {"members that are no list", Json{{"members", Json{{"id", 1}}}}, ChatOpenRequest::of(7)},
      {"only true sends back and archives", Json{{"back_to_root_on_pop", "true"}, {"archived", 1}},
       ChatOpenRequest::of(7)},
  };
  // The flag case expects a plain request, because the text "true" and the number 1 do not count
  // as the boolean true.
  for (const auto& c : cases) EXPECT_EQ(ChatOpenRequest::fromExtra(7, c.extra), c.expected) << c.name;
}

}  // namespace
}  // namespace tamrix::chat_open_request_test
