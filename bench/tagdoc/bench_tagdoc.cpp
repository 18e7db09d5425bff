// SPDX-License-Identifier: Apache-2.0
// The document mappings beside pugixml parsing the same bytes.
#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <qxnet/tagdoc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <new>
#include <sstream>
#include <string>
#include <vector>

// Counts allocations made through operator new while a mapping runs.
static std::atomic<long> gAllocations{0};
// Replaces the global operator new for the whole program, so allocations by the benchmark library
// are counted as well, but direct malloc calls are not. A zero size is raised to 1 because
// operator new must not return null for it. Relaxed order is enough, since the counter guards no
// other data.
void *operator new(std::size_t n) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void *p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// Both forms of delete have to be replaced along with new: the memory comes from malloc and must
// go back through free.
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }

// Binary mode keeps the bytes as they are on disk, so doc.size() is the true document length. A
// file that cannot be opened gives an empty string.
static std::string load(const char *name) {
    std::ifstream in(std::string(QXNET_TAGDOC_DATA) + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// pugixml stops at the first "802.11" tag (not an XML name): it always
// parses the same bytes with that name changed to one of the same length.
static std::string forPugi(std::string doc) {
    // Each pass turns one "802.11" into "x02.11", which no longer matches, so the search from the
    // start ends once opening and closing tags are all changed.
    for (size_t at; (at = doc.find("802.11")) != std::string::npos;) doc[at] = 'x';
    return doc;
}

// The tree is destroyed on return, so a timing of this call covers building and freeing it.
static bool pugiOnce(const std::string &doc) {
    pugi::xml_document d;
    return d.load_buffer(doc.data(), doc.size()).status == pugi::status_ok;
}

static void pugiParse(benchmark::State &state, const char *file) {
    std::string doc = forPugi(load(file));
    for (auto _ : state) {
        bool ok = pugiOnce(doc);
        // Keeps the compiler from dropping the parse as unused work.
        benchmark::DoNotOptimize(ok);
        if (!ok) state.SkipWithError("pugixml parse failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}

// The mapping and pugixml on the same document, back to back in every
// iteration (order alternating): the times of both and the median of the
// per-pair ratios.
template <class F>
static void interleaved(benchmark::State &state, const char *file, F &&run) {
    // Both strings are prepared before the loop and have the same length, so neither side is timed
    // while loading or renaming.
    std::string doc = load(file), pugiDoc = forPugi(doc);
    using Clock = std::chrono::steady_clock;
    std::vector<double> lib, base, ratio;
    int64_t status = 0;
    bool pugiOK = true;
    for (auto _ : state) {
        // lib.size() is the number of pairs finished so far: pairs 0, 2, 4 run the mapping first,
        // pairs 1, 3, 5 run pugixml first. Neither side then always gets the caches the other has
        // warmed.
        bool first = (lib.size() & 1) == 0;
        auto t0 = Clock::now();
        // Results are only accumulated here. A nonzero status or a failed parse sticks, and is
        // reported after the loop, away from the timed stretches.
        if (first) status |= run(doc);
        else pugiOK &= pugiOnce(pugiDoc);
        auto t1 = Clock::now();
        if (first) pugiOK &= pugiOnce(pugiDoc);
        else status |= run(doc);
        auto t2 = Clock::now();
        // a is the mapping's time and b pugixml's, whichever ran first. In pair 1 the mapping ran
        // second, so a is t2 - t1 and b is t1 - t0.
        double a = std::chrono::duration<double, std::micro>(first ? t1 - t0 : t2 - t1).count();
        double b = std::chrono::duration<double, std::micro>(first ? t2 - t1 : t1 - t0).count();
        lib.push_back(a);
        base.push_back(b);
        ratio.push_back(a / b);
    }
    if (status || !pugiOK) state.SkipWithError("a parse failed");
    // Sorts its own copy. With an even count it takes the upper of the two middle values: index 2
    // of 4.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    state.counters["lib_us"] = median(lib);
    state.counters["pugi_us"] = median(base);
    // This is not lib_us / pugi_us. Pairs of 2/1, 3/2 and 10/4 have medians 3 and 2, whose
    // quotient is 1.5, while the median of the ratios 2, 1.5 and 2.5 is 2.
    state.counters["ratio"] = median(ratio);
}

template <class F>
static void mapping(benchmark::State &state, const char *file, F &&run) {
    std::string doc = load(file);
    // Read after the document is loaded, so that the allocations of load() are not charged to the
    // mapping.
    long before = gAllocations.load();
    int64_t status = 0;
    for (auto _ : state) {
        status |= run(doc);
        // Makes the compiler treat the record written by the mapping as observed, so the stores
        // cannot be removed.
        benchmark::ClobberMemory();
    }
    if (status) state.SkipWithError("mapping failed");
    state.counters["allocs/iter"] = double(gAllocations.load() - before) / double(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}

static void BM_GetCurrentBasicParamFromTagDoc(benchmark::State &state) {
    // Static storage keeps the record off the stack and lets the lambda use it without a capture.
    // The length passed below is size() + 1 because it includes the terminating NUL of c_str().
    static nccParam p;
    mapping(state, "current_basic.xml", [](const std::string &d) {
        return GetCurrentBasicParamFromTagDoc(d.c_str(), d.size() + 1, &p, sizeof p);
    });
}
static void BM_Pugixml_current_basic(benchmark::State &state) { pugiParse(state, "current_basic.xml"); }
static void BM_Ratio_current_basic(benchmark::State &state) {
    static nccParam p;
    interleaved(state, "current_basic.xml", [](const std::string &d) {
        return GetCurrentBasicParamFromTagDoc(d.c_str(), d.size() + 1, &p, sizeof p);
    });
}

static void BM_GetAvailBasicParamFromTagDoc(benchmark::State &state) {
    static nccRange r;
    mapping(state, "capability_basic.xml", [](const std::string &d) {
        return GetAvailBasicParamFromTagDoc(d.c_str(), d.size() + 1, &r, sizeof r);
    });
}
static void BM_Pugixml_capability_basic(benchmark::State &state) { pugiParse(state, "capability_basic.xml"); }
static void BM_Ratio_capability_basic(benchmark::State &state) {
    static nccRange r;
    interleaved(state, "capability_basic.xml", [](const std::string &d) {
        return GetAvailBasicParamFromTagDoc(d.c_str(), d.size() + 1, &r, sizeof r);
    });
}

static void BM_GetAPSearchFromTagDoc_64(benchmark::State &state) {
    static APSearchEntry aps[64];
    mapping(state, "apsearch_64.xml", [](const std::string &d) {
        // The count is passed by address, so it is set to the capacity of aps again for each call
        // and nothing left by the previous call carries over.
        uint64_t n = 64;
        return GetAPSearchFromTagDoc(d.c_str(), d.size() + 1, aps, &n);
    });
}
static void BM_Pugixml_apsearch_64(benchmark::State &state) { pugiParse(state, "apsearch_64.xml"); }
static void BM_Ratio_apsearch_64(benchmark::State &state) {
    static APSearchEntry aps[64];
    interleaved(state, "apsearch_64.xml", [](const std::string &d) {
        uint64_t n = 64;
        return GetAPSearchFromTagDoc(d.c_str(), d.size() + 1, aps, &n);
    });
}

BENCHMARK(BM_GetCurrentBasicParamFromTagDoc);
BENCHMARK(BM_Pugixml_current_basic);
BENCHMARK(BM_Ratio_current_basic);
BENCHMARK(BM_GetAvailBasicParamFromTagDoc);
BENCHMARK(BM_Pugixml_capability_basic);
BENCHMARK(BM_Ratio_capability_basic);
BENCHMARK(BM_GetAPSearchFromTagDoc_64);
BENCHMARK(BM_Pugixml_apsearch_64);
BENCHMARK(BM_Ratio_apsearch_64);

// Written out instead of BENCHMARK_MAIN because the allocator settings have to be made before the
// first benchmark allocates its trees.
int main(int argc, char **argv) {
    // pugixml builds and frees a tree per parse: keep glibc from trimming or
    // unmapping that memory between parses, as a long-running parser would.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    // Each growth of the heap asks for 16 MiB extra, so that fewer parses include a system call
    // for more memory.
    mallopt(M_TOP_PAD, 16 << 20);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
