/*
 * Parses the stored base text into a URL each time it is asked.
 */
#include "AdNetwork/Container/InitContainerRequest.h"

namespace qor {

std::optional<platform::URL> InitContainerRequest::baseURL() const { return platform::URL::make(baseURL_); }

}  // namespace qor
