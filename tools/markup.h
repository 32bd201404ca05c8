// Text for SVG and HTML: whatever bytes a name holds, the document stays
// well-formed and shows them.
#pragma once

#include <string>
#include <string_view>

namespace vtool {

// Escapes & < > " and ' as entities, so that the result may stand in text
// and in attribute values alike. Valid UTF-8 passes unchanged; a byte that is
// not part of valid UTF-8, and a control character that XML does not allow,
// is written as the text \xHH.
std::string MarkupText(std::string_view text);

}  // namespace vtool
