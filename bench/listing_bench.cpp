// Parsing a 10,000-entry PROPFIND answer, against libxml2 building a tree of the same bytes.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <libxml/parser.h>

#include <string>
#include <vector>

#include "bench/ratio_reporter.hpp"
#include "sync/remote_listing.hpp"

namespace {

// Shaped like Apache mod_dav's answers: namespace prefixes per block, lower-case escapes.
std::string multistatus(int entries) {
  std::string body =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\" "
      "xmlns:ns0=\"DAV:\">\n";
  for (int i = 0; i < entries; ++i) {
    bool dir = i % 10 == 0;
    body += fmt::format(
        "<D:response xmlns:lp1=\"DAV:\" xmlns:lp2=\"http://apache.org/dav/props/\" "
        "xmlns:g0=\"DAV:\">\n<D:href>/dav/files/ann+sync@example.test/Docs/f%c3%bcr "
        "{:05}{}</D:href>\n<D:propstat>\n<D:prop>\n{}\n"
        "<lp1:creationdate>2026-01-02T03:04:05Z</lp1:creationdate>\n"
        "<lp1:getcontentlength>{}</lp1:getcontentlength>\n"
        "<lp1:getlastmodified>Fri, 02 Jan 2026 03:04:05 GMT</lp1:getlastmodified>\n"
        "<lp1:getetag>\"{:x}-5f1a2b3c4d5e6\"</lp1:getetag>\n"
        "<lp2:executable>F</lp2:executable>\n<D:supportedlock>\n<D:lockentry>\n"
        "<D:lockscope><D:exclusive/></D:lockscope>\n<D:locktype><D:write/></D:locktype>\n"
        "</D:lockentry>\n</D:supportedlock>\n<D:lockdiscovery/>\n"
        "<D:getcontenttype>text/plain</D:getcontenttype>\n</D:prop>\n"
        "<D:status>HTTP/1.1 200 OK</D:status>\n</D:propstat>\n</D:response>\n",
        i, dir ? "/" : ".txt",
        dir ? "<lp1:resourcetype><D:collection/></lp1:resourcetype>" : "<lp1:resourcetype/>",
        1000 + i, 1000 + i);
  }
  body += "</D:multistatus>\n";
  return body;
}

const std::string& answer() {
  static const std::string body = multistatus(10000);
  return body;
}

void BM_ParseMultistatus(benchmark::State& state) {
  const std::vector<std::string> base{"Docs"};
  for (auto _ : state) {
    auto parsed = vantu::sync::parse_multistatus(answer(), base, "");
    if (!parsed) {
      state.SkipWithError(parsed.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(parsed->entries.data());
    if (parsed->entries.size() != 10000) state.SkipWithError("wrong entry count");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(answer().size()));
}
BENCHMARK(BM_ParseMultistatus)->Unit(benchmark::kMillisecond);

void BM_Libxml2Tree(benchmark::State& state) {
  for (auto _ : state) {
    xmlDocPtr doc = xmlReadMemory(answer().data(), static_cast<int>(answer().size()), nullptr,
                                  nullptr, XML_PARSE_NONET);
    if (!doc) state.SkipWithError("libxml2 refused the answer");
    benchmark::DoNotOptimize(doc);
    xmlFreeDoc(doc);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(answer().size()));
}
BENCHMARK(BM_Libxml2Tree)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return vantu::bench::run_with_ratios(argc, argv, {{"BM_ParseMultistatus", "BM_Libxml2Tree"}});
}
