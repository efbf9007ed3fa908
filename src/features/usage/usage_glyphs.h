#pragma once

// Code points of the icon font used by the usage screens (the pinned lucide-static package).
namespace ovrel::usage_glyph {
inline constexpr char32_t refresh = 0xE145;      // refresh-cw
inline constexpr char32_t close = 0xE1B2;        // x
inline constexpr char32_t chevronDown = 0xE06D;  // chevron-down
inline constexpr char32_t groups = 0xE408;       // list-tree
inline constexpr char32_t service = 0xE529;      // layers
inline constexpr char32_t model = 0xE0A9;        // cpu
inline constexpr char32_t conversation = 0xE40D; // messages-square
inline constexpr char32_t info = 0xE0F9;         // info
inline constexpr char32_t empty = 0xE0F7;        // inbox
inline constexpr char32_t noDetails = 0xE106;    // list
inline constexpr char32_t requests = 0xE038;     // activity
inline constexpr char32_t tokens = 0xE0EF;       // hash
inline constexpr char32_t operation = 0xE1BF;    // gauge
inline constexpr char32_t image = 0xE0F6;        // image
inline constexpr char32_t cache = 0xE0AD;        // database
inline constexpr char32_t execution = 0xE1E0;    // timer
inline constexpr char32_t cost = 0xE204;         // wallet
inline constexpr char32_t attempts = 0xE146;     // repeat
inline constexpr char32_t error = 0xE077;        // circle-alert
inline constexpr char32_t warning = 0xE193;      // triangle-alert
} // namespace ovrel::usage_glyph
