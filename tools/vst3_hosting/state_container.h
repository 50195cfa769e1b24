// The host's own file for a plug-in's saved state: the component's state and
// the controller's state, as the plug-in wrote them.
//
// Layout (all integers little-endian):
//   bytes 0..3   "TVST"
//   bytes 4..7   uint32 format version, 1
//   uint32 n     length of the component state, then n bytes
//   uint32 m     length of the controller state, then m bytes
// and nothing after. A reader refuses any other length, version or magic.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tevlo::hosting
{

struct SavedState
{
    std::vector<std::uint8_t> component;
    std::vector<std::uint8_t> controller;

    bool operator== (const SavedState&) const = default;
};

inline constexpr std::uint32_t kStateFormatVersion = 1;
// Files beyond this are refused before they are read.
inline constexpr std::uint64_t kMaxStateFileBytes = std::uint64_t{256} << 20;

std::vector<std::uint8_t> encodeState (const SavedState& state);
bool decodeState (std::span<const std::uint8_t> bytes, SavedState& state, std::string& error);

bool writeStateFile (const std::string& path, const SavedState& state, std::string& error);
bool readStateFile (const std::string& path, SavedState& state, std::string& error);

} // namespace tevlo::hosting
