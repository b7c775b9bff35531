// Class look-ups (ProgID -> CLSID -> InprocServer32, as class creation makes them) through a
// user's registry with the system-wide one beneath, against the same look-ups in one database.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/ratio_reporter.h"
#include "platform/registry/class_keys.h"

namespace {

constexpr int kClasses = 200;

std::string clsid(int i, int family = 1) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-0000-4000-8000-%012X}", i, family);
  return text;
}

// Registers kClasses classes, "<prefix><i>", into the process's registry as it stands.
void register_classes(const std::string& prefix, int family) {
  kn::registry_transaction t;
  for (int i = 0; i < kClasses; ++i) {
    kn::class_keys k;
    k.clsid = clsid(i, family);
    k.progid = prefix + std::to_string(i) + ".1";
    k.vi_progid = prefix + std::to_string(i);
    k.description = "A class";
    k.server_path = "/usr/lib/libbench" + std::to_string(i) + ".so";
    kn::register_class_keys(k);
  }
  t.commit();
}

void look_up(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    auto id = kn::clsid_from_progid_text("Bench.Class" + std::to_string(i));
    auto path = kn::inproc_server_path(*id);
    benchmark::DoNotOptimize(path);
    i = (i + 37) % kClasses;
  }
}

std::string folder;

void one_database(benchmark::State& state) {
  kn::registry_use_database(folder + "/single.db");
  look_up(state);
}

// The classes only the system holds; the user's registry has others of its own.
void system_beneath_user(benchmark::State& state) {
  kn::registry_use_databases(folder + "/user.db", folder + "/system.db");
  look_up(state);
}

BENCHMARK(one_database);
BENCHMARK(system_beneath_user);

}  // namespace

int main(int argc, char** argv) {
  char pattern[] = "/tmp/kn_registry_bench_XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  folder = pattern;
  kn::registry_use_database(folder + "/single.db");
  register_classes("Bench.Class", 1);
  kn::registry_use_databases(folder + "/system.db", folder + "/system.db");
  register_classes("Bench.Class", 1);
  kn::registry_use_database(folder + "/user.db");
  register_classes("Mine.Class", 2);

  benchmark::Initialize(&argc, argv);
  kn::bench::ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  kn::registry_reload();
  std::filesystem::remove_all(folder);
  auto& t = reporter.real;
  if (t.count("one_database") && t["one_database"] > 0)
    std::printf("registry_class_lookup_system_beneath_user_vs_one_database: %.2f (<= 3)\n",
                t["system_beneath_user"] / t["one_database"]);
}
