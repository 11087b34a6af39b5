/*
 * Reads a plain-text layout, one whitespace-separated entry per line, and builds a NativeAdView
 * from it. parse checks each entry: six words, a numeric frame, a first entry for the content
 * view, then known outlets of the right kind, each named once. Any failure throws
 * std::invalid_argument that carries the line number. instantiate makes the content view and
 * connects one new image view or label per outlet. loadNativeAdTemplate finds the "layout"
 * resource in a bundle, reads it under a size cap, and turns a missing file or a parse failure
 * into a fatal error.
 */
#include "Views/NativeAdTemplateLayout.h"

#include <algorithm>
#include <sstream>

#include "Platform/Foundation/NumberFormatter.h"
#include "Platform/Foundation/RegularFile.h"
#include "Platform/Support/FatalError.h"
#include "Platform/UIKit/UIImageView.h"
#include "Platform/UIKit/UILabel.h"

namespace qor {

namespace {

constexpr std::string_view imageKind = "UIImageView";
constexpr std::string_view labelKind = "UILabel";

// Splits on runs of whitespace, so leading, trailing or repeated spaces and tabs give no empty
// words, and a blank line gives an empty vector.
std::vector<std::string> words(std::string_view line) {
    std::istringstream stream{std::string(line)};
    std::vector<std::string> result;
    for (std::string word; stream >> word;) result.push_back(word);
    return result;
}

[[noreturn]] void reject(std::size_t lineNumber, const std::string& reason) {
    throw std::invalid_argument("line " + std::to_string(lineNumber) + ": " + reason);
}

// Words 2 to 5 are x, y, width and height. The caller has already checked for six words, so these
// indexes exist. A negative origin is kept, but "title UILabel 10 20 300 -1" is rejected for its
// height.
platform::CGRect frameOf(const std::vector<std::string>& entry, std::size_t lineNumber) {
    const platform::NumberFormatter reader;
    double values[4];
    for (std::size_t i = 0; i < 4; ++i) {
        const auto number = reader.number(entry[2 + i]);
        if (!number) reject(lineNumber, "\"" + entry[2 + i] + "\" is not a number");
        values[i] = *number;
    }
    if (values[2] < 0 || values[3] < 0) reject(lineNumber, "a negative size");
    return platform::CGRect{platform::CGPoint{values[0], values[1]}, platform::CGSize{values[2], values[3]}};
}

// Only iconImage and mainImage take an image view, and every other name maps to a label, unknown
// ones included. This is why parse checks the name against the outlet list before it checks the
// kind.
std::string_view kindOfOutlet(std::string_view name) {
    return name == "iconImage" || name == "mainImage" ? imageKind : labelKind;
}

// An image view is made with a default frame and then given the frame, while a label takes the
// frame at construction.
std::shared_ptr<platform::UIView> makeView(std::string_view kind, platform::CGRect frame) {
    if (kind == imageKind) {
        auto view = std::make_shared<platform::UIImageView>();
        view->setFrame(frame);
        return view;
    }
    return std::make_shared<platform::UILabel>(frame);
}

}  // namespace

NativeAdTemplateLayout NativeAdTemplateLayout::parse(std::string_view text) {
    NativeAdTemplateLayout layout;
    bool haveContent = false;
    std::size_t lineNumber = 0;
    std::istringstream lines{std::string(text)};
    for (std::string line; std::getline(lines, line);) {
        ++lineNumber;
        const auto entry = words(line);
        // Blank lines, and lines whose first word starts with "#", are skipped but still counted,
        // so errors point at the real text line. A "#" after other words stays part of the entry.
        if (entry.empty() || entry.front().starts_with("#")) continue;
        // The frame is read before the name is checked, so a bad number in the first entry is
        // reported as a number error.
        if (entry.size() != 6) reject(lineNumber, "expected a name, a kind and four numbers");
        const auto frame = frameOf(entry, lineNumber);
        if (!haveContent) {
            if (entry[0] != "contentView" || entry[1] != "NativeAdView") {
                reject(lineNumber, "the first entry must be \"contentView NativeAdView\"");
            }
            layout.contentFrame = frame;
            haveContent = true;
            continue;
        }
        const auto& names = NativeAdView::outletNames();
        if (std::find(names.begin(), names.end(), entry[0]) == names.end()) {
            reject(lineNumber, "no outlet \"" + entry[0] + "\"");
        }
        if (entry[1] != kindOfOutlet(entry[0])) {
            reject(lineNumber, "outlet \"" + entry[0] + "\" takes a " + std::string(kindOfOutlet(entry[0])));
        }
        // A linear scan for an earlier outlet with the same name, which is enough for a file of a
        // few dozen lines.
        const auto repeated = std::any_of(layout.outlets.begin(), layout.outlets.end(),
                                          [&](const Outlet& outlet) { return outlet.name == entry[0]; });
        if (repeated) reject(lineNumber, "outlet \"" + entry[0] + "\" appears twice");
        layout.outlets.push_back(Outlet{entry[0], entry[1], frame});
    }
    // Empty text, or text with only comments, fails here without a line number.
    if (!haveContent) throw std::invalid_argument("no \"contentView NativeAdView\" entry");
    return layout;
}

std::shared_ptr<NativeAdView> NativeAdTemplateLayout::instantiate() const {
    auto view = NativeAdView::make(contentFrame);
    // Outlets are connected in file order, each with a new view of its recorded kind and frame.
    for (const auto& outlet : outlets) view->connectOutlet(outlet.name, makeView(outlet.kind, outlet.frame));
    return view;
}

std::shared_ptr<NativeAdView> loadNativeAdTemplate(const platform::Bundle& resourceBundle, std::string_view name) {
    // The resource is looked up by name with the extension "layout", and it may be absent.
    const auto path = resourceBundle.urlForResource(name, "layout");
    // A template is a few dozen lines, one per outlet.
    constexpr std::size_t kMostTemplateBytes = 64 << 10;
    // A default FileRead has no contents, so a missing resource falls through to the fatal error
    // below. 64 << 10 caps the read at 65536 bytes.
    platform::FileRead read;
    if (path) {
        read = platform::readRegularFile(*path, kMostTemplateBytes, platform::Links::follow);
        platform::reportUnreadFile(*path, read);
    }
    const auto& text = read.contents;
    if (!text) platform::fatalError("Could not load the native ad template \"" + std::string(name) + "\"");
    try {
        // Parse and check failures surface as std::invalid_argument, and they are reported
        // together with the template's name.
        return NativeAdTemplateLayout::parse(*text).instantiate();
    } catch (const std::invalid_argument& failure) {
        platform::fatalError("The native ad template \"" + std::string(name) + "\" is unreadable: " + failure.what());
    }
}

}  // namespace qor
