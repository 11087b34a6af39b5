#pragma once

#include <cstddef>
#include <string>

typedef void CURL;

namespace qor::platform::net {

// The most bytes a CA file may hold. Debian's bundle of every public root is 219,597 bytes (144
// certificates); written with each certificate's text form beside its PEM, as some tools write
// bundles, it is 756,014. 2 MiB holds that more than twice over, with room for the root programs
// to grow, and stays under the 8,000,000 bytes libcurl takes as one blob (past those it refuses
// the blob). A larger file is no CA bundle; what is read stays in memory for the life of the
// process.
constexpr std::size_t kMostTrustedRootsBytes = 2 << 20;

// Makes a transfer trust the certificate authorities of one PEM file and no others (the system's
// roots are replaced, not added to): call it while setting up the transfer's handle.
//
// The file is read once in the process, through the one way the SDK opens what it reads (a regular
// file only, never waiting on it, closed on exec, within kMostTrustedRootsBytes), and the transfer
// gets its bytes: TLS is never handed the path, which it would open again for every connection,
// blocking on a pipe and without close-on-exec. A file that cannot be read (absent, a pipe, a
// device, a folder, too large) is not tried again in the process: one console line says why, and
// every TLS transfer that names it fails in its handshake before anything is sent
// (CURLE_SSL_CACERT_BADFILE: the trusted roots could not be read); plain http transfers are
// unaffected.
void trustOnlyAuthoritiesIn(CURL* easy, const std::string& caFile);

}  // namespace qor::platform::net
