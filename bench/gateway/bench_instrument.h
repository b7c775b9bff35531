/*
 * Runs an instrument_sim for as long as one object lives. The constructor makes it listen, starts
 * it, writes a two-line services file that maps knorca to the analyzer port and knvega to the
 * run-control port, and sets KN_SERVICES to that file. The destructor stops the simulator and
 * deletes the file. A failure to listen or to write the file ends the process with status 1.
 */
#pragma once

// The stand-in instrument inside the benchmark process, on free loopback ports, with a services
// file naming them as $KN_SERVICES.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "tools/kninstsim/instrument_sim.h"

namespace kn::bench {

class BenchInstrument {
 public:
  BenchInstrument() : sim_(options()) {
    std::string error;
    if (!sim_.listen(&error)) {
      std::fprintf(stderr, "cannot start the instrument: %s\n", error.c_str());
      std::exit(1);
    }
    sim_.start();
    char path[] = "/tmp/kn-bench-services-XXXXXX";
    // mkstemp rewrites the XXXXXX in path in place, so path names the created file from here on;
    // path_ keeps a copy so that the destructor can unlink it.
    const int fd = ::mkstemp(path);
    const std::string text = "knorca " + std::to_string(sim_.analyzer_port()) + "/tcp\nknvega " +
                             std::to_string(sim_.run_control_port()) + "/tcp\n";
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      std::fprintf(stderr, "cannot write a services file\n");
      std::exit(1);
    }
    ::close(fd);
    path_ = path;
    ::setenv("KN_SERVICES", path, 1);
  }
  ~BenchInstrument() {
    sim_.stop();
    ::unlink(path_.c_str());
  }
  std::uint16_t analyzer_port() const { return sim_.analyzer_port(); }

 private:
  static kn::sim::instrument_options options() {
    kn::sim::instrument_options o;
    o.analyzer_port = 0;
    o.run_control_port = 0;
    return o;
  }
  kn::sim::instrument_sim sim_;
  std::string path_;
};

}  // namespace kn::bench
