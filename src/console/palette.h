/*
 * Holds the colours, text heights and font face of the console as compile-time constants, with
 * helpers that take the three channels out of a colour.
 */
#pragma once

#include <cstdint>

namespace vantrel::console {

// Colours are 0x00BBGGRR values; heights are in twips (200 = 10 points).
using COLORREF = std::uint32_t;

inline constexpr COLORREF kBackground = 0x00000000;
inline constexpr COLORREF kGreen = 0x0000FF00;
inline constexpr COLORREF kYellow = 0x0000FFFF;
inline constexpr COLORREF kRed = 0x000000FF;
inline constexpr COLORREF kCyan = 0x00FFFF00;
inline constexpr COLORREF kLightCyan = 0x00FFFF80;
inline constexpr COLORREF kWhite = 0x00FFFFFF;
inline constexpr COLORREF kYellowGreen = 0x0014FFC8;

inline constexpr int kNormalHeight = 200;
inline constexpr int kLargeHeight = 300;
inline constexpr int kHugeHeight = 400;

inline constexpr char kFace[] = "Arial";

// Red is the lowest byte: kYellowGreen, 0x0014FFC8, gives red 0xC8 (200), green 0xFF (255) and
// blue 0x14 (20).
constexpr std::uint8_t RedOf(COLORREF c) { return c & 0xFF; }
constexpr std::uint8_t GreenOf(COLORREF c) { return (c >> 8) & 0xFF; }
constexpr std::uint8_t BlueOf(COLORREF c) { return (c >> 16) & 0xFF; }

}  // namespace vantrel::console
