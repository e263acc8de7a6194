/*
 * Exercises a store with room for two contexts: entries are kept apart by user and chat id, a
 * lookup renews an entry, and contexts pushed out by Put or Erase are handed back to the caller.
 */
#include "shared_state/context_store.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace {

using shared_state::ContextStore;

ContextStore::Shared Context(const char* content) {
  return std::make_shared<const ContextStore::Context>(
      ContextStore::Context{types::Message{"user", content}});
}

std::string Content(const ContextStore::Shared& context) {
  return context ? context->front().Content : "(none)";
}

TEST(ContextStore, ContextsBelongToTheirUserAndTheLeastRecentlyUsedGoesFirst) {
  ContextStore store(2);
  store.Put({1, "c"}, Context("one's"));
  store.Put({2, "c"}, Context("two's"));
  EXPECT_EQ(Content(store.Find({1, "c"})), "one's");
  EXPECT_EQ(Content(store.Find({2, "c"})), "two's");
  EXPECT_FALSE(store.Find({3, "c"}));

  store.Find({1, "c"});                                                // now the most recently used
  EXPECT_EQ(store.Put({1, "c"}, Context("one's, again")).size(), 1u);  // the old one only
  EXPECT_TRUE(store.Find({2, "c"}));
  // The lookup just above made user 2's entry the newest, so this one puts user 1 ahead again. The
  // third key then exceeds the capacity of 2 and "two's" is released.
  store.Find({1, "c"});
  auto released = store.Put({1, "d"}, Context("new"));
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(Content(released[0]), "two's");
  EXPECT_FALSE(store.Find({2, "c"}));
  EXPECT_EQ(Content(store.Find({1, "c"})), "one's, again");

  EXPECT_EQ(Content(store.Erase({1, "d"})), "new");
  EXPECT_FALSE(store.Find({1, "d"}));
  EXPECT_EQ(store.size(), 1u);
}

}  // namespace
