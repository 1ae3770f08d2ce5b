// Benchmarks run at several field counts report their time per field, and at exit the ratio of
// the largest count's time per field to the smallest's is printed for each group: work that
// grows linearly with the fields keeps it near 1, anything worse shows at once.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kuvbench {

// The field counts every such group runs at.
inline const std::vector<int64_t> kFieldCounts = {1000, 10000, 100000, 800000};
// The ratio the project commits to.
constexpr double kPerFieldBound = 2.0;

class PerFieldReport {
public:
    static PerFieldReport& Get() {
        static PerFieldReport report;
        return report;
    }
    // One run of a benchmark at fields: units (fields or calls, over all its iterations) took
    // seconds in all.
    void Record(const std::string& group, int64_t fields, int64_t units, double seconds) {
        std::lock_guard<std::mutex> guard(fLock);
        fRuns[group][fields].push_back({units, seconds / double(units)});
    }
    ~PerFieldReport() {
        for (const auto& [group, sizes] : fRuns) {
            if (sizes.size() < 2) continue;
            double small = median(sizes.begin()->second), large = median(sizes.rbegin()->second);
            double ratio = large / small;
            printf("%s per field: %.1f ns at %lld fields, %.1f ns at %lld: ratio %.2f (bound %.0f: "
                   "%s)\n",
                   group.c_str(), small * 1e9, static_cast<long long>(sizes.begin()->first),
                   large * 1e9, static_cast<long long>(sizes.rbegin()->first), ratio,
                   kPerFieldBound, ratio < kPerFieldBound ? "met" : "MISSED");
        }
        fflush(stdout);
    }

private:
    struct Run {
        int64_t units;
        double perField;
    };
    // The median over the runs that measured (the longest ones; shorter runs only estimate the
    // iteration count).
    static double median(std::vector<Run> runs) {
        int64_t most = 0;
        for (const Run& r : runs) most = std::max(most, r.units);
        std::vector<double> times;
        for (const Run& r : runs)
            if (r.units * 2 > most) times.push_back(r.perField);
        std::sort(times.begin(), times.end());
        return times[times.size() / 2];
    }
    std::mutex fLock;
    std::map<std::string, std::map<int64_t, std::vector<Run>>> fRuns;
};

// Runs setup (untimed) and body (timed) once per iteration with state.range(0) fields, for a
// benchmark registered with UseManualTime(). A peer's figures (group null) go into no ratio.
// The time is per field, or per call when the body makes a set number of calls.
template <typename Setup, typename Body>
void TimePerField(benchmark::State& state, const char* group, Setup setup, Body body,
                  int64_t calls = 0) {
    int64_t fields = state.range(0), units = calls != 0 ? calls : fields;
    double total = 0;
    for (auto _ : state) {
        setup();
        auto start = std::chrono::steady_clock::now();
        body();
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        total += seconds;
    }
    if (state.iterations() == 0) return;
    if (group != nullptr)
        PerFieldReport::Get().Record(group, fields, int64_t(state.iterations()) * units, total);
    state.counters[calls != 0 ? "ns_per_call" : "ns_per_field"] =
        total * 1e9 / double(int64_t(state.iterations()) * units);
}

// Four characters per name, so that 800000 one-byte fields stay under the message size limit.
inline std::string FieldName(int64_t i) {
    static const char kDigits[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string name(4, 'a');
    for (int k = 0; k < 4; k++, i /= 62) name[size_t(k)] = kDigits[i % 62];
    return name;
}

inline void FieldCounts(benchmark::internal::Benchmark* b) {
    for (int64_t n : kFieldCounts) b->Arg(n);
    b->UseManualTime()->Unit(benchmark::kMillisecond);
}

} // namespace kuvbench
