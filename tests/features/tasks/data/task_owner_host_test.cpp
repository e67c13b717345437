// The owner host of a task: how a written host is normalised and where it is read from.
#include "features/tasks/data/task_owner_host.h"

#include <gtest/gtest.h>

namespace tamrix {
namespace {

TEST(TaskOwnerHost, NormalisesToTheLowerCaseHostOfTheFirstEntry) {
  struct Case {
    Json value;
    std::optional<QString> host;
  };
  // Only the text before the first comma counts, then the scheme, port and path are cut off and
  // the rest is lowercased. An empty first entry gives no host even if a second one follows. The
  // name itself is not checked, so inner spaces stay, and a number is read as its text.
  const std::vector<Case> cases = {
      {" Tasks.Example.COM:8443 , other.example ", QStringLiteral("tasks.example.com")},
      {"HTTPS://Tasks.Example.com:8443/api/v1?x=1, b.example", QStringLiteral("tasks.example.com")},
      {"10.0.0.5:9000", QStringLiteral("10.0.0.5")},
      {"   ", std::nullopt},
      {", a.example", std::nullopt},
      {"https://", std::nullopt},
      {"host with space:80", QStringLiteral("host with space")},
      {42, QStringLiteral("42")},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(TaskOwnerHost::normalize(c.value), c.host) << c.value.dump();
}

TEST(TaskOwnerHost, MetadataPrefersTheLinkedHostAndTasksTheirOwnKey) {
  // All three keys are present, and the linked one wins with its port removed and its case
  // lowered. Without it, task_owner_host comes before owner_host.
  const Json metadata = {
      {"owner_host", "c.example"}, {"task_owner_host", "b.example"}, {"linked_task_owner_host", "A.example:1"}};
  EXPECT_EQ(TaskOwnerHost::fromMetadata(MessageMetadata::parse(&metadata)), QStringLiteral("a.example"));
  const Json second = {{"owner_host", "c.example"}, {"task_owner_host", "b.example"}};
  EXPECT_EQ(TaskOwnerHost::fromMetadata(MessageMetadata::parse(&second)), QStringLiteral("b.example"));
  // The first key there wins even when it names no host.
  const Json blank = {{"linked_task_owner_host", " "}, {"task_owner_host", "b.example"}};
  EXPECT_EQ(TaskOwnerHost::fromMetadata(MessageMetadata::parse(&blank)), std::nullopt);
  const Json empty = Json::object();
  EXPECT_EQ(TaskOwnerHost::fromMetadata(MessageMetadata::parse(&empty)), std::nullopt);
  // Metadata that is absent altogether behaves like an empty map.
  EXPECT_EQ(TaskOwnerHost::fromMetadata(MessageMetadata::parse(nullptr)), std::nullopt);
  EXPECT_EQ(TaskOwnerHost::fromTaskPayload(Json{{"task_owner_host", "T.example"}}), QStringLiteral("t.example"));
  // A task payload uses the opposite order from message metadata: owner_host wins over
  // task_owner_host.
  EXPECT_EQ(TaskOwnerHost::fromTaskPayload(Json{{"owner_host", "o.example"}, {"task_owner_host", "t.example"}}),
            QStringLiteral("o.example"));
  EXPECT_EQ(TaskOwnerHost::fromTaskPayload(Json::object()), std::nullopt);
}

TEST(TaskOwnerHost, RequestsCarryTheHostOnlyWhenThereIsOne) {
  EXPECT_EQ(TaskOwnerHost::queryParams(QStringLiteral(" H.example ")), Json({{"owner_host", "h.example"}}));
  // A blank host gives no parameters at all, rather than an owner_host entry with an empty value.
  EXPECT_EQ(TaskOwnerHost::queryParams(QStringLiteral("  ")), std::nullopt);
  EXPECT_EQ(TaskOwnerHost::queryParams(std::nullopt), std::nullopt);
  const Json body = {{"status", "done"}, {"owner_host", "old.example"}};
  EXPECT_EQ(TaskOwnerHost::withHost(body, std::nullopt), body) << "no usable host keeps the old entry";
  // Comparing the dumped bytes also checks the key order: the new host replaces the old value in
  // place, after status.
  EXPECT_EQ(dumpJson(TaskOwnerHost::withHost(body, QStringLiteral("New.example"))),
            QByteArray(R"({"status":"done","owner_host":"new.example"})"));
  EXPECT_EQ(body["owner_host"], "old.example") << "the given map is never changed";
}

}  // namespace
}  // namespace tamrix
