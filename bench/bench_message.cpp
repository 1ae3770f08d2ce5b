// BMessage at 1k to 800k fields: reading and writing the flattened form, adding and finding
// strings by name. Beside each, what the same work costs with the standard library's own
// containers (a copy of the bytes; a hash map of strings), and at exit the time per field of the
// largest message over the smallest's (PerField.h).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "PerField.h"
#include "platform/app/Message.h"

namespace {

using kuvbench::FieldCounts;
using kuvbench::FieldName;
using kuvbench::TimePerField;

std::vector<std::string> names(int64_t fields) {
    std::vector<std::string> all;
    all.reserve(size_t(fields));
    for (int64_t i = 0; i < fields; i++) all.push_back(FieldName(i));
    return all;
}

// One-byte fields under four-character names: the densest message the size limit allows.
std::vector<char> flattened(int64_t fields) {
    BMessage m(1);
    for (const std::string& name : names(fields)) m.AddInt8(name.c_str(), 1);
    std::vector<char> flat(size_t(m.FlattenedSize()));
    if (m.Flatten(flat.data(), ssize_t(flat.size())) != B_OK) flat.clear();
    return flat;
}

void BM_MessageUnflatten_Kuv(benchmark::State& state) {
    std::vector<char> flat = flattened(state.range(0));
    BMessage m;
    status_t status = B_OK;
    // Into a fresh message, as a receiver reads one: the old one's teardown is not timed.
    TimePerField(
        state, "MessageUnflatten", [&] { m = BMessage(); },
        [&] { status = m.Unflatten(flat.data(), ssize_t(flat.size())); });
    if (status != B_OK || m.CountNames(B_ANY_TYPE) != state.range(0))
        state.SkipWithError("not read back");
}

// The floor: the same bytes copied.
void BM_MessageUnflatten_Memcpy(benchmark::State& state) {
    std::vector<char> flat = flattened(state.range(0)), copy(flat.size());
    TimePerField(
        state, nullptr, [] {},
        [&] {
            memcpy(copy.data(), flat.data(), flat.size());
            benchmark::ClobberMemory();
        });
}

void BM_MessageFlatten_Kuv(benchmark::State& state) {
    std::vector<char> flat = flattened(state.range(0));
    BMessage m;
    m.Unflatten(flat.data(), ssize_t(flat.size()));
    std::vector<char> out(flat.size());
    TimePerField(
        state, "MessageFlatten", [] {},
        [&] {
            ssize_t size = m.FlattenedSize();
            benchmark::DoNotOptimize(m.Flatten(out.data(), size));
            benchmark::ClobberMemory();
        });
}

void BM_MessageFlatten_Memcpy(benchmark::State& state) {
    std::vector<char> flat = flattened(state.range(0)), copy(flat.size());
    TimePerField(
        state, nullptr, [] {},
        [&] {
            memcpy(copy.data(), flat.data(), flat.size());
            benchmark::ClobberMemory();
        });
}

// A message of state.range(0) string fields.
BMessage strings(const std::vector<std::string>& all) {
    BMessage m;
    for (const std::string& name : all) m.AddString(name.c_str(), "x");
    return m;
}

// What one call costs against the size of the message it works on: 1000 look-ups of names
// spread over the message, and 1000 new fields added (and, untimed, removed again). A scan
// would grow with the message; the table keeps it flat. Time per call.
constexpr int64_t kCalls = 1000;

void BM_MessageFindString_Kuv(benchmark::State& state) {
    std::vector<std::string> all = names(state.range(0));
    BMessage m = strings(all);
    std::vector<std::string> some;
    for (int64_t i = 0; i < kCalls; i++) some.push_back(all[size_t(i * (state.range(0) / kCalls))]);
    for (size_t i = 0; i + 1 < some.size(); i += 2) std::swap(some[i], some[some.size() - 1 - i]);
    TimePerField(
        state, "MessageFindString", [] {},
        [&] {
            for (const std::string& name : some) {
                const char* s = nullptr;
                m.FindString(name.c_str(), &s);
                benchmark::DoNotOptimize(s);
            }
        },
        kCalls);
}

void BM_MessageAddString_Kuv(benchmark::State& state) {
    std::vector<std::string> all = names(state.range(0) + kCalls);
    std::vector<std::string> added(all.end() - kCalls, all.end());
    all.resize(size_t(state.range(0)));
    BMessage m = strings(all);
    TimePerField(
        state, "MessageAddString",
        [&] {
            if (m.CountNames(B_ANY_TYPE) == state.range(0)) return;
            for (auto it = added.rbegin(); it != added.rend(); ++it) m.RemoveName(it->c_str());
        },
        [&] {
            for (const std::string& name : added) m.AddString(name.c_str(), "x");
        },
        kCalls);
}

// A whole message of strings made, and every field found by name (shuffled). At the larger
// sizes each call misses the cache, a figure of the memory as much as of the message: the
// standard library's hash map beside it shows the same.
void BM_MessageBuildStrings_Kuv(benchmark::State& state) {
    std::vector<std::string> all = names(state.range(0));
    BMessage m;
    TimePerField(
        state, nullptr, [&] { m = BMessage(); },
        [&] {
            for (const std::string& name : all) m.AddString(name.c_str(), "x");
        });
}

void BM_MessageBuildStrings_StdMap(benchmark::State& state) {
    std::vector<std::string> all = names(state.range(0));
    std::unordered_map<std::string, std::string> m;
    TimePerField(
        state, nullptr, [&] { m = {}; },
        [&] {
            for (const std::string& name : all) m.emplace(name, "x");
        });
}

void BM_MessageFindAllStrings_Kuv(benchmark::State& state) {
    std::vector<std::string> all = names(state.range(0));
    BMessage m = strings(all);
    for (size_t i = 0; i + 1 < all.size(); i += 2) std::swap(all[i], all[all.size() - 1 - i]);
    TimePerField(
        state, nullptr, [] {},
        [&] {
            for (const std::string& name : all) {
                const char* s = nullptr;
                m.FindString(name.c_str(), &s);
                benchmark::DoNotOptimize(s);
            }
        });
}

void BM_MessageFindAllStrings_StdMap(benchmark::State& state) {
    std::vector<std::string> all = names(state.range(0));
    std::unordered_map<std::string, std::string> m;
    for (const std::string& name : all) m.emplace(name, "x");
    for (size_t i = 0; i + 1 < all.size(); i += 2) std::swap(all[i], all[all.size() - 1 - i]);
    TimePerField(
        state, nullptr, [] {},
        [&] {
            for (const std::string& name : all) {
                auto it = m.find(name);
                benchmark::DoNotOptimize(it);
            }
        });
}

BENCHMARK(BM_MessageUnflatten_Kuv)->Apply(FieldCounts);
BENCHMARK(BM_MessageUnflatten_Memcpy)->Apply(FieldCounts);
BENCHMARK(BM_MessageFlatten_Kuv)->Apply(FieldCounts);
BENCHMARK(BM_MessageFlatten_Memcpy)->Apply(FieldCounts);
BENCHMARK(BM_MessageFindString_Kuv)->Apply(FieldCounts);
BENCHMARK(BM_MessageAddString_Kuv)->Apply(FieldCounts);
BENCHMARK(BM_MessageBuildStrings_Kuv)->Apply(FieldCounts);
BENCHMARK(BM_MessageBuildStrings_StdMap)->Apply(FieldCounts);
BENCHMARK(BM_MessageFindAllStrings_Kuv)->Apply(FieldCounts);
BENCHMARK(BM_MessageFindAllStrings_StdMap)->Apply(FieldCounts);

} // namespace
