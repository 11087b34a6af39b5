/*
 * Supplies the batch post's target URL and, when an envelope is carried, its parameters.
 */
#include "Analytics/Upload/PostBatchRequest.h"

#include "Core/DeploymentValues.h"

namespace qor {

std::optional<platform::URL> PostBatchRequest::baseURL() const {
    return platform::URL::make(deployment::collectionEndpointURL());
}

std::optional<Parameters> PostBatchRequest::parameters() const {
    // A request without an envelope sends no parameters.
    if (!request) return std::nullopt;
    return request();
}

}  // namespace qor
