/*
 * Runs the file helpers on real files in a temporary profile folder: short reads from either end,
 * strict decoding, deleting, listing and saving. The readers answer with an empty optional when
 * they fail, whereas the writers answer with an error text and use an empty optional for success.
 * The later tests make saves fail through a full device, a folder that takes no new files, killed
 * processes and a small volume. What they check is that a failed save is reported and that the old
 * store stays whole.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include "foundation/file_utils.h"
#include "support/small_volume.h"
#include "support/temp_profile_dir.h"

namespace {

class FileUtilsTest : public test::TempProfileDir {};

TEST_F(FileUtilsTest, ValidJsonFileLooksOnlyAtTheFirstCharacter)
{
    struct Case {
        const char* name;
        QByteArray content;
        bool valid;
    };
    // Any decoded first character other than { fails, even a blank before a valid object. A file
    // with nothing to judge passes, be it empty or, as checked below, missing.
    const Case cases[] = {
        {"object", "{}", true},
        {"one byte bracket", "[", false},
        {"array", "[1, 2]", false},
        {"blank first", " {}", false},
        {"empty", "", true},
        // The two-byte peek cuts the byte-order mark, which does not decode: the file passes.
        {"byte-order mark", "\xEF\xBB\xBF{}", true},
    };
    for (const Case& c : cases) {
        writeFile(c.name, c.content);
        EXPECT_EQ(FileUtils::validJsonFile(file(c.name)), c.valid) << c.name;
    }
    EXPECT_TRUE(FileUtils::validJsonFile(file("missing")));
}

TEST_F(FileUtilsTest, PeeksAtStartAndEnd)
{
    writeFile("one", "{");
    auto one = FileUtils::readAsString(file("one"));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->content, QString("{"));
    EXPECT_FALSE(one->truncated);

    // Without a size the peek takes two bytes, so these seven are cut after the first quote.
    writeFile("long", "{\"a\":1}");
    auto head = FileUtils::readAsString(file("long"));
    ASSERT_TRUE(head);
    EXPECT_EQ(head->content, QString("{\""));
    EXPECT_TRUE(head->truncated);
    EXPECT_FALSE(FileUtils::readAsString(file("missing")));

    // The tail of 1024 bytes: a shorter file is whole, a file of exactly 1024 bytes counts as cut.
    for (int size : {1023, 1024, 3000}) {
        QByteArray bytes;
        // The letters repeat every 26 bytes, which does not divide 1024, so a tail taken from the
        // wrong place would not match.
        for (int i = 0; i < size; ++i)
            bytes.append(char('a' + i % 26));
        writeFile("tail", bytes);
        auto tail = FileUtils::readAsUint8ListReverse(file("tail"));
        ASSERT_TRUE(tail) << size;
        EXPECT_EQ(tail->content, bytes.right(1024)) << size;
        EXPECT_EQ(tail->truncated, size >= 1024) << size;
    }
    EXPECT_FALSE(FileUtils::readAsUint8ListReverse(file("missing")));
}

TEST_F(FileUtilsTest, ReadAsStringReverseStartsAfterTheFirstLineBreak)
{
    QByteArray log;
    int n = 0;
    while (log.size() < 30000)
        log += "line " + QByteArray::number(n++) + " of the log\n";
    // The loop overshoots, and the size check further down needs exactly 30000 bytes.
    log.truncate(30000);
    writeFile("app.log", log);

    auto tail = FileUtils::readAsStringReverse(file("app.log"), 20480);
    ASSERT_TRUE(tail);
    EXPECT_TRUE(tail->truncated);
    const QByteArray last = log.right(20480);
    // The first line of a cut tail is usually a fragment, so everything up to and including its
    // line break is dropped.
    EXPECT_EQ(tail->content, QString::fromUtf8(last.mid(last.indexOf('\n') + 1)));

    auto whole = FileUtils::readAsStringReverse(file("app.log"), 40000);
    ASSERT_TRUE(whole);
    EXPECT_FALSE(whole->truncated);
    EXPECT_EQ(whole->content.size(), 30000);

    writeFile("nobreak", "abcdef");
    auto noBreak = FileUtils::readAsStringReverse(file("nobreak"), 4);
    ASSERT_TRUE(noBreak);
    // There is no line break to start after, so all four bytes are kept.
    EXPECT_EQ(noBreak->content, QString("cdef"));

    // Four bytes that begin inside "ü" (two bytes) do not decode strictly.
    writeFile("split", "x\xC3\xBCyz\n");
    // Nothing follows the line break in this tail, so the failure shows that the bytes before the
    // break are decoded too, and not just the part that would be returned.
    EXPECT_FALSE(FileUtils::readAsStringReverse(file("split"), 4));
    // The fifth byte completes the letter, so the tail decodes.
    EXPECT_TRUE(FileUtils::readAsStringReverse(file("split"), 5));
}

TEST_F(FileUtilsTest, DeletePathAnswersTrueForWhatIsGone)
{
    EXPECT_FALSE(FileUtils::deletePath(""));
    // A missing file is already in the wanted state and counts as success, unlike the empty path
    // above.
    EXPECT_TRUE(FileUtils::deletePath(file("missing")));

    writeFile("f.txt", "x");
    EXPECT_TRUE(FileUtils::deletePath(file("f.txt")));
    EXPECT_FALSE(QFile::exists(file("f.txt")));

    writeFile("full/inner.txt", "x");
    // Without the second argument a folder that still holds something is refused and left
    // untouched.
    EXPECT_FALSE(FileUtils::deletePath(file("full")));
    EXPECT_TRUE(QFile::exists(file("full/inner.txt")));
    EXPECT_TRUE(FileUtils::deletePath(file("full"), true));
    EXPECT_FALSE(QFileInfo::exists(file("full")));

    // A link to a folder goes, the folder it points at stays.
    writeFile("target/keep.txt", "x");
    ASSERT_TRUE(QFile::link(file("target"), file("link")));
    EXPECT_TRUE(FileUtils::deletePath(file("link"), true));
    EXPECT_TRUE(QFile::exists(file("target/keep.txt")));
}

TEST_F(FileUtilsTest, ReadAndDeleteKeepsAnUndecodableFile)
{
    writeFile("service_error.log", "boom \xE2\x9C\x93");
    EXPECT_EQ(FileUtils::readAndDelete(file("service_error.log")), QString::fromUtf8("boom \xE2\x9C\x93"));
    EXPECT_FALSE(QFile::exists(file("service_error.log")));
    // The first call removed the file, so there is nothing left to read.
    EXPECT_FALSE(FileUtils::readAndDelete(file("service_error.log")));
    EXPECT_FALSE(FileUtils::readAndDelete(""));

    writeFile("bad.log", "\xFF\xFE");
    // The byte FF never occurs in UTF-8, so decoding fails. The file must stay, or its content
    // would be lost without anyone having seen it.
    EXPECT_FALSE(FileUtils::readAndDelete(file("bad.log")));
    EXPECT_TRUE(QFile::exists(file("bad.log")));
}

TEST_F(FileUtilsTest, RecursionFileFiltersByExtensionAndDepth)
{
    writeFile("a.log", "x");
    writeFile("b.txt", "x");
    writeFile("sub/c.log", "x");
    writeFile("noext", "x");

    EXPECT_EQ(FileUtils::recursionFile(path(), {".log"}), QStringList{file("a.log")});
    QStringList deep = FileUtils::recursionFile(path(), {".log"}, true);
    // The order in which folders are walked is not part of the check.
    deep.sort();
    EXPECT_EQ(deep, (QStringList{file("a.log"), file("sub/c.log")}));
    // Without a filter a.log, b.txt and noext are found; sub/c.log is not, because subfolders need
    // the third argument.
    EXPECT_EQ(FileUtils::recursionFile(path()).size(), 3);
    EXPECT_TRUE(FileUtils::recursionFile(file("missing"), {".log"}).isEmpty());
}

TEST_F(FileUtilsTest, WriteJsonStoreWritesIndentedOwnerOnlyText)
{
    Json store = {{"b", 1}, {"a", {{"password", "p"}}}};
    // Longer than the new text, so any rest of the old content would show up in the comparison.
    writeFile("store.json", "old content that is longer than the new one ..............................");
    // Starts with group and others able to read, to show that a save narrows the rights of an
    // existing file too.
    QFile::setPermissions(file("store.json"), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ReadGroup | QFileDevice::ReadOther);
    EXPECT_EQ(FileUtils::writeJsonStore(file("store.json"), store), std::nullopt);
    // The key b stays before a: members are written in the order they were inserted, not sorted.
    EXPECT_EQ(readFile("store.json"),
              QByteArray("{\n  \"b\": 1,\n  \"a\": {\n    \"password\": \"p\"\n  }\n}"));
    EXPECT_TRUE(test::isOwnerOnly(file("store.json")));

    EXPECT_EQ(FileUtils::writeJsonStore(file("new.json"), Json::object()), std::nullopt);
    EXPECT_EQ(readFile("new.json"), QByteArray("{}"));
    EXPECT_TRUE(test::isOwnerOnly(file("new.json")));

    // A text that fails the read-back check is written a second time and then left as it is.
    EXPECT_EQ(FileUtils::writeJsonStore(file("list.json"), Json::array({1})), std::nullopt);
    EXPECT_EQ(readFile("list.json"), QByteArray("[\n  1\n]"));

    // A missing parent folder is not created; the save answers with an error text.
    EXPECT_TRUE(FileUtils::writeJsonStore(file("no/such/folder/x.json"), store).has_value());
}

TEST_F(FileUtilsTest, WriteOnAFullDiskNamesErrno112)
{
    if (!QFileInfo::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full on this machine";
    // Linux lets /dev/full be opened but fails each write for lack of space, so the link makes
    // this save hit a full disk.
    ASSERT_TRUE(QFile::link("/dev/full", file("zelvin_setting.json")));
    const auto error = FileUtils::writeJsonStore(file("zelvin_setting.json"), Json{{"a", 1}});
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->contains("errno = 112")) << error->toStdString();

    // The path is a folder, so this write fails for another reason and must not be reported as a
    // full disk.
    const auto other = FileUtils::writeBytes(path(), "x");
    ASSERT_TRUE(other.has_value());
    EXPECT_FALSE(other->contains("errno = 112"));
}

// A folder that takes no new file while the store in it stays writable (another user's folder, a
// locked-down install): a save must fail there rather than write the store in place, where a kill or
// a full disk leaves it empty or torn.
TEST_F(FileUtilsTest, FolderThatRefusesTheTemporaryFileFailsTheSaveAndNeverTearsTheStore)
{
    // Permission bits do not hold root back, so under root the writer has to become another user
    // for the folder to refuse it.
    const bool root = ::geteuid() == 0;
    constexpr uid_t kNobody = 65534;
    const QString dir = path() + "/locked";
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString target = dir + "/zelvin_subscribe.json";
    // Texts of 2 and 4 MiB take long enough to write that a kill can land in the middle, and their
    // different sizes and fillings tell old from new.
    const QByteArray old = "{\"items\": [" + QByteArray(2 << 20, ' ') + "]}";
    const QByteArray next = "{\"items\": [" + QByteArray(4 << 20, '1') + "]}";
    writeFile("locked/zelvin_subscribe.json", old);
    // As root the writer below runs as another user, who may write the file but not the folder.
    QFile::setPermissions(path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                      QFileDevice::ExeGroup | QFileDevice::ExeOther);
    // Nobody gets the right to write here, so no new file can be created, while reading and
    // entering stay possible.
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                   QFileDevice::ExeOther | QFileDevice::ReadGroup | QFileDevice::ExeGroup);
    if (root) {
        ASSERT_EQ(::chown(QFile::encodeName(target).constData(), kNobody, kNobody), 0);
    }
    // Starts a child process that saves once or, with loop, until it is refused or killed. Its
    // exit code tells the outcome: 1 for a refused single save, 0 for a refusal in the loop, 2 for
    // a single save that went through and 3 if it could not change user. It leaves through _exit()
    // so that the test program's own exit handlers do not run twice.
    auto spawnWriter = [&](bool loop) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            // The group has to change first, because after setuid() the process no longer has the
            // right to change it.
            if (root && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
                ::_exit(3);
            do {
                if (FileUtils::writeBytes(target, next))
                    ::_exit(loop ? 0 : 1);  // refused, as it must be
            } while (loop);
            ::_exit(2);  // written in place
        }
        return pid;
    };

    // One save alone: it fails with a text, and the store keeps its bytes.
    int status = 0;
    const pid_t once = spawnWriter(false);
    ASSERT_GT(once, 0);
    ASSERT_EQ(::waitpid(once, &status, 0), once);
    // WEXITSTATUS means something only after a normal exit, so WIFEXITED is asked first.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "exit status " << status;
    EXPECT_TRUE(readFile("locked/zelvin_subscribe.json") == old);

    // Writers killed at any moment never leave an empty or torn store.
    for (int i = 0; i < 12; ++i) {
        // The delay before the kill varies between 1 and 16 ms to hit different moments: round 8
        // waits 14.6 ms, and round 9 wraps round to 1.3 ms.
        const pid_t pid = spawnWriter(true);
        ASSERT_GT(pid, 0);
        ::usleep(useconds_t(1000 + (i * 1700) % 15000));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        // Read only after waitpid(), when the writer is certainly gone. Either complete text is
        // accepted, a mixture or a shorter one is not.
        const QByteArray now = readFile("locked/zelvin_subscribe.json");
        ASSERT_TRUE(now == old || now == next) << "round " << i << ": " << now.size() << " bytes";
    }
    // Gives the write right back, without which the files in this folder could not be removed.
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST_F(FileUtilsTest, ShortWriteOnAFullVolumeIsADiskFullAndKeepsTheOldFile)
{
    const QString dir = path() + "/volume";
    ASSERT_TRUE(QDir().mkpath(dir));
    test::SmallVolume volume(dir, 512 * 1024);
    if (!volume.mounted())
        GTEST_SKIP() << "cannot mount a small volume here";
    const QString target = dir + "/zelvin_setting.json";
    ASSERT_EQ(FileUtils::writeBytes(target, "{\"old\": true}"), std::nullopt);
    // Part of the write fits: the disk takes some bytes and then no more.
    ASSERT_TRUE(volume.fillLeaving(24 * 1024));
    // About 200 KiB against 24 KiB of free space, so the write starts well and then runs short.
    const auto error = FileUtils::writeJsonStore(target, Json{{"big", std::string(200 * 1024, 'x')}});
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->contains("errno = 112")) << error->toStdString();
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "{\"old\": true}");
    // Expects the store and one other file; a temporary file left behind would make three, and
    // QDir::Hidden counts it even if its name starts with a dot.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden).size(), 2) << "no temporary file stays";

    // Once there is room again the same save goes through.
    volume.release();
    EXPECT_EQ(FileUtils::writeJsonStore(target, Json{{"big", std::string(200 * 1024, 'x')}}), std::nullopt);
}

}  // namespace
