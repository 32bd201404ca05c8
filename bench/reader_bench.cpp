// The memory the scenario reader takes at its bounds, whatever the shape of
// the scenario: each shape is written to a file that reaches the bound on
// parts or on size, and read (LoadScenario) in a child process of its own,
// whose peak resident size is the figure. A shape the reader refuses after
// parsing it (an unknown key) costs its parse all the same.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "error.h"
#include "scenario.h"

namespace {

namespace fs = std::filesystem;

const vtool::ScenarioBounds kBounds;

// Lines made by `line(i)` for i = 0, 1, ... while the text stays within the
// bound on parts and 64 MiB.
std::string Fill(const std::function<std::string(long)>& line) {
    std::string text;
    std::size_t parts = 1;  // the root
    for (long i = 0;; ++i) {
        const std::string next = line(i);
        const std::size_t more = vtool::MeasureScenario(next).parts - 1;
        if (text.size() + next.size() > (64u << 20) || parts + more > kBounds.parts) break;
        text += next;
        parts += more;
    }
    return text;
}

std::string Repeat(const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

// A line of `prefix`, `middle` `n` times and `suffix`, built by appending (GCC
// 12 warns falsely of "text" + string).
std::string Line(const std::string& prefix, const std::string& middle, std::size_t n,
                 const std::string& suffix) {
    std::string out = prefix;
    out += Repeat(middle, n);
    out += suffix;
    out += '\n';
    return out;
}

// A long array, `n` elements, written over lines of about 60,000 characters.
std::string LongArray(const std::string& element, std::size_t n) {
    std::string text = "x = [\n";
    const std::size_t perLine = 60000 / (element.size() + 1);
    for (std::size_t done = 0; done < n; done += perLine) {
        text += Line("", element + ",", std::min(perLine, n - done), "");
    }
    text += "]\n";
    return text;
}

// A word and a number, as one name.
std::string Name(const char* word, long i) {
    std::string name = word;
    name += std::to_string(i);
    return name;
}

struct Shape {
    const char* name;
    std::function<std::string()> text;
};

const Shape kShapes[] = {
    {"dotted_keys",
     [] { return Fill([](long i) { return Line(Name("a", i), ".b", 199, " = 1"); }); }},
    {"dotted_keys_of_long_parts",
     [] {
         return Fill([](long i) { return Line(Name("a", i), ".bbbbbbbbbbbbbbbb", 199, " = 1"); });
     }},
    {"keys", [] { return Fill([](long i) { return Line(Name("k", i), "", 0, " = 1"); }); }},
    {"long_array", [] { return LongArray("1", kBounds.parts - 3); }},
    {"array_of_strings", [] { return LongArray("\"\"", kBounds.parts - 3); }},
    {"array_of_tables", [] { return LongArray("{}", kBounds.parts - 3); }},
    {"nested_arrays",
     [] {
         return Fill([](long i) {
             return Line(Name("x", i) + " = " + Repeat("[", kBounds.depth - 1), "]",
                         kBounds.depth - 1, "");
         });
     }},
    {"nested_tables",
     [] {
         return Fill([](long i) {
             return Line(Name("x", i) + " = " + Repeat("{a = ", 127) + "1", "}", 127, "");
         });
     }},
    {"vessels",
     [] {
         return Fill([](long i) {
             return Line(Name("[[vessel]]\nname = \"v", i), "", 0, "\"\nclass = \"c\"");
         });
     }},
    {"vessels_of_long_names",
     [] {
         return Fill([](long i) {
             return Line(Name("[[vessel]]\nname = \"vessel_number_", i), "", 0,
                         "\"\nclass = \"class_of_the_vessel\"");
         });
     }},
    {"long_strings",
     [] { return Fill([](long i) { return Line(Name("s", i) + " = \"", "x", 65000, "\""); }); }},
};

// Reads the file in a child; its peak resident size in bytes, or -1.
double PeakOfRead(const fs::path& file) {
    const pid_t pid = fork();
    if (pid == 0) {
        try {
            vtool::LoadScenario(file.string());
        } catch (const vtool::InputError&) {
        }
        _exit(0);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1;
    }
    return static_cast<double>(usage.ru_maxrss) * 1024;  // kilobytes on Linux
}

void BM_ReaderPeak(benchmark::State& state) {
    const Shape& shape = kShapes[state.range(0)];
    state.SetLabel(shape.name);
    std::string pattern = (fs::temp_directory_path() / "reader_bench_XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        state.SkipWithError("cannot make a temporary folder");
        return;
    }
    const fs::path dir = pattern, file = dir / "shape.toml";
    const std::string text = shape.text();
    const vtool::ScenarioShape measured = vtool::MeasureScenario(text);
    std::ofstream(file, std::ios::binary) << text;
    double peak = 0;
    for (auto _ : state) {
        peak = PeakOfRead(file);
        if (peak < 0) {
            state.SkipWithError("the child failed");
            break;
        }
    }
    state.counters["peak_MB"] = peak / (1 << 20);
    state.counters["text_MB"] = static_cast<double>(text.size()) / (1 << 20);
    state.counters["parts"] = static_cast<double>(measured.parts);
    state.counters["depth"] = static_cast<double>(measured.depth);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace

BENCHMARK(BM_ReaderPeak)
    ->DenseRange(0, std::size(kShapes) - 1)
    ->ArgName("shape")
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

BENCHMARK_MAIN();
