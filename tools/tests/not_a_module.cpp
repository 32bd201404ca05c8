// A loadable library that is no vessel module: it lacks the host's exports.
extern "C" __attribute__((visibility("default"))) int NotAVesselModule() {
    return 0;
}
