#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace testsupport {

// The ordinary user that tests become where root would ignore a refusal.
constexpr uid_t kNobody = 65534;

// Runs `body` in a forked child, as `uid` (with no supplementary groups)
// unless it is 0, and hands back the text it returns.
std::string InChild(uid_t uid, const std::function<std::string()> &body);

} // namespace testsupport
