// Handle look-up cost against the number of live objects: the figures for 10 and for
// 10,000 objects should stay close (a look-up must not walk the registry).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "CBaseObject.h"

namespace {

class Plain : public CBaseObject {};

struct Population {
  explicit Population(int n) {
    for (int i = 0; i < n; ++i) {
      objects.push_back(std::make_unique<Plain>());
      handles.push_back(objects.back()->GetHandle());
    }
    // Visit them in a scattered order, as callers would.
    std::mt19937 rng(42);
    std::shuffle(handles.begin(), handles.end(), rng);
  }
  std::vector<std::unique_ptr<Plain>> objects;
  std::vector<void*> handles;
};

void BM_FindInstanceByHandle(benchmark::State& state) {
  Population live(static_cast<int>(state.range(0)));
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(CBaseObject::FindInstanceByHandle(live.handles[i]));
    if (++i == live.handles.size()) i = 0;
  }
}
BENCHMARK(BM_FindInstanceByHandle)->Arg(10)->Arg(10000);

void BM_FindInstanceByHandle_Stale(benchmark::State& state) {
  Population live(static_cast<int>(state.range(0)));
  void* stale;
  {
    Plain gone;
    stale = gone.GetHandle();
  }
  for (auto _ : state) benchmark::DoNotOptimize(CBaseObject::FindInstanceByHandle(stale));
}
BENCHMARK(BM_FindInstanceByHandle_Stale)->Arg(10)->Arg(10000);

void BM_HoldInstanceByHandle(benchmark::State& state) {
  Population live(static_cast<int>(state.range(0)));
  size_t i = 0;
  for (auto _ : state) {
    CObjectHold hold = CBaseObject::HoldInstanceByHandle(live.handles[i]);
    benchmark::DoNotOptimize(hold.get());
    if (++i == live.handles.size()) i = 0;
  }
}
BENCHMARK(BM_HoldInstanceByHandle)->Arg(10)->Arg(10000);

// Creation and the last release: registration, removal and the end of life.
void BM_CreateAndRelease(benchmark::State& state) {
  Population live(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto* p = new Plain;
    p->AddRef();
    p->Release();
  }
}
BENCHMARK(BM_CreateAndRelease)->Arg(10)->Arg(10000);

}  // namespace
