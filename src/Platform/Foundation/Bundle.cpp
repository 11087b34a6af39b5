/*
 * Gives a folder, with its Info.plist dictionary read lazily under one mutex, and a lookup of
 * resource files across a list of folders. Every read of the info goes through readInfo: it takes
 * mutex_, lets loadFromDiskIfNeeded parse the file on the first read only, runs the caller's
 * reader, then writes any parse failure to the console once the lock is released. Setters and
 * resetInfoDictionary take the same mutex and decide whether the next read goes back to disk. Each
 * bundle keeps a function that lists its search folders, and urlForResource calls it on every
 * lookup.
 */
#include "Platform/Foundation/Bundle.h"

#include <dlfcn.h>

#include <system_error>

#include "Platform/Foundation/PlatformError.h"
#include "Platform/Support/ASCIIText.h"
#include "Platform/Support/Console.h"
#include "Platform/Support/ProcessInfo.h"

namespace qor::platform {
namespace {

constexpr std::string_view kInfoPlist = "Info.plist";

// Search list for the main bundle and for bundles from make. It calls bundlePath() on every
// lookup, so a path changed by setBundlePath takes effect at once.
std::vector<std::filesystem::path> ownFolder(const Bundle& bundle) { return {bundle.bundlePath()}; }

std::vector<std::filesystem::path> frameworkSearchPaths(const Bundle& bundle) {
    std::vector<std::filesystem::path> paths;
    // Read on each lookup. An unset or empty variable adds no folder.
    if (auto dir = environmentValue("QOR_RESOURCE_DIR"); dir && !dir->empty()) paths.emplace_back(*dir);
    paths.push_back(executableDirectory());
    // The bundle path here is the library's folder. For /usr/lib/x86_64-linux-gnu, the first
    // candidate is /usr/lib/share/QORUniversalSDK and the second is /usr/share/QORUniversalSDK.
    const std::filesystem::path library(bundle.bundlePath());
    paths.push_back(library.parent_path() / "share" / "QORUniversalSDK");
    paths.push_back(library.parent_path().parent_path() / "share" / "QORUniversalSDK");
    return paths;
}

// The folder of the shared object that holds this function: the framework's own location.
std::string libraryFolder() {
    Dl_info info{};
    // dladdr on this function's own address names the shared object that holds it. canonical
    // resolves symlinks, so the parent is the real folder. If either step fails, the executable's
    // folder is used.
    if (dladdr(reinterpret_cast<void*>(&libraryFolder), &info) != 0 && info.dli_fname != nullptr) {
        std::error_code error;
        auto path = std::filesystem::canonical(info.dli_fname, error);
        if (!error) return path.parent_path().string();
    }
    return executableDirectory().string();
}

// Errors from readPropertyListFile are not caught here and reach the caller unchanged. Only a root
// that is not a dictionary raises propertyListCorrupt here. The dictionary is returned by value.
PlistDictionary dictionaryFromFile(const std::filesystem::path& file) {
    PlistValue value = readPropertyListFile(file);
    auto* dictionary = value.asDictionary();
    if (dictionary == nullptr) {
        throw PlatformError(PlatformError::Code::propertyListCorrupt,
                            "Info dictionary \"" + file.string() + "\" is not a <dict>", file.string());
    }
    return *dictionary;
}

}  // namespace

// searchPaths picks the lookup policy: ownFolder or frameworkSearchPaths.
Bundle::Bundle(std::string path, std::vector<std::filesystem::path> (*searchPaths)(const Bundle&))
    : path_(std::move(path)), searchPaths_(searchPaths) {}

std::shared_ptr<Bundle> Bundle::main() {
    // Built once through thread-safe static initialisation and never deleted, so the shared_ptr
    // stays valid even during static destruction at exit.
    static const auto* bundle =
        new std::shared_ptr<Bundle>(std::make_shared<Bundle>(executableDirectory().string(), &ownFolder));
    return *bundle;
}

std::shared_ptr<Bundle> Bundle::frameworkBundle() {
    // Same one-time construction as main(), rooted at the folder of the loaded library.
    static const auto* bundle =
        new std::shared_ptr<Bundle>(std::make_shared<Bundle>(libraryFolder(), &frameworkSearchPaths));
    return *bundle;
}

std::shared_ptr<Bundle> Bundle::make(const std::filesystem::path& path) {
    std::error_code error;
    // The error_code overload keeps this from throwing: a path whose status cannot be read counts
    // as not a folder.
    if (path.empty() || !std::filesystem::is_directory(path, error)) return nullptr;
    return std::make_shared<Bundle>(path.string(), &ownFolder);
}

std::string Bundle::bundlePath() const {
    std::lock_guard lock(mutex_);
    return path_;
}

void Bundle::setBundlePath(std::string path) {
    std::lock_guard lock(mutex_);
    path_ = std::move(path);
}

// The caller holds mutex_, which is why path_ is read directly here.
std::optional<std::string> Bundle::loadFromDiskIfNeeded() const {
    if (infoLoaded_) return std::nullopt;
    // Set before the attempt, so a missing or broken file is examined only once until
    // resetInfoDictionary.
    infoLoaded_ = true;
    const std::filesystem::path file = std::filesystem::path(path_) / kInfoPlist;
    std::error_code error;
    // A missing file is not an error. info_ stays empty and nothing is reported.
    if (!std::filesystem::exists(file, error)) return std::nullopt;
    try {
        info_ = dictionaryFromFile(file);
    } catch (const PlatformError& failure) {
        // The file's name is all a developer needs to find it; its folder says where the app lives.
        return replacingOccurrences(failure.what(), file.string(), file.filename().string());
    }
    return std::nullopt;
}

template <class Read>
auto Bundle::readInfo(Read read) const {
    std::optional<std::string> ignored;
    // Called in place so the lock_guard is released before the console write below.
    auto result = [&] {
        std::lock_guard lock(mutex_);
        ignored = loadFromDiskIfNeeded();
        return read();
    }();
    if (ignored) writeConsoleLine("QORUniversalSDK: ignoring Info.plist: ", *ignored);
    return result;
}

std::optional<PlistDictionary> Bundle::infoDictionary() const {
    return readInfo([this] { return info_; });
}

std::optional<PlistDictionary> Bundle::localizedInfoDictionary() const {
    // No disk load happens here: the localized dictionary exists only when set in code.
    std::lock_guard lock(mutex_);
    return localizedInfo_;
}

std::optional<PlistValue> Bundle::objectForInfoDictionaryKey(std::string_view key) const {
    // Reading through readInfo loads Info.plist first, so a key present only in the file is still
    // found.
    return readInfo([&]() -> std::optional<PlistValue> {
        // A localized value wins over the plain one, as for a localized Info.plist.
        const std::optional<PlistDictionary>* sources[] = {&localizedInfo_, &info_};
        for (const auto* source : sources) {
            if (!*source) continue;
            if (auto found = (*source)->find(std::string(key)); found != (*source)->end()) return found->second;
        }
        return std::nullopt;
    });
}

std::optional<std::string> Bundle::bundleIdentifier() const {
    return readInfo([this]() -> std::optional<std::string> {
        if (!info_) return std::nullopt;
        const auto found = info_->find("CFBundleIdentifier");
        if (found == info_->end()) return std::nullopt;
        // A CFBundleIdentifier that is present but not a string gives nullopt.
        if (const auto* text = found->second.asString()) return *text;
        return std::nullopt;
    });
}

void Bundle::setInfoDictionary(std::optional<PlistDictionary> dictionary) {
    std::lock_guard lock(mutex_);
    info_ = std::move(dictionary);
    // Marking the info loaded stops a later lazy read from replacing this value with the file's.
    infoLoaded_ = true;
}

void Bundle::setLocalizedInfoDictionary(std::optional<PlistDictionary> dictionary) {
    std::lock_guard lock(mutex_);
    localizedInfo_ = std::move(dictionary);
}

void Bundle::loadInfoDictionary(const std::filesystem::path& plistFile) {
    // Parsed before any lock is taken, so a throw leaves the current dictionary and the loaded
    // flag as they were.
    PlistDictionary dictionary = dictionaryFromFile(plistFile);
    setInfoDictionary(std::move(dictionary));
}

void Bundle::resetInfoDictionary() {
    std::lock_guard lock(mutex_);
    info_.reset();
    localizedInfo_.reset();
    // Both dictionaries are dropped, but only the plain one is read from disk again.
    infoLoaded_ = false;
}

// For example, ("QORSDK", "bundle") looks for "QORSDK.bundle", and an empty extension adds no dot.
// The first folder holding the file wins, and an exists() error counts as absent. searchPaths_
// runs without mutex_ held because the search functions call bundlePath(), which locks it.
std::optional<std::filesystem::path> Bundle::urlForResource(std::string_view name, std::string_view extension) const {
    if (name.empty()) return std::nullopt;
    std::string file(name);
    if (!extension.empty()) {
        file += '.';
        file += extension;
    }
    for (const auto& folder : searchPaths_(*this)) {
        const auto candidate = folder / file;
        std::error_code error;
        if (std::filesystem::exists(candidate, error)) return candidate;
    }
    return std::nullopt;
}

}  // namespace qor::platform
