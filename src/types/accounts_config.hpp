#pragma once
#include <boost/describe/class.hpp>
#include <cstdint>

namespace types {

// The optional [Accounts] table of the configuration file; a new file does not carry it.
struct AccountsConfig {
  // New accounts one client address (an IPv6 /64) may create per hour; 0: no limit.
  int64_t RegistrationsPerHour = 20;
  bool operator==(const AccountsConfig&) const = default;
};
BOOST_DESCRIBE_STRUCT(AccountsConfig, (), (RegistrationsPerHour))

}  // namespace types
