#pragma once

#include <QString>
#include <memory>

// The per-user folders the platform gives the program.
class AppDirectories {
public:
    virtual ~AppDirectories() = default;

    // The application-support folder (not created here); empty when the platform gives none.
    virtual QString applicationSupportDir() const = 0;
    virtual QString temporaryDir() const = 0;
    virtual QString documentsDir() const = 0;
    // The user's data folder (the one whose "applications" folder holds desktop entries); empty when
    // the platform gives none.
    virtual QString userDataDir() const = 0;
    // The user's configuration folder (the one whose "mimeapps.list" names default handlers); empty
    // when the platform gives none.
    virtual QString userConfigDir() const = 0;

    static const AppDirectories& current();
    static void setForTest(std::unique_ptr<AppDirectories> dirs);
    static void resetForTest();
};

// This machine's folders from QStandardPaths.
class StandardAppDirectories : public AppDirectories {
public:
    QString applicationSupportDir() const override;
    QString temporaryDir() const override;
    QString documentsDir() const override;
    QString userDataDir() const override;
    QString userConfigDir() const override;
};

// Fixed folders, for tests.
class FixedAppDirectories : public AppDirectories {
public:
    FixedAppDirectories(QString applicationSupport, QString temporary, QString documents,
                        QString userData = QString(), QString userConfig = QString())
        : applicationSupport_(std::move(applicationSupport)),
          temporary_(std::move(temporary)),
          documents_(std::move(documents)),
          userData_(std::move(userData)),
          userConfig_(std::move(userConfig))
    {
    }
    QString applicationSupportDir() const override { return applicationSupport_; }
    QString temporaryDir() const override { return temporary_; }
    QString documentsDir() const override { return documents_; }
    QString userDataDir() const override { return userData_; }
    QString userConfigDir() const override { return userConfig_; }

private:
    QString applicationSupport_;
    QString temporary_;
    QString documents_;
    QString userData_;
    QString userConfig_;
};
