/*
 * Times finding a host's registrable part in two ways, by the free function and by a scan method
 * of the shared list. Both loops walk the same twelve hosts in the same order, so their items per
 * second can be compared.
 */
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tovrin_security/public_suffix.hpp"

namespace {

const std::vector<std::string>& hosts() {
    static const std::vector<std::string> h = {
        "www.example.com", "mail.google.com", "a.b.c.example.co.uk", "news.bbc.co.uk",
        "x.city.kawasaki.jp", "cdn.shop.a.b.kawasaki.jp", "login.microsoftonline.com",
        "tracking.newsletter.example.org", "192.168.1.10", "foo.bar.notatld",
        "deep.sub.domain.service.s3.amazonaws.com", "user.github.io"};
    return h;
}

void BM_RegistrableHost(benchmark::State& state) {
    // One call before the loop keeps what the function may set up on first use out of the timing.
    tovrin_security::public_suffix::registrable_host("warm.example.com");
    std::size_t i = 0;
    for (auto _ : state) {
        // The index wraps: with twelve hosts, i = 12 takes the first again.
        benchmark::DoNotOptimize(tovrin_security::public_suffix::registrable_host(hosts()[i++ % hosts().size()]));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RegistrableHost);

void BM_RegistrableHostByScan(benchmark::State& state) {
    const auto& list = tovrin_security::public_suffix::shared_list();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(list.registrable_host_by_scan(hosts()[i++ % hosts().size()]));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RegistrableHostByScan);

}  // namespace


