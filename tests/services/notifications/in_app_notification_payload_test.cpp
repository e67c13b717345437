/*
 * Checks how a banner payload is read from a JSON map and written back to one. The tests start
 * from a small valid map, change one thing at a time and look at whether reading yields a payload,
 * and with which defaults. Some wrong values make the whole map unreadable, while others are just
 * dropped. The last test fixes the written text and compares a second writing with the first.
 */
#include "services/notifications/in_app_notification_payload.h"

#include <gtest/gtest.h>

using namespace tamrix;
using namespace std::chrono_literals;

namespace {

// Holds the four keys a test map starts with: id, type, title and message. Tests patch or erase
// keys on their own copy, so one case cannot affect the next.
Json base(const char* type = "promo") {
  return Json{{"id", "p1"}, {"type", type}, {"title", "Скидка"}, {"message", "Только сегодня"}};
}

TEST(InAppNotificationPayload, AMinimalMapReadsWithDefaults) {
  const auto p = InAppNotificationPayload::fromJson(base());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->type, InAppNotificationType::promo);
  EXPECT_EQ(p->priority, InAppNotificationPriority::standard);
  EXPECT_TRUE(p->dismissible);
  EXPECT_FALSE(p->icon);
  EXPECT_TRUE(p->actions.empty());
  EXPECT_FALSE(p->autoDismissAfter);
  EXPECT_FALSE(p->expiresAt);
  EXPECT_FALSE(p->cooldown);
}

TEST(InAppNotificationPayload, WhatMakesAMapUnreadable) {
  struct Case {
    const char* what;
    Json patch;
    bool readable;
  };
  // The readable flag marks the line between strict and lenient fields. A numeric priority rejects
  // the map, yet an unknown priority name does not; a fractional expiry passes, yet one past
  // 8,640,000,000,000,000 ms rejects it.
  const std::vector<Case> cases = {
      {"type in another letter case", {{"type", "Promo"}}, false},
      {"unknown priority name", {{"priority", "urgent"}}, true},
      {"numeric priority", {{"priority", 1}}, false},
      {"numeric title", {{"title", 5}}, false},
      {"string dismissible", {{"dismissible", "yes"}}, false},
      {"string display time", {{"auto_dismiss_ms", "5000"}}, true},
      {"fractional expiry", {{"expires_at_ms", 1.5}}, true},
      {"expiry beyond the representable range", {{"expires_at_ms", 8'640'000'000'000'001}}, false},
      {"action with a numeric label", {{"actions", Json::array({Json{{"id", "a"}, {"label", 3}}})}}, false},
      {"action with a numeric deep link",
       {{"actions", Json::array({Json{{"id", "a"}, {"label", "A"}, {"deepLink", 1}}})}},
       false},
      {"non-string icon", {{"icon", 12}}, true},
  };
  for (const Case& c : cases) {
    // A fresh map for each case, because update() overwrites keys in place and a patch would
    // otherwise carry over.
    Json map = base();
    map.update(c.patch);
    const auto p = InAppNotificationPayload::fromJson(map);
    EXPECT_EQ(p.has_value(), c.readable) << c.what;
  }
  Json missing = base();
  missing.erase("message");
  EXPECT_FALSE(InAppNotificationPayload::fromJson(missing));
  EXPECT_FALSE(InAppNotificationPayload::fromJson(Json::array()));
}

TEST(InAppNotificationPayload, IconsAndActionsAreReadLeniently) {
  Json map = base();
  map["icon"] = "fingerprint";
  EXPECT_EQ(InAppNotificationPayload::fromJson(map)->icon, BannerIcons::fingerprint);
  map["icon"] = "no_such_icon";
  // The name is unknown here, so the icon is found by its code point instead.
  map["icon_code"] = BannerIcons::timerOutlined.codePoint;
  EXPECT_EQ(InAppNotificationPayload::fromJson(map)->icon, BannerIcons::timerOutlined);
  map["icon_family"] = "OtherFont";
  EXPECT_FALSE(InAppNotificationPayload::fromJson(map)->icon);
  map.erase("icon_family");
  // With the family gone again, the code alone decides, and this one matches no listed icon.
  map["icon_code"] = 0xe000;
  EXPECT_FALSE(InAppNotificationPayload::fromJson(map)->icon);
  EXPECT_FALSE(InAppNotificationPayload::iconForName(""));

  // Of three entries one survives: the first has no label and the last is not a map. Both are
  // skipped without rejecting the payload, unlike an action whose label has the wrong type.
  map["actions"] = Json::array(
      {Json{{"id", "only_id"}}, Json{{"id", "go"}, {"label", "Перейти"}, {"isPrimary", true}}, "plain string"});
  const auto p = InAppNotificationPayload::fromJson(map);
  ASSERT_EQ(p->actions.size(), 1u);
  EXPECT_EQ(p->actions[0].id, "go");
  EXPECT_TRUE(p->actions[0].isPrimary);
  EXPECT_FALSE(p->actions[0].deepLink);
}

TEST(InAppNotificationPayload, RoundTripKeepsEverythingButCallbacks) {
  InAppNotificationPayload p;
  p.id = "sec:1";
  p.type = InAppNotificationType::announcement;
  p.priority = InAppNotificationPriority::high;
  p.title = "Новая версия";
  p.message = "Доступно обновление";
  p.icon = BannerIcons::campaignOutlined;
  p.actions = {{"open", "Открыть", [] {}, QStringLiteral("/settings/updates"), true}};
  p.dismissible = false;
  p.autoDismissAfter = 5000ms;
  p.expiresAt = QDateTime::fromMSecsSinceEpoch(1'800'000'000'123, Qt::UTC);
  p.cooldown = 86'400'000ms;
  const Json json = p.toJson();
  // Comparing the whole text pins the key names, their order and the number formats, for example
  // 86,400,000 ms written as a plain integer.
  EXPECT_EQ(dumpJson(json).toStdString(),
            R"({"id":"sec:1","type":"announcement","priority":"high","title":"Новая версия",)"
            R"("message":"Доступно обновление","icon":"campaign_outlined","icon_code":61257,)"
            R"("icon_family":"MaterialIconsOutlined","actions":[{"id":"open","label":"Открыть",)"
            R"("deepLink":"/settings/updates","isPrimary":true}],"dismissible":false,"auto_dismiss_ms":5000,)"
            R"("expires_at_ms":1800000000123,"cooldown_ms":86400000})");
  const auto back = InAppNotificationPayload::fromJson(json);
  ASSERT_TRUE(back);
  // Payloads are compared through their JSON, which carries no callback; that the callback is lost
  // is checked on its own in the next step.
  EXPECT_EQ(back->toJson(), json);
  EXPECT_FALSE(back->actions[0].onPressed);

  // An icon outside the list travels as its code and family but reads back without an icon.
  p.icon = IconGlyph{0xe0b0, QStringLiteral("MaterialIcons"), {}, false};
  const Json other = p.toJson();
  EXPECT_TRUE(other["icon"].is_null());
  EXPECT_EQ(other["icon_code"], 0xe0b0);
  EXPECT_FALSE(InAppNotificationPayload::fromJson(other)->icon);
}

}  // namespace
