// The text of the progress line: files and bytes done and the rate, with
// the number of files and the time left when the total is known.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "veltamore/jobs.hpp"

namespace veltamore {

// "veltamore: 1,234/5,000 files, 1.2 MiB, 3.4 MiB/s, ETA 0:07".
[[nodiscard]] std::string progress_text(Progress const& progress, double elapsed_seconds);

// The text cut to fewer than `columns` characters, so that the cursor never
// reaches the last column and the line cannot wrap: whole fields (", "
// apart) are dropped from the end, and a first field still too long is
// cut. A width of 0 is not known: 80 columns are assumed.
[[nodiscard]] std::string fitted(std::string_view text, std::size_t columns);

// 1023 B, 1.0 KiB, ... 1.0 TiB and more.
[[nodiscard]] std::string size_text(double bytes);

// 0:07, 12:34, 1:02:03.
[[nodiscard]] std::string duration_text(double seconds);

}  // namespace veltamore
