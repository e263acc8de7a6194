/*
 * Checks that a page of results gets the right page count and the exact JSON that clients read.
 */
#include "store/vo/page.hpp"

#include <gtest/gtest.h>

TEST(NewPage, CountsPagesAndWritesTheItems) {
  struct Case {
    int64_t total, page_size, pages;
  };
  // The count rounds up: 41 items by 20 make 3 pages, 40 make 2, none make 0. With a size of
  // INT64_MAX, rounding by adding size - 1 to the total would overflow.
  for (auto c : {Case{0, 20, 0}, Case{25, 20, 2}, Case{40, 20, 2}, Case{41, 20, 3}, Case{1, 1, 1},
                 Case{5, INT64_MAX, 1}}) {
    auto p = vo::NewPage(c.total, 1, c.page_size, std::vector<vo::ApiKey>{});
    EXPECT_EQ(p.TotalPage, c.pages) << c.total << "/" << c.page_size;
    EXPECT_EQ(p.Total, c.total);
    EXPECT_EQ(p.PageSize, c.page_size);
  }

  vo::ApiKey k;
  k.Id = 3;
  k.Value = "...x";
  // Compares the whole text, so the names and the order of the fields are fixed as well.
  EXPECT_EQ(wire::Encode(vo::NewPage(41, 3, 20, std::vector<vo::ApiKey>{k})),
            R"({"items":[{"id":3,"created_at":0,"updated_at":0,"user_id":0,"value":"...x",)"
            R"("last_used_at":0}],"page":3,"page_size":20,"total":41,"total_page":3})");
  EXPECT_EQ(wire::Encode(vo::NewPage(0, 1, 20, std::vector<vo::ApiKey>{})),
            R"({"items":[],"page":1,"page_size":20,"total":0,"total_page":0})");
}
