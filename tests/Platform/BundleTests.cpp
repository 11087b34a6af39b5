/*
 * Tests the property-list reader and Bundle. A fixture plist with every value kind is read through
 * a Bundle over a temporary folder, malformed documents must throw PlatformError with a matching
 * reason, and blanks inside text nodes must survive. The Bundle tests cover the main bundle's info
 * dictionary set from code, loaded from a file and reset, the framework resource lookup driven by
 * QOR_RESOURCE_DIR, and the bundle path override. Tests that change the shared Bundle::main put
 * back the state they found. A last test round-trips the plist base64 codec.
 */
#include "Platform/Foundation/Bundle.h"

#include <gtest/gtest.h>

#include "Platform/Foundation/PlatformError.h"
#include "Platform/Support/Console.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TempDirectory.h"

namespace qor::platform {
namespace {

using qor::testing::ScopedEnvironment;
using qor::testing::TempDirectory;

// Covers every element kind once, including entity escapes with CDATA, an empty string, a nested
// dictionary and array, and base64 data split over indented lines.
constexpr const char* kAllKinds = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
  <!-- identity -->
  <key>CFBundleIdentifier</key>
  <string>io.example.app</string>
  <key>Escaped</key>
  <string>a &amp; b <![CDATA[<raw>]]></string>
  <key>Empty</key>
  <string/>
  <key>Count</key>
  <integer>-42</integer>
  <key>Big</key>
  <integer>9223372036854775807</integer>
  <key>Ratio</key>
  <real>2.5</real>
  <key>Yes</key>
  <true/>
  <key>No</key>
  <false/>
  <key>Blob</key>
  <data>
    AAEC
    /w==
  </data>
  <key>When</key>
  <date>2024-03-05T14:07:09Z</date>
  <key>QORSDKConfig</key>
  <dict>
    <key>writeKey</key>
    <string>abc</string>
    <key>list</key>
    <array>
      <integer>1</integer>
      <string>two</string>
      <array/>
    </array>
  </dict>
</dict>
</plist>
)";

TEST(PropertyList, ReadsEveryValueKindFromAFile) {
    TempDirectory dir;
    const auto bundle = Bundle::make(dir.path());
    ASSERT_TRUE(bundle);
    // The file is written after the Bundle is made, so Bundle::make does not read Info.plist; it
    // is read when infoDictionary is called.
    dir.write("Info.plist", kAllKinds);

    const auto info = bundle->infoDictionary();
    ASSERT_TRUE(info);
    EXPECT_EQ(bundle->bundleIdentifier(), "io.example.app");
    EXPECT_EQ(*info->at("Escaped").asString(), "a & b <raw>");
    EXPECT_EQ(*info->at("Empty").asString(), "");
    EXPECT_EQ(*info->at("Count").asInteger(), -42);
    // The largest int64 value must parse without overflow.
    EXPECT_EQ(*info->at("Big").asInteger(), INT64_MAX);
    EXPECT_EQ(*info->at("Ratio").asReal(), 2.5);
    EXPECT_EQ(*info->at("Yes").asBool(), true);
    EXPECT_EQ(*info->at("No").asBool(), false);
    // Line breaks and indentation inside <data> are skipped before decoding.
    EXPECT_EQ(*info->at("Blob").asData(), (Data{0x00, 0x01, 0x02, 0xff}));
    // A <date> value comes back as its original text.
    EXPECT_EQ(*info->at("When").asString(), "2024-03-05T14:07:09Z");

    const auto config = bundle->objectForInfoDictionaryKey("QORSDKConfig");
    ASSERT_TRUE(config && config->isDictionary());
    EXPECT_EQ(config->asDictionary()->at("writeKey"), PlistValue("abc"));
    const auto& list = *config->asDictionary()->at("list").asArray();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], PlistValue(1));
    EXPECT_EQ(list[1], PlistValue("two"));
    EXPECT_EQ(list[2], PlistValue(PlistArray{}));
}

TEST(PropertyList, RejectsMalformedInputWithAReason) {
    const auto expectCorrupt = [](const std::string& xml, const std::string& fragment) {
        try {
            parsePropertyList(xml);
            ADD_FAILURE() << "accepted: " << xml;
        } catch (const PlatformError& error) {
            EXPECT_EQ(error.code(), PlatformError::Code::propertyListCorrupt);
            EXPECT_NE(std::string(error.what()).find(fragment), std::string::npos) << error.what();
        }
    };
    // Each malformed input is paired with a fragment the error message must contain; an input that
    // parses is reported as a failure.
    expectCorrupt("<plist><dict><key>a</key></dict></plist>", "key \"a\" has no value");
    expectCorrupt("<plist><dict><string>x</string></dict></plist>", "without a preceding <key>");
    expectCorrupt("<plist><integer>12x</integer></plist>", "<integer>");
    // One past INT64_MAX is rejected, while INT64_MIN below is accepted, so the range check covers
    // both ends exactly.
    expectCorrupt("<plist><integer>9223372036854775808</integer></plist>", "out of range");
    expectCorrupt("<plist><data>!!!</data></plist>", "base64");
    expectCorrupt("<plist><widget/></plist>", "unknown element <widget>");
    expectCorrupt("<plist><dict>", "Property list is not valid");
    // A binary plist header is refused rather than parsed as XML.
    expectCorrupt("bplist00\x01\x02", "binary");

    EXPECT_EQ(*parsePropertyList("<plist><integer>-9223372036854775808</integer></plist>").asInteger(), INT64_MIN);
}

TEST(PropertyList, TextsKeepTheirBlanks) {
    // Keys and strings keep their surrounding blanks and join CDATA with the text around it, while
    // the integer's blanks are trimmed: " 7 " reads as 7.
    const auto value = parsePropertyList(
        "<plist><dict>\n  <key> </key>\n  <string>  </string>\n  <key>b</key> <string> x <![CDATA[y]]> </string>\n"
        "  <key>n</key> <integer> 7 </integer>\n</dict></plist>");
    const auto& dictionary = *value.asDictionary();
    ASSERT_EQ(dictionary.size(), 3u);
    EXPECT_EQ(dictionary.at(" "), PlistValue("  "));
    EXPECT_EQ(dictionary.at("b"), PlistValue(" x y "));
    EXPECT_EQ(dictionary.at("n"), PlistValue(7));
}

TEST(PropertyList, ExplicitLoadReportsWhatIsWrongAndIgnoredFileIsNoDictionary) {
    TempDirectory dir;
    const auto bundle = Bundle::make(dir.path());
    ASSERT_TRUE(bundle);
    try {
        bundle->loadInfoDictionary(dir.file("missing.plist"));
        ADD_FAILURE();
    } catch (const PlatformError& error) {
        EXPECT_EQ(error.code(), PlatformError::Code::fileNoSuchFile);
    }
    const auto arrayRoot = dir.write("array.plist", "<plist><array/></plist>");
    // The root must be a dictionary; an array root is rejected.
    EXPECT_THROW(bundle->loadInfoDictionary(arrayRoot), PlatformError);

    // A broken Info.plist beside the code counts as none, never as a crash; why is told once, as a
    // console line that names the file but not the folder the app lives in.
    dir.write("Info.plist", "<plist><dict><key>a</key>");
    std::vector<std::string> lines;
    // setConsoleWriter returns the previous writer, which is restored below so later tests print
    // as before.
    auto previous = setConsoleWriter([&lines](std::string_view line) { lines.emplace_back(line); });
    EXPECT_FALSE(bundle->infoDictionary());
    EXPECT_FALSE(bundle->bundleIdentifier());
    setConsoleWriter(std::move(previous));
    // Two reads of the broken file produce only one console line.
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_TRUE(lines[0].starts_with("QORUniversalSDK: ignoring Info.plist: Property list is not valid")) << lines[0];
    EXPECT_EQ(lines[0].find(dir.path().string()), std::string::npos) << lines[0];
}

TEST(Bundle, MainBundleTakesAnInfoDictionaryFromCodeOrFromAnExplicitFile) {
    const auto main = Bundle::main();
    // Bundle::main is shared, so the test clears any dictionary left by earlier tests before
    // checking the empty state.
    main->resetInfoDictionary();
    // The test executable has no Info.plist beside it.
    EXPECT_FALSE(main->infoDictionary());
    EXPECT_FALSE(main->bundleIdentifier());
    EXPECT_FALSE(main->objectForInfoDictionaryKey("CFBundleShortVersionString"));

    main->setInfoDictionary(PlistDictionary{{"CFBundleIdentifier", 7}, {"CFBundleName", "Plain"}});
    // A CFBundleIdentifier that is not a string gives no identifier.
    EXPECT_FALSE(main->bundleIdentifier()) << "a non-text identifier is no identifier";
    main->setLocalizedInfoDictionary(PlistDictionary{{"CFBundleName", "Localized"}});
    // A value in the localized dictionary takes precedence over the same key in the info
    // dictionary.
    EXPECT_EQ(main->objectForInfoDictionaryKey("CFBundleName"), PlistValue("Localized"));

    TempDirectory dir;
    main->loadInfoDictionary(dir.write("App.plist", kAllKinds));
    EXPECT_EQ(main->bundleIdentifier(), "io.example.app");

    // reset clears both the plain and the localized dictionary.
    main->resetInfoDictionary();
    EXPECT_FALSE(main->infoDictionary());
    EXPECT_FALSE(main->localizedInfoDictionary());
}

TEST(Bundle, FindsTheFrameworkResourcesThroughTheResourceFolderVariable) {
    TempDirectory dir;
    std::filesystem::create_directories(dir.file("QORSDK.bundle"));
    dir.write("QORSDK.bundle/close.png", "png");
    {
        // Without the variable the build tree's own resources are found, as an installation's are.
        ScopedEnvironment resources("QOR_RESOURCE_DIR", std::nullopt);
        const auto built = Bundle::frameworkBundle()->urlForResource("QORSDK", "bundle");
        ASSERT_TRUE(built);
        // The build tree's bundle is found inside a folder named QORUniversalSDK.
        EXPECT_EQ(built->parent_path().filename(), "QORUniversalSDK");
    }
    ScopedEnvironment resources("QOR_RESOURCE_DIR", dir.path().string());
    const auto url = Bundle::frameworkBundle()->urlForResource("QORSDK", "bundle");
    ASSERT_TRUE(url);
    EXPECT_EQ(*url, dir.file("QORSDK.bundle"));

    const auto resourceBundle = Bundle::make(*url);
    ASSERT_TRUE(resourceBundle);
    EXPECT_EQ(resourceBundle->urlForResource("close", "png"), dir.file("QORSDK.bundle/close.png"));
    EXPECT_FALSE(resourceBundle->urlForResource("open", "png"));
    // Bundle::make refuses a path that is a file.
    EXPECT_FALSE(Bundle::make(dir.file("QORSDK.bundle/close.png"))) << "a file is not a bundle";
}

TEST(Bundle, AppExtensionPathIsDeclaredThroughTheBundlePath) {
    const auto main = Bundle::main();
    const auto original = main->bundlePath();
    EXPECT_FALSE(original.ends_with(".appex"));
    main->setBundlePath("/opt/host/Widget.appex");
    EXPECT_EQ(main->bundlePath(), "/opt/host/Widget.appex");
    // Restores the path so later tests see the real main bundle.
    main->setBundlePath(original);
}

TEST(Base64, RoundTripsEveryTailLengthAndRefusesGarbage) {
    // Lengths 0 to 6 cover each remainder of three at least twice, so every padding case is
    // round-tripped.
    for (std::size_t length = 0; length < 7; ++length) {
        Data bytes;
        for (std::size_t i = 0; i < length; ++i) bytes.push_back(static_cast<std::uint8_t>(0xF0 + i));
        EXPECT_EQ(plist::base64Decode(plist::base64Encode(bytes)), bytes) << length;
    }
    EXPECT_EQ(plist::base64Encode(dataFromString("Man")), "TWFu");
    EXPECT_EQ(plist::base64Encode(dataFromString("Ma")), "TWE=");
    EXPECT_FALSE(plist::base64Decode("TWFu*"));
    // Padding in the middle and a lone character are both refused.
    EXPECT_FALSE(plist::base64Decode("TW=u"));
    EXPECT_FALSE(plist::base64Decode("T"));
}

}  // namespace
}  // namespace qor::platform
