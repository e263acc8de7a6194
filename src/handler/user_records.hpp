#pragma once
// Records the account endpoints share among themselves.
#include <boost/describe/class.hpp>
#include <string>

#include "store/model/records.hpp"
#include "store/vo/records.hpp"
#include "store/vo/view_of.hpp"

namespace handler::user {

// Body of the register and login requests.
struct Credentials {
  std::string Username;
  std::string Password;
};
BOOST_DESCRIBE_STRUCT(Credentials, (), (Username, Password))

// An account as clients see it: decoded settings and roles, times in Unix seconds,
// no password digest and an empty salt.
inline vo::User View(const model::User& row) {
  auto view = vo::ViewOf<vo::User>(row, vo::BaseMembers::IdAndTimes);
  view.Salt.clear();
  return view;
}

}  // namespace handler::user
