// Retrieval of knowledge passages for the query texts of one chat request.
#pragma once

#include <string>
#include <vector>

namespace velmora {

// At most three passage texts, best first; never fails (an empty list when
// nothing matches).
std::vector<std::string> retrieve_passages(const std::vector<std::string>& query_texts);

}  // namespace velmora
