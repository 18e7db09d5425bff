// The document mappings beside pugixml parsing the same bytes.
#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <qxnet/tagdoc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

// Counts allocations made through operator new while a mapping runs.
static std::atomic<long> gAllocations{0};
void *operator new(std::size_t n) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void *p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }

static std::string load(const char *name) {
    std::ifstream in(std::string(QXNET_TAGDOC_DATA) + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// pugixml stops at the first "802.11" tag (not an XML name); `renamed` parses
// the same bytes with that name changed to one of the same length.
static void pugiParse(benchmark::State &state, const char *file, bool renamed = false) {
    std::string doc = load(file);
    for (size_t at; renamed && (at = doc.find("802.11")) != std::string::npos;) doc[at] = 'x';
    for (auto _ : state) {
        pugi::xml_document d;
        pugi::xml_parse_result r = d.load_buffer(doc.data(), doc.size());
        benchmark::DoNotOptimize(r.status);
        if (r.status != pugi::status_ok) state.counters["parse_error_at"] = double(r.offset);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}

template <class F>
static void mapping(benchmark::State &state, const char *file, F &&run) {
    std::string doc = load(file);
    long before = gAllocations.load();
    int64_t status = 0;
    for (auto _ : state) {
        status |= run(doc);
        benchmark::ClobberMemory();
    }
    if (status) state.SkipWithError("mapping failed");
    state.counters["allocs/iter"] = double(gAllocations.load() - before) / double(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}

static void BM_GetCurrentBasicParamFromTagDoc(benchmark::State &state) {
    static nccParam p;
    mapping(state, "current_basic.xml", [](const std::string &d) {
        return GetCurrentBasicParamFromTagDoc(d.c_str(), d.size() + 1, &p, sizeof p);
    });
}
static void BM_Pugixml_current_basic(benchmark::State &state) { pugiParse(state, "current_basic.xml"); }
static void BM_Pugixml_current_basic_renamed(benchmark::State &state) {
    pugiParse(state, "current_basic.xml", true);
}

static void BM_GetAvailBasicParamFromTagDoc(benchmark::State &state) {
    static nccRange r;
    mapping(state, "capability_basic.xml", [](const std::string &d) {
        return GetAvailBasicParamFromTagDoc(d.c_str(), d.size() + 1, &r, sizeof r);
    });
}
static void BM_Pugixml_capability_basic(benchmark::State &state) { pugiParse(state, "capability_basic.xml"); }
static void BM_Pugixml_capability_basic_renamed(benchmark::State &state) {
    pugiParse(state, "capability_basic.xml", true);
}

static void BM_GetAPSearchFromTagDoc_64(benchmark::State &state) {
    static APSearchEntry aps[64];
    mapping(state, "apsearch_64.xml", [](const std::string &d) {
        uint64_t n = 64;
        return GetAPSearchFromTagDoc(d.c_str(), d.size() + 1, aps, &n);
    });
}
static void BM_Pugixml_apsearch_64(benchmark::State &state) { pugiParse(state, "apsearch_64.xml"); }

BENCHMARK(BM_GetCurrentBasicParamFromTagDoc);
BENCHMARK(BM_Pugixml_current_basic);
BENCHMARK(BM_Pugixml_current_basic_renamed);
BENCHMARK(BM_GetAvailBasicParamFromTagDoc);
BENCHMARK(BM_Pugixml_capability_basic);
BENCHMARK(BM_Pugixml_capability_basic_renamed);
BENCHMARK(BM_GetAPSearchFromTagDoc_64);
BENCHMARK(BM_Pugixml_apsearch_64);

BENCHMARK_MAIN();
