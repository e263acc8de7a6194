#pragma once
// Records the account endpoints share among themselves.
#include <boost/describe/class.hpp>
#include <string>

#include "store/model/records.hpp"
#include "store/vo/records.hpp"
#include "utils/copy.hpp"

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
  vo::User view;
  CopyObject(row, view);
  view.Salt.clear();
  view.Id = row.Id;
  view.CreatedAt = model::UnixSeconds(row.CreatedAt);
  view.UpdatedAt = model::UnixSeconds(row.UpdatedAt);
  return view;
}

}  // namespace handler::user
