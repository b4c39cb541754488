// The restore's step into the profile directory, cut by real kills: whatever moment a restore dies at,
// the next start finds either the whole old set of stores or the whole new one, and no staging folder.
#include "stores/store_restore.h"
#include "store_test_helpers.h"
#include "stores/server_manager.h"
#include "support/temp_profile_dir.h"
#include "support/wait.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <csignal>

namespace {

const QStringList kStores{"zelvin_subscribe.json", "zelvin_routing_group.json", "zelvin_subscribe_use.json",
                          "zelvin_setting.json"};

// One set of the four stores, each naming its set; the profile store holds one profile of that name.
QByteArray storeText(const QString& store, char set)
{
    const QByteArray name(1, set);
    if (store == kStores[0])
        return R"({"items": [{"groupid": ")" + name + R"(", "type": "singbox", "remark": ")" + name +
               R"(", "servers": [{"type": "socks", "tag": ")" + name + R"(1", "server": "192.0.2.1",
               "server_port": 1080}]}]})";
    // Padding makes each copy take a moment, so kills land inside the step as well as between stores.
    return R"({"set": ")" + name + R"(", "pad": ")" + QByteArray(64 * 1024, set) + R"("})";
}

class StoreRestoreTest : public test::TempProfileDir {
protected:
    void putSet(char set) const
    {
        for (const QString& store : kStores)
            writeFile(store, storeText(store, set));
    }
    // The set every store holds, or 0 when they disagree or one is missing.
    char setOnDisk() const
    {
        char found = 0;
        for (const QString& store : kStores) {
            if (!QFile::exists(file(store)))
                return 0;
            const QByteArray text = readFile(store);
            char set = 0;
            for (char candidate : {'A', 'B'})
                if (text == storeText(store, candidate))
                    set = candidate;
            if (set == 0 || (found != 0 && set != found))
                return 0;
            found = set;
        }
        return found;
    }
    QStringList stagingFolders() const
    {
        return QDir(path()).entryList({QStringLiteral(".restore-*")}, QDir::Dirs | QDir::Hidden);
    }
    // A child that restores the two sets in turn, for ever.
    pid_t spawnRestorer() const
    {
        const pid_t pid = ::fork();
        if (pid != 0)
            return pid;
        for (int round = 0;; ++round) {
            const char set = round % 2 ? 'A' : 'B';
            StoreRestore step;
            if (step.error())
                ::_exit(2);
            QList<StoreRestore::Member> members;
            for (const QString& store : kStores) {
                QFile staged(QDir(step.stagingPath()).filePath(store));
                if (!staged.open(QIODevice::WriteOnly) || staged.write(storeText(store, set)) < 0)
                    ::_exit(3);
                members.append({store, store});
            }
            if (step.replace(members))
                ::_exit(4);
        }
    }
};

TEST_F(StoreRestoreTest, AStartAfterAKillAtAnyPointFindsTheOldOrTheNewSetAndNoStagingFolder)
{
    putSet('A');
    const quint32 seed = QRandomGenerator::global()->generate();
    SCOPED_TRACE("seed " + std::to_string(seed));
    QRandomGenerator random(seed);
    int interrupted = 0;
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const pid_t child = spawnRestorer();
        ASSERT_GT(child, 0);
        ::usleep(useconds_t(random.bounded(200, 40000)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the restorer ended by itself: status " << status;

        // The start's clean-up, then the stores as the start reads them.
        interrupted += StoreRestore::recoverLeftovers();
        EXPECT_EQ(stagingFolders(), QStringList());
        const char set = setOnDisk();
        ASSERT_NE(set, 0) << "the stores mix two sets or one is missing";
        ServerManager::resetForTest();
        test::run(ServerManager::loadServerConfig());
        ASSERT_TRUE(ServerManager::getByGroupId(QString(QChar(set))));
        EXPECT_TRUE(ServerManager::getByGroupId(QString(QChar(set)))->getByTag(QString(QChar(set)) + "1"));
    }
    EXPECT_GT(interrupted, 0) << "no kill landed inside a restore";
}

// A restore of a running instance is its own: a second start leaves its staging folder alone.
TEST_F(StoreRestoreTest, ARunningRestoreIsNotTakenForALeftOver)
{
    putSet('A');
    StoreRestore running;
    ASSERT_FALSE(running.error());
    EXPECT_EQ(StoreRestore::recoverLeftovers(), 0);
    EXPECT_EQ(stagingFolders().size(), 1);
    for (const QString& store : kStores) {
        QFile staged(QDir(running.stagingPath()).filePath(store));
        ASSERT_TRUE(staged.open(QIODevice::WriteOnly));
        staged.write(storeText(store, 'B'));
    }
    QList<StoreRestore::Member> members;
    for (const QString& store : kStores)
        members.append({store, store});
    EXPECT_FALSE(running.replace(members));
    EXPECT_EQ(setOnDisk(), 'B');
}

}  // namespace
