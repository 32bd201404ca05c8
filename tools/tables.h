// What a person reads after a run: tables that fit an 80-column terminal.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "host.h"

namespace vtool {

using Row = std::vector<std::string>;

// Left-aligned columns, two spaces apart, each at most as wide as its
// widest cell; when the table would pass `width`, the widest columns are
// narrowed and their long cells cut with "~", never within a character.
// Every cell is shown as DisplayText escapes it.
std::string FormatTable(const Row& header, const std::vector<Row>& rows, std::size_t width = 80);

// A number for a person: at most 10 significant digits, rounded to a
// micrometre-sized step, "-0" written as "0".
std::string Human(double value);

// The vessels of the host, in creation order: three tables, the first with
// name, class, module and state (flight or landed), the second with the
// position in the reference frame, the altitude and the speed relative to
// the air (the surface), the third with size, empty mass, attachment points,
// children and meshes. Past `maxRows` vessels the rest are counted, not
// listed.
std::string VesselTables(const vhost::Host& host, std::size_t maxRows = 60);

}  // namespace vtool
