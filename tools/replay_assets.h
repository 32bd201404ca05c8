// The files of the replay page, built into the program from tools/replay so
// that it writes the page wherever it runs.
#pragma once

#include <string_view>

namespace vtool::replay_assets {

extern const std::string_view kPage;   // the HTML around the parts below
extern const std::string_view kApp;    // the page's script
extern const std::string_view kThree;  // three.js, the parts the script uses

}  // namespace vtool::replay_assets
