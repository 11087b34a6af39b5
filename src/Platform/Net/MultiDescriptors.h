#pragma once

typedef void CURLM;

namespace qor::platform::net {

// A multi handle whose own descriptors close on exec. libcurl (7.88 here) makes the multi's
// wake-up pair with a plain socketpair(2), which a child the host starts with fork and exec would
// inherit for as long as the session lives. There is no option to ask for close-on-exec and no call
// that names those descriptors, so this finds them: the descriptors that appeared across
// curl_multi_init are listed, and of those only the two ends that a wake-up shows to be the pair
// (one with the byte to read, the other with it queued) are marked, so a descriptor the host
// opened meanwhile keeps its flags. The byte is read by the first wait, which then returns at once.
// Nullptr when libcurl cannot make one.
CURLM* makeMultiClosedOnExec();

}  // namespace qor::platform::net
