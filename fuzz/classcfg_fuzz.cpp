// The class configuration parser over any file: no crash; every rejection a
// clear error naming the file and line; every accepted configuration sound.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "classcfg.h"
#include "clear_error.h"
#include "error.h"
#include "numeric.h"

namespace {

// The file parsed, in a folder of this process's own.
const std::filesystem::path& File() {
    // The lambda runs once per process, so every input reuses one path and overwrites the last
    // one. The process id in the folder name keeps fuzzers running side by side from writing over
    // each other's file.
    static const std::filesystem::path file = [] {
        const auto dir =
            std::filesystem::temp_directory_path() / ("classcfg_fuzz." + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        return dir / "fuzzed.cfg";
    }();
    return file;
}

}  // namespace

using vhost::Finite;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    {
        // The inner block ends the stream's life, which flushes and closes the file before the
        // parser opens it. Binary mode keeps the bytes as given, so line numbers in errors match
        // the text.
        std::ofstream out(File(), std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    vtool::ClassConfig cfg;
    try {
        cfg = vtool::ParseClassConfig(File());
    } catch (const vtool::InputError& e) {
        if (!IsClearError(e.what(), File().string(), text)) Reject("unclear error", e.what());
        return 0;
    }
    if (!vtool::SameName(cfg.className, "fuzzed")) Reject("accepted", "the class " + cfg.className);
    // An absent value passes; a present one must be above zero, so 0 fails here.
    if ((cfg.size && !(Finite(*cfg.size) && *cfg.size > 0)) ||
        (cfg.emptyMass && !(Finite(*cfg.emptyMass) && *cfg.emptyMass > 0))) {
        Reject("accepted", "a size or mass that is not a positive finite number");
    }
    // Zero passes here, unlike for size and mass; NaN and infinities fail.
    auto sound = [](double x) { return std::isfinite(x) && x >= 0; };
    if ((cfg.wingAspect && !sound(*cfg.wingAspect)) ||
        (cfg.wingEffectiveness && !sound(*cfg.wingEffectiveness)) ||
        (cfg.cw && !(sound((*cfg.cw)[0]) && sound((*cfg.cw)[1]) && sound((*cfg.cw)[2]) &&
                     sound((*cfg.cw)[3]))) ||
        (cfg.crossSections && !(sound(cfg.crossSections->x) && sound(cfg.crossSections->y) &&
                                sound(cfg.crossSections->z))) ||
        (cfg.rotDrag &&
         !(sound(cfg.rotDrag->x) && sound(cfg.rotDrag->y) && sound(cfg.rotDrag->z)))) {
        Reject("accepted", "an airframe number that is negative or not finite");
    }
    for (const vtool::AttachmentPoint& a : cfg.attachments) {
        if (!Finite(a.pos) || !Finite(a.dir) || !Finite(a.rot) || a.ident.empty()) {
            Reject("accepted", "an attachment with a number that is not finite");
        }
    }
    return 0;
}
