// Which texts read from a picture may add a contact, and which are only shown.
#include "features/media_viewer/controllers/viewer_qr_routing.h"

#include <gtest/gtest.h>

using namespace tamrix;

TEST(ViewerQrRouting, OnlyCardsLinksAndBareIdsAddAContact) {
  struct Case {
    const char* text;
    bool contact;
  };
  // Outer spaces and lower case do not matter for a bare id, but its length does: six characters
  // pass and the seven of "AB12CDE" fail. An id-like value inside a web link does not count, nor
  // does a contact link with empty data.
  for (const Case& c : {Case{" ab12cd ", true}, Case{"tamrix://contact/AB12CD", true},
                        Case{"tamrix://contact?data=eyJzbG90X2lkIjoiQUIxMkNEIn0=", true},
                        Case{R"({"slot_id":"AB12CD","public_key":"k"})", true},
                        Case{"https://example.org/pay?invoice=ABC123", false}, Case{"WIFI:S:home;P:secret12;;", false},
                        Case{"AB12CDE", false}, Case{"tamrix://contact?data=", false}, Case{"", false}}) {
    EXPECT_EQ(ViewerQrRouting::mayAddContact(QString::fromUtf8(c.text)), c.contact) << c.text;
  }
}
