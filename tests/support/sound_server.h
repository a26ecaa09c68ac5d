// A real sound server for window tests: PulseAudio from the system, started
// with one null sink and its client socket in a temporary folder, so the
// app's output can be recorded from the sink's monitor.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace velmora::testing {

class SoundServer {
 public:
  SoundServer() = default;
  // Stops a recording still running, then the server; the folder goes last.
  ~SoundServer();
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  // Starts the server and waits until its sink answers; false (with
  // error()) when it cannot be started.
  bool start();
  const std::string& error() const { return error_; }
  // "PULSE_SERVER=unix:<socket>", for the processes that should play on it.
  std::string client_env() const;

  // Records the sink's monitor as 16-bit mono at `rate` until stop_recording().
  bool start_recording(int rate);
  // Ends the recording and gives its samples.
  std::vector<std::int16_t> stop_recording();

 private:
  // Runs a PulseAudio client tool against this server; its exit code.
  int run_client(const std::vector<std::string>& args);

  TempDir dir_;
  pid_t server_ = -1;
  pid_t recorder_ = -1;
  std::string error_;
};

// Where a recording is loud: the first and last sample whose magnitude reaches
// `threshold`, and how many samples between them reach it.
struct LoudSpan {
  std::size_t first = 0;
  std::size_t last = 0;
  std::size_t loud = 0;
  bool empty() const { return loud == 0; }
};
LoudSpan loud_span(const std::vector<std::int16_t>& samples, int threshold);

}  // namespace velmora::testing
