// Byte offsets in a raw field description of the host's class descriptor,
// which the driver core reads when it builds a field table.
#pragma once

#include <cstddef>

// Raw field description as class_descriptor::FieldDesc hands it out.
namespace fd {
inline constexpr std::size_t kSize = 412;
inline constexpr std::size_t kText100 = 100;
inline constexpr std::size_t kDimensionCount = 200;
inline constexpr std::size_t kDimensions = 201;
inline constexpr std::size_t kMaxDimensions = 21;
inline constexpr std::size_t kType = 285;
inline constexpr std::size_t kOffset = 286;
inline constexpr std::size_t kElementSize = 290;
inline constexpr std::size_t kPlaces = 294;
inline constexpr std::size_t kText298 = 298;
inline constexpr std::size_t kGroups = 398;
inline constexpr std::size_t kLevel = 410;
inline constexpr std::size_t kTextSize = 100;
}  // namespace fd
