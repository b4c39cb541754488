#pragma once

#include <QString>
#include <memory>

struct OsVersionInfo {
    quint32 majorVersion = 0;  // 0 when the version cannot be read
    quint32 minorVersion = 0;
    quint32 buildNumber = 0;
    QString productName;
};

// The operating system's version, read once per instance.
class OsVersion {
public:
    virtual ~OsVersion() = default;
    virtual OsVersionInfo info() const = 0;

    static const OsVersion& current();
    static void setForTest(std::unique_ptr<OsVersion> version);
    static void resetForTest();
};

// This machine is not Windows: its Windows version numbers are unreadable (0), which every version
// check lets pass; the product name is the system's own.
class HostOsVersion : public OsVersion {
public:
    OsVersionInfo info() const override;
};
