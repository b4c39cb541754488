// The files the connect road writes at every start: whatever stood there before, the path ends as this
// user's own plain file, readable by nobody else, holding exactly the bytes given.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>

#include "core/vpn_service/recomputable_file.h"
#include "foundation/file_utils.h"

namespace {

// Uses lstat, so a symbolic link reports its own inode and not that of its target. A path where
// nothing stands gives 0, which no newly written file will match.
ino_t inodeOf(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// Sets the permissions explicitly after closing, so the umask has no influence. The ASSERT macros
// leave this helper only; the calling test goes on with the failure recorded.
void put(const QString& path, const QByteArray& bytes, QFileDevice::Permissions permissions)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
    file.close();
    ASSERT_TRUE(file.setPermissions(permissions));
}

TEST(RecomputableFile, ThePathEndsOwnerOnlyWithTheBytesWhateverStoodThere)
{
    const QByteArray bytes = R"({"control_port":9090,"secret":"s"})";
    constexpr QFileDevice::Permissions readable =
        FileUtils::kOwnerOnly | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    // One starting situation: before prepares the path, and keepsTheFile says whether the same
    // inode must still be there after the write.
    struct Case {
        const char* name;
        std::function<void(const QString& path, const QString& dir)> before;
        bool keepsTheFile;
    };
    // Only a plain file with the right bytes and the right permissions is left alone. Each other
    // row differs from that in one respect, and the file must then be replaced by a new one, even
    // if just the permissions are wrong.
    const Case cases[] = {
        {"nothing", [](const QString&, const QString&) {}, false},
        {"the same bytes, owner-only",
         [&](const QString& path, const QString&) { put(path, bytes, FileUtils::kOwnerOnly); }, true},
        {"the same bytes, readable by others",
         [&](const QString& path, const QString&) { put(path, bytes, readable); }, false},
        {"other bytes of the same length",
         [&](const QString& path, const QString&) {
             QByteArray other = bytes;
             // The bytes end in s, a quote and a brace, so the third from the end is the secret's
             // letter. The length stays equal, and a comparison by size alone would miss the
             // change.
             other[other.size() - 3] = 't';
             put(path, other, FileUtils::kOwnerOnly);
         },
         false},
        {"the same bytes and more",
         [&](const QString& path, const QString&) { put(path, bytes + "\n", FileUtils::kOwnerOnly); }, false},
        {"a link to a file with the same bytes",
         [&](const QString& path, const QString& dir) {
             // The target already has the right bytes and permissions, so a check that followed
             // the link would wrongly find nothing to do.
             put(dir + "/elsewhere.json", bytes, FileUtils::kOwnerOnly);
             ASSERT_TRUE(QFile::link(dir + "/elsewhere.json", path));
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each row keeps files from an earlier row out of the next one.
        QTemporaryDir dir;
        const QString path = dir.path() + "/service.json";
        c.before(path, dir.path());
        // Must be read before the write, as it is compared afterwards to tell a kept file from a
        // replaced one.
        const ino_t before = inodeOf(path);

        EXPECT_EQ(writeRecomputableFile(path, bytes), std::nullopt);

        const QFileInfo info(path);
        // isFile follows links, so it would also accept a link to a plain file; the second
        // condition rules that out.
        EXPECT_TRUE(info.isFile() && !info.isSymLink());
        // Qt adds the ReadUser and WriteUser flags for whoever runs the test. They are masked out
        // so that just the owner, group and other bits are compared.
        EXPECT_EQ(info.permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
                  FileUtils::kOwnerOnly);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), bytes);
        EXPECT_EQ(inodeOf(path) == before, c.keepsTheFile);
        // No temporary file may remain next to the path after a successful write.
        EXPECT_FALSE(QFile::exists(path + ".new"));
        // Exists in the link row alone. Its content must be unchanged after the link itself has
        // been replaced.
        if (QFile::exists(dir.path() + "/elsewhere.json")) {
            QFile target(dir.path() + "/elsewhere.json");
            ASSERT_TRUE(target.open(QIODevice::ReadOnly));
            EXPECT_EQ(target.readAll(), bytes) << "the link's target is not written through";
        }
    }
}

}  // namespace
