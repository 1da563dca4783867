// The files of the page, built into the program from serve/page/ and from the charting
// library's installed files (tools/dmmprn/CMakeLists.txt), so that nothing is read at run
// time and no request can name a file.
#pragma once

#include <optional>
#include <string_view>

namespace dmm::prn {

struct PageAsset {
    std::string_view path;  // the route: "/", "/page.js", ...
    std::string_view bytes;
};

// The asset served at `path`, when there is one.
std::optional<PageAsset> pageAsset(std::string_view path);

}  // namespace dmm::prn
