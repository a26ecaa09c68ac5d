/*
 * Starts the application and ends the process with its exit code. run() claims the data folder,
 * registers the handlers, builds the configuration on a separate thread with a larger stack, and
 * then hands control to the shell. Start-up failures end in fatal().
 */
#include "app/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "app/app_config.h"
#include "app/command_table.h"
#include "app/setup.h"
#include "core/os_error.h"

namespace velmora {

namespace {

// Line breaks become spaces so that each failure stays on one line of stderr.
[[noreturn]] void fatal(const std::string& text) {
  std::string line = text;
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  std::fprintf(stderr, "velmora: %s\n", line.c_str());
  std::fflush(stderr);
  std::exit(101);
}

// Lives on the stack of build_config_on_large_stack() and is lent to the thread. The join orders
// the accesses, so no lock is needed; afterwards either `config` or `failure` is set.
struct ConfigJob {
  const std::function<ShellConfig()>* make = nullptr;
  std::optional<ShellConfig> config;
  std::optional<std::string> failure;
};

void* config_thread(void* data) {
  auto* job = static_cast<ConfigJob*>(data);
  pthread_setname_np(pthread_self(), "gen-config");
  // An exception that left the thread function would terminate the process, so it is carried back
  // as text.
  try {
    job->config.emplace((*job->make)());
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown exception";
  }
  return nullptr;
}

}  // namespace

ShellConfig build_config_on_large_stack(const std::function<ShellConfig()>& make) {
  ConfigJob job;
  job.make = &make;
  pthread_attr_t attr;
  if (int err = pthread_attr_init(&attr))
    fatal("unable to create thread with 8MiB stack: " + os_error_text(err));
  // pthread calls return their error code instead of setting errno. `err` collects it, and the
  // attributes are destroyed before either failure is reported.
  int err = pthread_attr_setstacksize(&attr, kConfigStackSize);
  pthread_t thread;
  if (err == 0) err = pthread_create(&thread, &attr, config_thread, &job);
  pthread_attr_destroy(&attr);
  if (err != 0) fatal("unable to create thread with 8MiB stack: " + os_error_text(err));
  // Must come before `job` is read or goes out of scope, because the thread writes into it.
  pthread_join(thread, nullptr);
  if (job.failure) fatal("the generated configuration failed during creation: " + *job.failure);
  return std::move(*job.config);
}

void run() {
  place_library_caches();
  // A second start on the same data folder would be a second writer of its
  // files: it shows the running copy's window instead and ends here.
  if (std::optional<int> code = claim_data_folder()) std::exit(*code);
  ShellBuilder builder;
  builder.setup(setup_app);
  builder.invoke_handler(handle_invoke);
  // Comes after the claim, so a second start exits without building a configuration.
  ShellConfig config = build_config_on_large_stack(generated_context);
  auto app = builder.build(std::move(config), shell_options_from_command_line());
  if (!app) fatal("error while building the application: " + app.error());
  int code = (*app)->run();
  std::exit(code);
}

}  // namespace velmora
