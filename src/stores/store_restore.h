#pragma once

#include <QList>
#include <QLockFile>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <optional>

// Putting restored store files in place of the profile directory's own as one step that a kill cannot
// cut in half. The new files wait in a staging folder beside the stores; a journal there names every
// store the step replaces, so the next start after a kill either finds the step committed (the new set
// is whole) or puts every old file back. The folder goes when the step ends, either way.
class StoreRestore {
public:
    // One store on its way in: the checked file in the staging folder and the store's own name.
    struct Member {
        QString stagedName;  // file name inside the staging folder
        QString storeName;   // file name inside the profile directory
    };

    // Makes a staging folder beside the stores, held by this process while the step runs.
    StoreRestore();
    ~StoreRestore();
    StoreRestore(const StoreRestore&) = delete;
    StoreRestore& operator=(const StoreRestore&) = delete;

    // Absent when the staging folder is ready, else why not.
    std::optional<QString> error() const { return error_; }
    QString stagingPath() const;

    // Replaces the stores with the staged files, all or none. Absent on success, else the error text;
    // on an error every store is as it was.
    std::optional<QString> replace(const QList<Member>& members);

    // A start's look at staging folders that a killed restore left: a committed step is finished, any
    // other one is rolled back, and every such folder that no running restore holds is removed.
    // Answers how many were found.
    static int recoverLeftovers();

    static constexpr const char* kJournalName = "restore-journal.json";

private:
    std::unique_ptr<QTemporaryDir> staging_;
    std::unique_ptr<QLockFile> lock_;
    std::optional<QString> error_;
};
