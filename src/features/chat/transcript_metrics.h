#pragma once

namespace ovrel::transcript_metrics {

// Measures the row views are built with, which the transcript's height estimates use too: the two
// must agree, or the rows jump when they are first measured.
inline constexpr int sidePadding = 16;    // a row's margin left and right
inline constexpr int bubblePaddingX = 14; // a bubble's inner margin left and right

} // namespace ovrel::transcript_metrics
