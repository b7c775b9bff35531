// kninstsim: the stand-in instrument. Listens on loopback by default, prints the services it
// offers in the services-file format (so the output can serve as $KN_SERVICES), and serves
// sessions until SIGINT or SIGTERM.

#include <csignal>
#include <cstdio>
#include <pthread.h>

#include <CLI/CLI.hpp>

#include "tools/kninstsim/frame.h"
#include "tools/kninstsim/instrument_sim.h"
#include "tools/kninstsim/model.h"

int main(int argc, char** argv) {
  kn::sim::instrument_options options;
  CLI::App app{"kninstsim: a stand-in for the logic analysis instrument's command service"};
  app.add_option("--address", options.address, "IPv4 address to listen on")->capture_default_str();
  app.add_option("--analyzer-port", options.analyzer_port,
                 "command port of the analyzer service \"knorca\" (control: +1; 0: any free)")
      ->capture_default_str();
  app.add_option("--runcontrol-port", options.run_control_port,
                 "command port of the run-control service \"knvega\" (control: +1; 0: any free)")
      ->capture_default_str();
  app.add_option("--chunk", options.misbehaviour.chunk_size,
                 "misbehave: write every answer in pieces of this many bytes");
  app.add_option("--delay", options.misbehaviour.delay_ms,
                 "misbehave: wait this many milliseconds before each answer and piece")
      ->check(CLI::Range(0, 600000));
  app.add_flag("--drop-blocks", options.misbehaviour.drop_blocks,
               "misbehave: cut every data block in the middle and close the session");
  std::string frame_path, version;
  app.add_option("--frame", frame_path,
                 "the frame file of modules, labels and tools (default: the built-in frame)");
  app.add_option("--version", version, "the instrument's version text (e.g. A.01.10.00)");
  app.add_option("--malformed", options.misbehaviour.malformed,
                 "misbehave: make one kind of reply malformed in every session")
      ->check(CLI::IsMember(kn::sim::malformed_kinds()));
  CLI11_PARSE(app, argc, argv);
  // The "off" choice is stored as an empty kind, the same as giving no --malformed at all.
  if (options.misbehaviour.malformed == "off") options.misbehaviour.malformed.clear();

  // Starts from a copy of the built-in frame; a --frame file replaces it whole, and a non-empty
  // --version then overrides the version of whichever frame is used.
  kn::sim::instrument_frame frame = kn::sim::default_frame();
  if (!frame_path.empty()) {
    std::string error;
    auto loaded = kn::sim::load_frame(frame_path, &error);
    if (!loaded) {
      std::fprintf(stderr, "kninstsim: %s\n", error.c_str());
      return 1;
    }
    frame = std::move(*loaded);
  }
  if (!version.empty()) frame.version = version;
  options.frame = std::make_shared<const kn::sim::instrument_frame>(std::move(frame));

  // The signals are taken by sigwait below; every thread inherits the blocked set.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // Ignoring SIGPIPE makes a write to a client that has gone away fail with an error instead of
  // ending the process.
  std::signal(SIGPIPE, SIG_IGN);

  kn::sim::instrument_sim instrument(options);
  std::string error;
  // Fails when either service's port or the one after it cannot be bound; the message names the
  // port and errno's text.
  if (!instrument.listen(&error)) {
    std::fprintf(stderr, "kninstsim: %s\n", error.c_str());
    return 1;
  }
  instrument.start();
  // Prints the ports actually bound, which matter when 0 asked for any free pair; each control
  // port is the command port plus one.
  std::printf("knorca %u/tcp # analyzer on %s: command %u, control %u\n",
              instrument.analyzer_port(), options.address.c_str(), instrument.analyzer_port(),
              instrument.analyzer_port() + 1);
  std::printf("knvega %u/tcp # run control on %s: command %u, control %u\n",
              instrument.run_control_port(), options.address.c_str(), instrument.run_control_port(),
              instrument.run_control_port() + 1);
  // Flushed because stdout into a pipe is fully buffered and the process now blocks until a signal
  // arrives.
  std::fflush(stdout);

  int received = 0;
  // Blocks until SIGINT or SIGTERM; stop then joins the acceptor and every session thread before
  // main returns.
  sigwait(&signals, &received);
  instrument.stop();
  return 0;
}
