// Which player owns the media session as players bind and unbind.
#include "services/host/media_session_coordinator.h"

#include <gtest/gtest.h>

using tamrix::MediaSessionBinding;
using tamrix::MediaSessionCoordinator;

namespace {

TEST(MediaSessionCoordinator, TheLastBoundOwnsAndUnbindingHandsBack) {
  struct Step {
    char op;  // 'b' bind, 'u' unbind
    const char* owner;
    std::optional<QString> active;
    std::vector<QString> owners;
  };
  const Step steps[] = {
      {'b', "A", "A", {"A"}}, {'b', "B", "B", {"A", "B"}},  {'u', "B", "A", {"A"}},       {'b', "B", "B", {"A", "B"}},
      {'u', "A", "B", {"B"}}, {'b', "C", "C", {"B", "C"}},  {'b', "B", "B", {"B", "C"}},  // rebinding keeps the place
      {'u', "B", "C", {"C"}}, {'u', "C", std::nullopt, {}}, {'u', "Z", std::nullopt, {}},
  };
  MediaSessionCoordinator c;
  for (const Step& s : steps) {
    if (s.op == 'b')
      c.bind(MediaSessionBinding{s.owner, {}, {}, {}, {}});
    else
      c.unbind(s.owner);
    EXPECT_EQ(c.activeOwner(), s.active) << s.op << s.owner;
    EXPECT_EQ(c.owners(), s.owners) << s.op << s.owner;
  }
}

}  // namespace
