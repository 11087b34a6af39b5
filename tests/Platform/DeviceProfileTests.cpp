/*
 * Exercises the process-wide device profile that UIDevice, UIScreen, Locale, TimeZone,
 * CTTelephonyNetworkInfo and SCNetworkReachability answer from. By default it describes this Linux
 * host; updateDeviceProfile changes fields through a function, and resetDeviceProfile returns to
 * the host's facts. Objects obtained before an update see it, so readers consult the profile at
 * each call. The identifier for vendor lives in a file of the app home, and the environment
 * helpers turn POSIX locale and TZ settings into language tags, locale identifiers and time zone
 * names.
 */
#include "Platform/Support/DeviceProfile.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "Platform/CoreTelephony/CTRadioAccessTechnology.h"
#include "Platform/CoreTelephony/CTTelephonyNetworkInfo.h"
#include "Platform/Foundation/Locale.h"
#include "Platform/Foundation/TimeZone.h"
#include "Platform/Support/HostLocale.h"
#include "Platform/Support/ProcessInfo.h"
#include "Platform/SystemConfiguration/SCNetworkReachability.h"
#include "Platform/UIKit/UIDevice.h"
#include "Platform/UIKit/UIScreen.h"
#include "testing/FileHelpers.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TestAppHome.h"

namespace qor::platform {
namespace {

using qor::testing::ScopedEnvironment;
using qor::testing::TestAppHome;

class DeviceProfileTest : public ::testing::Test {
protected:
    // The profile is shared by the whole process, so without this an override from one test would
    // still hold in the next.
    void TearDown() override { resetDeviceProfile(); }
};

TEST_F(DeviceProfileTest, DefaultsDescribeThisMachine) {
    utsname info{};
    ASSERT_EQ(uname(&info), 0);
    char host[256] = {};
    // The buffer is zeroed and one byte withheld, so the name stays terminated even if gethostname
    // truncates it.
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);

    const auto device = UIDevice::current();
    EXPECT_EQ(device->systemName(), "Linux");
    // The numeric dotted prefix of the kernel release ("6.1.0-18-amd64" gives "6.1.0").
    EXPECT_EQ(device->systemVersion(), numericVersionPrefix(info.release));
    // Whatever the kernel appends to its release, the reported version holds only digits and dots.
    EXPECT_EQ(device->systemVersion().find_first_not_of("0123456789."), std::string::npos);
    EXPECT_EQ(device->name(), host);
    EXPECT_EQ(device->model(), "Linux");
    EXPECT_EQ(device->userInterfaceIdiom(), UIUserInterfaceIdiom::unspecified);
    EXPECT_EQ(currentDeviceProfile().hardwareModel, info.machine);

    // With no override the main screen is 1920 by 1080 at scale 1.
    EXPECT_EQ(UIScreen::main()->bounds(), (CGRect{{0, 0}, {1920, 1080}}));
    EXPECT_EQ(UIScreen::main()->scale(), 1.0);

    EXPECT_FALSE(Locale::preferredLanguages().empty());
    EXPECT_FALSE(TimeZone::current().identifier.empty());
    // The host has no cellular service, so both telephony readers return empty.
    EXPECT_FALSE(CTTelephonyNetworkInfo::make()->serviceSubscriberCellularProviders());
    EXPECT_FALSE(CTTelephonyNetworkInfo::make()->serviceCurrentRadioAccessTechnology());
    const auto agent = currentDeviceProfile().webViewUserAgent;
    ASSERT_TRUE(agent);
    EXPECT_TRUE(agent->starts_with("Mozilla/5.0 (X11; Linux ")) << *agent;
}

TEST_F(DeviceProfileTest, OverridesReachEveryReaderUntilReset) {
    updateDeviceProfile([](DeviceProfile& p) {
        p.model = "iPad";
        p.systemName = "iPadOS";
        p.systemVersion = "17.2.1";
        p.userInterfaceIdiom = UIUserInterfaceIdiom::pad;
        p.identifierForVendor = "11111111-2222-4333-8444-555555555555";
        // Read back below as a bounds height of 1180 and a native scale of 2.5.
        p.mainScreen = ScreenFacts{820, 1180, 2, 2.5};
        p.preferredLanguages = {"de-DE", "en-US"};
        p.localeIdentifier = "de_DE";
        p.timeZoneIdentifier = "Europe/Berlin";
        p.cellularProviders =
            std::map<std::string, CTCarrier>{{"0000000100000001", CTCarrier{"Carrier", "452", "04", "vn", true}}};
        p.radioAccessTechnologies =
            std::map<std::string, std::string>{{"0000000100000001", std::string(CTRadioAccessTechnologyLTE)}};
    });
    // Taken once and reused after the later update and the reset, which shows each call reads the
    // current profile.
    const auto device = UIDevice::current();
    EXPECT_EQ(device->model(), "iPad");
    EXPECT_EQ(device->systemVersion(), "17.2.1");
    EXPECT_EQ(device->userInterfaceIdiom(), UIUserInterfaceIdiom::pad);
    EXPECT_EQ(device->identifierForVendor(), "11111111-2222-4333-8444-555555555555");
    EXPECT_EQ(UIScreen::main()->bounds().height(), 1180);
    EXPECT_EQ(UIScreen::main()->nativeScale(), 2.5);
    EXPECT_EQ(Locale::preferredLanguages().front(), "de-DE");
    EXPECT_EQ(Locale::current().identifier, "de_DE");
    EXPECT_EQ(TimeZone::current().identifier, "Europe/Berlin");
    const auto info = CTTelephonyNetworkInfo::make();
    EXPECT_EQ(info->serviceSubscriberCellularProviders()->at("0000000100000001").mobileNetworkCode, "04");
    EXPECT_EQ(info->serviceCurrentRadioAccessTechnology()->begin()->second, "CTRadioAccessTechnologyLTE");

    updateDeviceProfile([](DeviceProfile& p) {
        // Both the stored value and the app-home source are turned off; only then does the device
        // report no identifier.
        p.identifierForVendor.reset();
        p.identifierForVendorFromAppHome = false;
    });
    EXPECT_FALSE(device->identifierForVendor()) << "a device without an identifier for vendor";

    // The host's values return, even through the device object taken before the overrides.
    resetDeviceProfile();
    EXPECT_EQ(device->systemName(), "Linux");
    EXPECT_FALSE(CTTelephonyNetworkInfo::make()->serviceSubscriberCellularProviders());
}

// A process killed during the first write of the identifier leaves its temporary beside it; an
// earlier version left the identifier readable by others. Neither stays after the first read.
TEST_F(DeviceProfileTest, IdentifierForVendorIsKeptInTheAppHome) {
    // Named like a temporary beside the identifier file, which the first read must remove.
    const std::string leftover = "identifierForVendor.Ab12Cd";
    TestAppHome first;
    qor::testing::writeFile(first.path() / leftover, "11111111-2222-4333-8444-555555555555");
    // No identifier file exists yet, so this read makes one and stores it in the app home.
    const auto made = UIDevice::current()->identifierForVendor();
    ASSERT_TRUE(made);
    EXPECT_EQ(made->size(), 36u);
    // 36 characters is the hyphenated UUID length; position 14 holds its version digit, 4 for a
    // random one.
    EXPECT_EQ((*made)[14], '4');
    std::string stored;
    std::getline(std::ifstream(first.path() / "identifierForVendor"), stored);
    EXPECT_EQ(stored, *made);
    // A second read returns the stored value rather than making a new one.
    EXPECT_EQ(UIDevice::current()->identifierForVendor(), made);
    EXPECT_FALSE(std::filesystem::exists(first.path() / leftover));

    // An app home from an earlier run already holds its identifier.
    TestAppHome second;
    const std::string earlier = "ABCDEF01-2345-4789-8BCD-EF0123456789";
    const auto file = second.path() / "identifierForVendor";
    // Written with a trailing newline and a world-readable mode; the read must return it without
    // the newline and tighten the mode to 0600.
    qor::testing::writeFile(file, earlier + "\n");
    std::filesystem::permissions(file, std::filesystem::perms(0644));
    // Even an empty leftover is removed.
    qor::testing::writeFile(second.path() / leftover, "");
    EXPECT_EQ(UIDevice::current()->identifierForVendor(), earlier);
    EXPECT_FALSE(std::filesystem::exists(second.path() / leftover));
    EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms(0600));
}

TEST_F(DeviceProfileTest, ReachabilityFollowsTheHostUnlessFixed) {
    // Made for the zero address; its flags follow the host's until the profile fixes them.
    const auto reachability = SCNetworkReachability::createWithZeroAddress();
    ASSERT_TRUE(reachability);
    EXPECT_EQ(reachability->flags(), hostReachabilityFlags());

    updateDeviceProfile([](DeviceProfile& p) {
        // Fixed flags replace the host's for every reader, including the object made before the
        // update.
        p.reachability =
            ReachabilityFacts::fixed(kSCNetworkReachabilityFlagsReachable | kSCNetworkReachabilityFlagsIsWWAN);
    });
    EXPECT_EQ(reachability->flags(), kSCNetworkReachabilityFlagsReachable | kSCNetworkReachabilityFlagsIsWWAN);
    // Pins the raw bit values (reachable 2, connection required 4, WWAN bit 18), so a change to
    // the constants fails here.
    EXPECT_EQ(*reachability->flags() & kSCNetworkReachabilityFlagsReachable, 2u);
    EXPECT_EQ(kSCNetworkReachabilityFlagsConnectionRequired, 4u);
    EXPECT_EQ(kSCNetworkReachabilityFlagsIsWWAN, 1u << 18);

    // With reachability unavailable no new object can be made and the existing one reports no
    // flags.
    updateDeviceProfile([](DeviceProfile& p) { p.reachability = ReachabilityFacts::unavailable(); });
    EXPECT_FALSE(SCNetworkReachability::createWithZeroAddress());
    EXPECT_FALSE(reachability->flags());

    // A sockaddr_in claiming the IPv6 family is refused; the reset comes first so the refusal is
    // due to the family, not to the unavailable override.
    sockaddr_in wrongFamily{};
    wrongFamily.sin_family = AF_INET6;
    resetDeviceProfile();
    EXPECT_FALSE(SCNetworkReachability::createWithAddress(wrongFamily));
}

TEST_F(DeviceProfileTest, OperatingSystemVersionCheckComparesNumericParts) {
    const auto withVersion = [](const std::string& version) {
        updateDeviceProfile([&](DeviceProfile& p) { p.systemVersion = version; });
    };
    withVersion("14.1");
    // A missing part counts below 1: 14.1 meets 14.1 but not 14.1.1.
    EXPECT_TRUE(isOperatingSystemAtLeast(14, 1));
    EXPECT_FALSE(isOperatingSystemAtLeast(14, 1, 1));
    withVersion("14.0.9");
    // Compared part by part: 14.0.9 is below 14.1 because 0 < 1 in the second part.
    EXPECT_FALSE(isOperatingSystemAtLeast(14, 1));
    withVersion("17");
    EXPECT_TRUE(isOperatingSystemAtLeast(14, 1));
    withVersion("6.1.0-18-amd64");
    EXPECT_TRUE(isOperatingSystemAtLeast(6, 1));
    EXPECT_FALSE(isOperatingSystemAtLeast(14, 1));
    // A version with no numbers meets nothing, not even 0.0.1.
    withVersion("unknown");
    EXPECT_FALSE(isOperatingSystemAtLeast(0, 0, 1));
}

TEST(LocaleFromEnvironment, TurnsPosixLocalesIntoLanguageTags) {
    // The encoding after the dot and the modifier after @ are dropped and the underscore becomes a
    // hyphen; C, POSIX and empty give no tag.
    EXPECT_EQ(languageTagFromPosixLocale("en_US.UTF-8"), "en-US");
    EXPECT_EQ(languageTagFromPosixLocale("de_DE@euro"), "de-DE");
    EXPECT_EQ(languageTagFromPosixLocale("fr"), "fr");
    EXPECT_FALSE(languageTagFromPosixLocale("C.UTF-8"));
    EXPECT_FALSE(languageTagFromPosixLocale("POSIX"));
    EXPECT_FALSE(languageTagFromPosixLocale(""));

    {
        // LANGUAGE is a colon-separated list whose duplicates and C are dropped, so
        // pt_BR:pt:pt_BR:C gives pt-BR, pt.
        ScopedEnvironment language("LANGUAGE", "pt_BR:pt:pt_BR:C");
        EXPECT_EQ(preferredLanguagesFromEnvironment(), (std::vector<std::string>{"pt-BR", "pt"}));
    }
    // Clearing these leaves LANG alone to decide the results below.
    ScopedEnvironment language("LANGUAGE", std::nullopt);
    ScopedEnvironment all("LC_ALL", std::nullopt);
    ScopedEnvironment messages("LC_MESSAGES", std::nullopt);
    {
        ScopedEnvironment lang("LANG", "sv_SE.UTF-8");
        EXPECT_EQ(preferredLanguagesFromEnvironment(), std::vector<std::string>{"sv-SE"});
        EXPECT_EQ(localeIdentifierFromEnvironment(), "sv_SE");
    }
    // LANG=C names no language, so both fall back to en-US and en_US.
    ScopedEnvironment lang("LANG", "C");
    EXPECT_EQ(preferredLanguagesFromEnvironment(), std::vector<std::string>{"en-US"});
    EXPECT_EQ(localeIdentifierFromEnvironment(), "en_US");
}

TEST(TimeZoneFromHost, PrefersTheTZVariable) {
    {
        // A leading colon is stripped.
        ScopedEnvironment tz("TZ", ":Asia/Tokyo");
        EXPECT_EQ(timeZoneIdentifierFromHost(), "Asia/Tokyo");
    }
    {
        // A full zoneinfo path, even under right/, yields the name after it.
        ScopedEnvironment tz("TZ", "/usr/share/zoneinfo/right/America/New_York");
        EXPECT_EQ(timeZoneIdentifierFromHost(), "America/New_York");
    }
    ScopedEnvironment tz("TZ", std::nullopt);
    // With TZ unset the host still supplies a name.
    EXPECT_FALSE(timeZoneIdentifierFromHost().empty());
}

// An update's function may read device facts and write the profile itself; updates from many
// threads each land, none lost, and no read sees half of one.
TEST_F(DeviceProfileTest, ReadsAndWritesFromManyThreadsStayConsistent) {
    // The function reads the profile through UIDevice and runs a nested update without
    // deadlocking; both changes land.
    updateDeviceProfile([](DeviceProfile& p) {
        p.name = UIDevice::current()->systemName() + " box";
        updateDeviceProfile([](DeviceProfile& inner) { inner.mainScreen.scale = 2; });
    });
    EXPECT_EQ(UIDevice::current()->name(), "Linux box");
    EXPECT_EQ(UIScreen::main()->scale(), 2.0);
    std::atomic<bool> torn{false};
    std::vector<std::thread> threads;
    // Threads 0 and 2 write model and version with the same number and each add 1 to the native
    // scale; threads 1 and 3 read whole profiles.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &torn] {
            for (int i = 0; i < 200; ++i) {
                if (t % 2 == 0) {
                    updateDeviceProfile([i](DeviceProfile& p) {
                        p.model = "m" + std::to_string(i);
                        p.systemVersion = "v" + std::to_string(i);
                        p.mainScreen.nativeScale += 1;
                    });
                } else {
                    const auto profile = currentDeviceProfile();
                    // A whole update has equal suffixes such as m17 and v17; the untouched default
                    // Linux is the only other model allowed.
                    if (profile.model.substr(1) != profile.systemVersion.substr(1) && profile.model != "Linux")
                        torn = true;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_FALSE(torn);
    // Two writers times 200 updates on a native scale starting at 1 give 401; any lost update
    // leaves it lower.
    EXPECT_EQ(currentDeviceProfile().mainScreen.nativeScale, 1.0 + 2 * 200);
}

}  // namespace
}  // namespace qor::platform
