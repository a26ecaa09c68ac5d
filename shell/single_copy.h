// One running copy of the program per data folder: a lock on a file in the
// folder, held while the process lives (the kernel drops it when the process
// ends, however it ends), and a name on the session bus, derived from the
// folder, through which a later start asks the running copy to show its
// window. Only shell/ includes this header; the program calls
// claim_data_folder() (shell.h).
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace velmora::single_copy {

// The session bus name of the copy that runs on `folder`.
std::string bus_name_for(const std::filesystem::path& folder);

// What the running copy does when a later start asks for its window; runs
// on the main thread with the later start's startup id (may be empty).
void on_present(std::function<void(const std::string& startup_id)> present);

}  // namespace velmora::single_copy
