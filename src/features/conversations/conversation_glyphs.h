#pragma once

// Code points of the icon font used by the conversation list (the pinned lucide-static package).
namespace ovrel::conversation_glyph {
inline constexpr char32_t newChat = 0xE40C;      // message-square-plus
inline constexpr char32_t search = 0xE151;       // search
inline constexpr char32_t clear = 0xE1B2;        // x
inline constexpr char32_t active = 0xE116;       // message-circle
inline constexpr char32_t archived = 0xE041;     // archive
inline constexpr char32_t avatar = 0xE40D;       // messages-square
inline constexpr char32_t pin = 0xE259;          // pin
inline constexpr char32_t unpin = 0xE2B6;        // pin-off
inline constexpr char32_t restore = 0xE2CD;      // archive-restore
inline constexpr char32_t menu = 0xE0B7;         // ellipsis-vertical
inline constexpr char32_t loadFailed = 0xE08D;   // cloud-off
inline constexpr char32_t noMatch = 0xE4AD;      // search-x
inline constexpr char32_t emptyList = 0xE40B;    // message-square-dashed
inline constexpr char32_t emptyArchive = 0xE0F7; // inbox
} // namespace ovrel::conversation_glyph
