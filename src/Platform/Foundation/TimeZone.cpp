#include "Platform/Foundation/TimeZone.h"

#include "Platform/Foundation/RegularFile.h"
#include "Platform/Support/ASCIIText.h"
#include "Platform/Support/SharedDeviceProfile.h"

namespace qor::platform {
namespace {

// The first line of /etc/timezone, for a host whose /etc/localtime is a copy rather than a link;
// "UTC" without one. Read once: the system's zone does not change under a running process. A
// refused file gets no console line: the zone is asked for inside the SDK's queues, where no host
// code may run, and UTC is what a host without the file gets too.
std::string zoneFromSystemFile() {
    // A zone's name is a few dozen bytes.
    constexpr std::size_t kMostZoneFileBytes = 4096;
    const auto read = readRegularFile("/etc/timezone", kMostZoneFileBytes, Links::follow);
    if (read.contents) {
        const auto line = trimmed(std::string_view(*read.contents).substr(0, read.contents->find('\n')));
        if (!line.empty()) return std::string(line);
    }
    return "UTC";
}

}  // namespace

TimeZone TimeZone::current() {
    auto identifier = sharedDeviceProfile()->timeZoneIdentifier;
    if (!identifier.empty()) return TimeZone{std::move(identifier)};
    static const auto* fromFile = new std::string(zoneFromSystemFile());
    return TimeZone{*fromFile};
}

}  // namespace qor::platform
