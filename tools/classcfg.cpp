/*
 * Turns a folder of .cfg files into checked ClassConfig values, or throws InputError at the first
 * fault. LoadClassConfigs takes the sorted file list and parses the files one by one. For each
 * file the INI parser pulls lines through ReadLine and passes key and value to OnKey, which hands
 * them to Apply to check and store. The three share one ParseState, whose line counter and first
 * error give messages their place. Checks on the file as a whole, such as a missing ClassName,
 * come after parsing.
 */
#include "classcfg.h"

#include <ini.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <sstream>

#include "error.h"
#include "numeric.h"
#include "textfile.h"

namespace vtool {

namespace {

// A class configuration is a few dozen short lines.
constexpr TextLimits kClassConfigLimits{1 << 20, 4096};

// What the line reader and the key handler share while one file is parsed.
struct ParseState {
    std::istringstream in;
    std::string file;
    // Counts from 1 once ReadLine has delivered a line; the handler runs before the next read, so
    // this is the line its key stands on.
    long line = 0;
    std::string error;  // the first fault found by the handler or the reader
    ClassConfig cfg;
    std::map<std::string, long> seen;  // single-valued keys: line of first use
};

std::string Lower(std::string s) {
    // tolower is undefined for negative values, which a plain char above 127 may be, hence the
    // unsigned char parameter.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Splits at runs of whitespace, so aligned columns are fine; blank text gives no words and fails
// the callers' counts.
std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// A finite number, the whole text of it.
bool ToDouble(const std::string& text, double& out) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out);
    // from_chars stops at the first character it cannot use, so "5m" parses as 5 but leaves ptr
    // short of end and is refused. It also takes "inf" and "nan", which the last test refuses. A
    // leading plus sign or blank fails too. On false, out may already have been changed.
    return ec == std::errc() && ptr == end && vhost::Finite(out);
}

// Hands the parser one line at a time, so that the handler knows which line
// it is looking at. Leading blanks are dropped: an indented line is an
// ordinary line here, never the continuation of the previous value.
char* ReadLine(char* buffer, int size, void* stream) {
    auto& s = *static_cast<ParseState*>(stream);
    std::string text;
    // A null return looks like the end of input to the parser, so a recorded fault stops the
    // reading here; ParseClassConfig tells the two apart by s.error.
    if (!s.error.empty() || !std::getline(s.in, text)) return nullptr;
    ++s.line;
    const auto start = text.find_first_not_of(" \t");
    text = start == std::string::npos ? std::string() : text.substr(start);
    // With a size of 200, 198 characters pass and 199 fail, counted after the leading blanks are
    // dropped. The copy below, with its terminating null, therefore always fits.
    if (static_cast<int>(text.size()) + 2 > size) {
        s.error =
            At(s.file, s.line, "line longer than " + std::to_string(size - 2) + " characters");
        return nullptr;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return buffer;
}

// Checks one key and stores its value in s.cfg. Returns the fault without file and line, which
// OnKey adds, or an empty string when the key was accepted.
std::string Apply(ParseState& s, const std::string& key, const std::string& value) {
    const std::string k = Lower(key);
    const bool single = k == "classname" || k == "module" || k == "size" || k == "emptymass" ||
                        k == "cw" || k == "crosssections" || k == "wingaspect" ||
                        k == "wingeffectiveness" || k == "rotdrag";
    if (single) {
        // emplace leaves an existing entry alone, so a repeat finds the line of the first use. The
        // lowercased key makes "Size" and "SIZE" the same key.
        auto [it, fresh] = s.seen.emplace(k, s.line);
        if (!fresh) return key + " given twice (first on line " + std::to_string(it->second) + ")";
    }
    ClassConfig& c = s.cfg;
    if (k == "classname") {
        if (value.empty()) return "ClassName is empty";
        c.className = value;
    } else if (k == "module") {
        // A configuration written for Windows names the DLL; here it names
        // the platform's library of that name.
        std::string name = value;
        for (const std::string suffix : {".dll", VTOOL_MODULE_SUFFIX}) {
            // One suffix at most is removed, in any case: "Tavrin_tmp.DLL" becomes "Tavrin_tmp".
            if (name.size() > suffix.size() &&
                SameName(name.substr(name.size() - suffix.size()), suffix)) {
                name.resize(name.size() - suffix.size());
                break;
            }
        }
        // Refusing an empty name keeps an empty ClassConfig::module meaning that the key was
        // absent, which marks a plain vessel.
        if (name.empty() || name.find_first_of(" \t/\\") != std::string::npos) {
            return "Module must be a module name without folder, such as tavrin_tmp";
        }
        c.module = name;
        c.moduleLine = s.line;
    } else if (k == "size" || k == "emptymass") {
        double x;
        if (!ToDouble(value, x) || !(x > 0)) return key + " must be a positive number";
        (k == "size" ? c.size : c.emptyMass) = x;
    } else if (k == "wingaspect" || k == "wingeffectiveness") {
        double x;
        if (!ToDouble(value, x) || x < 0) return key + " must be a number, 0 or more";
        (k == "wingaspect" ? c.wingAspect : c.wingEffectiveness) = x;
    } else if (k == "cw" || k == "crosssections" || k == "rotdrag") {
        const auto w = Words(value);
        const std::size_t n = k == "cw" ? 4 : 3;
        double x[4] = {};
        // The count is checked before the loop, which indexes both w and the four places of x by
        // n.
        if (w.size() != n) {
            return key + " must be " + std::to_string(n) + " numbers separated by spaces";
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (!ToDouble(w[i], x[i]) || x[i] < 0) {
                return key + ": \"" + w[i] + "\" is no number of 0 or more";
            }
        }
        if (k == "cw") {
            c.cw = {{x[0], x[1], x[2], x[3]}};
        } else {
            (k == "crosssections" ? c.crossSections : c.rotDrag) = VECTOR3{x[0], x[1], x[2]};
        }
    } else if (k == "meshname") {
        if (value.empty()) return "MeshName is empty";
        c.meshes.push_back(value);
    } else if (k == "attachment") {
        const auto w = Words(value);
        const char* usage =
            "Attachment must be: parent|child  x y z  dx dy dz  rx ry rz  IDENT [loose]";
        // Side, nine numbers and identifier make 11 words, at w[0], w[1] to w[9] and w[10];
        // "loose" is the twelfth. The keywords must be lower case, unlike the keys.
        if (w.size() != 11 && w.size() != 12) return usage;
        AttachmentPoint a;
        if (w[0] != "parent" && w[0] != "child") return usage;
        a.toParent = w[0] == "child";  // the child end of an attachment points to its parent
        double n[9];
        for (int i = 0; i < 9; ++i) {
            if (!ToDouble(w[1 + i], n[i])) return "Attachment: \"" + w[1 + i] + "\" is no number";
        }
        a.pos = {n[0], n[1], n[2]};
        a.dir = {n[3], n[4], n[5]};
        a.rot = {n[6], n[7], n[8]};
        a.ident = w[10];
        if (w.size() == 12) {
            if (w[11] != "loose") return usage;
            a.loose = true;
        }
        c.attachments.push_back(std::move(a));
    } else {
        return "unknown key \"" + key +
               "\" (known: ClassName, Module, Size, EmptyMass, CW, CrossSections, WingAspect, "
               "WingEffectiveness, RotDrag, MeshName, Attachment)";
    }
    return {};
}

int OnKey(void* user, const char* section, const char* name, const char* value) {
    auto& s = *static_cast<ParseState*>(user);
    if (!s.error.empty()) return 1;
    std::string why;
    if (section && *section) {
        why = "sections are not used in a class configuration";
    } else {
        why = Apply(s, name, value ? value : "");
    }
    if (!why.empty()) s.error = At(s.file, s.line, why);
    // Nonzero means success to the parser, even after a fault: the message travels in s.error, not
    // as a parser error.
    return 1;
}

}  // namespace

bool SameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && Lower(a) == Lower(b);
}

ClassConfig ParseClassConfig(const std::filesystem::path& file) {
    ParseState s;
    s.file = file.string();
    s.in.str(ReadText(file, "class configuration", kClassConfigLimits));
    s.cfg.file = s.file;
    const int bad = ini_parse_stream(ReadLine, &s, OnKey, &s);
    // The handler's and reader's own message goes first, as it says more than the parser's bare
    // line number in a positive result.
    if (!s.error.empty()) throw InputError(s.error);
    if (bad > 0) throw InputError(At(s.file, bad, "expected \"key = value\""));
    if (bad < 0) throw InputError(s.file + ": cannot read the class configuration");
    if (s.cfg.className.empty()) throw InputError(s.file + ": no ClassName");
    if (!SameName(s.cfg.className, file.stem().string())) {
        // The entry exists: a class name is stored only after Apply has noted its key in seen.
        throw InputError(At(s.file, s.seen["classname"],
                            "ClassName \"" + s.cfg.className + "\" does not match the file name"));
    }
    // cfg is a member of a local, not a local itself, so without std::move it would be copied.
    return std::move(s.cfg);
}

std::vector<std::filesystem::path> ClassConfigFiles(const std::filesystem::path& dir) {
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) {
        throw InputError("--config " + dir.string() +
                         (std::filesystem::exists(dir, ec)
                              ? ": not a folder (class configurations lie in one)"
                              : ": no such class configuration folder"));
    }
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        // The extension is compared exactly, so "X.CFG" is passed over.
        if (entry.path().extension() == ".cfg") files.push_back(entry.path());
    }
    // Set when the folder could not be opened; the loop above then ran over nothing.
    if (ec) throw InputError(dir.string() + ": " + ec.message());
    // Directory order is unspecified; sorting makes the order of classes, and which duplicate gets
    // reported, repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<ClassConfig> LoadClassConfigs(const std::filesystem::path& dir) {
    std::vector<ClassConfig> configs;
    std::map<std::string, std::string> fileOf;  // class name -> its file
    for (const auto& f : ClassConfigFiles(dir)) {
        ClassConfig c = ParseClassConfig(f);
        // Tavrin.cfg and tavrin.cfg may lie side by side here, not on Windows.
        const auto [it, fresh] = fileOf.emplace(c.className, c.file);
        // The map still holds the earlier file, so the message can name both.
        if (!fresh) {
            throw InputError(c.file + ": class \"" + c.className + "\" is configured in " +
                             it->second + " already");
        }
        configs.push_back(std::move(c));
    }
    return configs;
}

}  // namespace vtool
