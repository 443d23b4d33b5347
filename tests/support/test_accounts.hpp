#pragma once
// The phone numbers of the accounts that the tests' stand-in worlds sign in with.

#include <string>

namespace qm::test {

inline const std::string kAlice = "+905550000001";
inline const std::string kBob = "+905550000002";

}  // namespace qm::test
