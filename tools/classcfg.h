// Class configuration files: one <class>.cfg per vessel class, with
// "key = value" lines, as the simulator keeps them.
//
//   ClassName  = tavrin            the class; must match the file name (in
//                                  any case: Tavrin.cfg serves it too)
//   Module     = tavrin_tmp        the module library that serves it, in any
//                                  case, with or without .dll (which names
//                                  the platform's library); none: a plain
//                                  vessel that the host serves alone
//   Size       = 5                 metres (plain vessels)
//   EmptyMass  = 12000             kilograms (plain vessels)
//   CW         = 0.3 0.3 0.6 0.9   drag coefficients: forward (+z), backward,
//                                  along x, along y (plain vessels)
//   CrossSections = 40 170 30      m^2, seen along x, y and z (plain vessels)
//   WingAspect = 0.7               wing aspect ratio (plain vessels)
//   WingEffectiveness = 2.5        wing effectiveness (plain vessels)
//   RotDrag    = 5 1.5 1.5         rotational drag about x, y, z (plain vessels)
//   MeshName   = tavrin            a mesh the vessel shows; may repeat
//   Attachment = parent  0 0 -8.99  0 0 -1  0 1 0  TAVATTCH [loose]
//                side, position, direction, rotation reference, identifier;
//                may repeat
//
// ';' and '#' start comments.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "oapi.h"

namespace vtool {

struct AttachmentPoint {
    bool toParent = false;
    VECTOR3 pos{}, dir{}, rot{};
    std::string ident;
    bool loose = false;
};

struct ClassConfig {
    std::string file;  // as given, for messages
    std::string className;
    std::string module;  // as written, less a trailing .dll; empty: a plain vessel
    long moduleLine = 0;
    std::optional<double> size, emptyMass, wingAspect, wingEffectiveness;
    std::optional<std::array<double, 4>> cw;
    std::optional<VECTOR3> crossSections, rotDrag;
    std::vector<std::string> meshes;
    std::vector<AttachmentPoint> attachments;
};

// Whether two names are the same without regard to case, as file names and
// module names are on Windows, where class configurations are written.
bool SameName(const std::string& a, const std::string& b);

// Parses one file; throws InputError naming the file and line.
ClassConfig ParseClassConfig(const std::filesystem::path& file);

// The *.cfg files of the folder that --config names, sorted by file name;
// throws InputError when it is no folder.
std::vector<std::filesystem::path> ClassConfigFiles(const std::filesystem::path& dir);

// Every *.cfg of the folder that --config names, sorted by file name; throws
// InputError, also for a class that two files configure.
std::vector<ClassConfig> LoadClassConfigs(const std::filesystem::path& dir);

}  // namespace vtool
