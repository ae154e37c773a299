#pragma once

#include <string_view>
#include <vector>

#include "kestro_core/toolkit/input.hpp"

namespace kestro_core::toolkit {

// The files a "text/uri-list" names, in order: one per URI line (lines end in CR LF or LF;
// blank lines and "#" comments are skipped). A "file:" URI of this machine (no host, or
// "localhost") gives its percent-decoded path and the path's last part as the name; any other
// URI, or one whose path does not decode to a usable path, gives a file without a path.
std::vector<DroppedFile> files_of_uri_list(std::string_view text);

} // namespace kestro_core::toolkit
