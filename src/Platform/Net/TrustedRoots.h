#pragma once

#include <string>

typedef void CURL;

namespace qor::platform::net {

// Makes a transfer trust the certificate authorities of one PEM file and no others (the system's
// roots are replaced, not added to): call it while setting up the transfer's handle, instead of
// handing libcurl the file's path.
//
// The file is read once in the process, through a descriptor that closes on exec, and the
// transfer gets its bytes. Handed the path, TLS would open the file again for every multi handle
// on the I/O thread, without close-on-exec, so a child the host started at that moment would
// inherit it. The bytes are parsed again for each new connection, which costs little for a test
// network's or a deployment's own few authorities. A file that cannot be read goes to libcurl as a
// path, so the transfer fails as it did before.
void trustOnlyAuthoritiesIn(CURL* easy, const std::string& caFile);

}  // namespace qor::platform::net
