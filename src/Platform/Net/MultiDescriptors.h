#pragma once

typedef void CURLM;

namespace qor::platform::net {

// A multi handle whose own descriptors close on exec. libcurl (7.88 here) makes the multi's
// wake-up pair with a plain socketpair(2), which a child the host starts with fork and exec would
// inherit for as long as the session lives. There is no option to ask for close-on-exec and no call
// that names those descriptors, so this finds them among the local sockets without close-on-exec
// that appeared across curl_multi_init (by descriptor and inode): the one end whose queue gains a
// byte when the multi is woken and loses it when the multi reads it, and the end the kernel's
// socket diagnostics name as its peer and which names it back. Those two are marked and nothing
// else, so a socket the host makes meanwhile keeps its flags whatever is queued in it. Multi
// handles are made one at a time for this. When the pair cannot be proven so (no /proc, no socket
// diagnostics, or a second end behaving alike), it is left inheritable and one console line in the
// process says so. Nullptr when libcurl cannot make a multi handle.
CURLM* makeMultiClosedOnExec();

}  // namespace qor::platform::net
