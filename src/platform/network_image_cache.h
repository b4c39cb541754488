#pragma once

#include <QString>
#include <chrono>
#include <optional>

// Remote images (the home background) kept on disk between runs. An entry older than a week is
// dropped when the cache starts, so a changed image at the same address shows within that time.
class NetworkImageCache {
public:
    static constexpr std::chrono::hours kStalePeriod{24 * 7};

    // Creates the folder and drops stale entries; absent on success, else the error's text.
    static std::optional<QString> init(const QString& dir);
    static bool ready();
    // Where the image of `url` is kept (a hash of the address), whether or not it is there yet;
    // empty before a successful `init`.
    static QString entryPath(const QString& url);

    static void resetForTest();
};
