#pragma once
// What the executable says it is.

namespace wombi {

inline constexpr const char* kProductName = "wombi";
inline constexpr const char* kAppVersion = "1.4.1";

}  // namespace wombi
