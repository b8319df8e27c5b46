#pragma once
// The registry, file version resources, the power request and the
// master volume.
#include <windows.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace loomwright::platform::win32 {

// A REG_SZ / REG_EXPAND_SZ value as stored (not expanded); nullopt when the key or the value does not exist.
// Throws Failure on any other error.
std::optional<std::string> registry_string(HKEY root, const std::string& subkey, const std::string& value);

// The fixed file version (major, minor, build, revision) of an executable; nullopt when it has no
// version resource. Throws Failure when the file cannot be read.
std::optional<std::array<std::uint16_t, 4>> file_version(const std::string& path);

// SetThreadExecutionState; returns the previous state, throws Failure when refused.
std::uint32_t set_execution_state(std::uint32_t flags);

// The default render endpoint's master volume as 0..1 (Core Audio). Throws Failure without a device.
float master_volume();
void set_master_volume(float level, bool unmute);

}  // namespace loomwright::platform::win32
