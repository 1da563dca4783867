// The size and the style of a chart drawn in text: how many columns and rows it takes, and
// which characters and colours it may use.
#pragma once

namespace dmm::prn {

struct ChartSize {
    int columns = 0;
    int rows = 0;
};

struct ChartStyle {
    int columns = 80;
    int rows = 24;
    bool unicode = true;  // braille and box drawing characters; otherwise ASCII only
    bool colour = false;  // ANSI colours for the dots
};

// The smallest chart that can be drawn; a smaller size is taken as this.
inline constexpr int smallestChartColumns = 30;
inline constexpr int smallestChartRows = 8;

}  // namespace dmm::prn
