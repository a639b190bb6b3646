#pragma once
// How this build names its platform to the service ("os" and "arch" query
// values of the update check, the route probe and the download address).
namespace vm::service {

inline constexpr const char* kPlatformOs = "linux";
inline constexpr const char* kPlatformArch = "x64";

}  // namespace vm::service
