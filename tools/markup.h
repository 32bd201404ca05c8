// Text for SVG, HTML and the terminal: whatever bytes a name holds, the
// document stays well-formed and the terminal does only what the program
// means, and both show the bytes.
#pragma once

#include <string>
#include <string_view>

namespace vtool {

// Escapes & < > " and ' as entities, so that the result may stand in text
// and in attribute values alike. Valid UTF-8 passes unchanged; a byte that is
// not part of valid UTF-8, and a control character that XML does not allow,
// is written as the text \xHH.
std::string MarkupText(std::string_view text);

// A text for the terminal (and the data of a page), escaped as the journal
// escapes it: valid UTF-8 passes unchanged, a backslash is doubled, and each
// byte of a control character (C0, DEL and C1) or of anything that is not
// valid UTF-8 is written as the text \xHH. A name can then neither move the
// cursor nor fake a line of output, and the text reads back unambiguously.
std::string DisplayText(std::string_view text);

}  // namespace vtool
