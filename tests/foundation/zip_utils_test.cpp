/*
 * Runs ZipUtils against real archives in a temporary profile folder and compares what lands on
 * disk with what is expected. Some tests pack with ZipUtils::zip and unpack again. Others build
 * the archive with writeArchive, which talks to QuaZip directly and so can store names that climb
 * out of the target, differ only in case or end in a slash. The results come back through
 * test::run, where an empty error means success. Contents are mostly checked with filesBelow,
 * which turns a folder into a map that compares as a whole.
 */
#include <gtest/gtest.h>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>
#include <sys/stat.h>
#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include "foundation/zip_utils.h"
#include "support/temp_profile_dir.h"
#include "support/wait.h"

namespace {

using Members = QList<std::pair<QString, QByteArray>>;

// Writes an archive with the member names exactly as given; a name ending in "/" is a folder member.
void writeArchive(const QString& path, const Members& members)
{
    QuaZip zip(path);
    zip.setUtf8Enabled(true);
    // ASSERT_TRUE needs a function returning void and leaves only this helper, so the calling test
    // runs on after a failure here.
    ASSERT_TRUE(zip.open(QuaZip::mdCreate));
    for (const auto& [name, content] : members) {
        // Each member gets its own QuaZipFile, closed before the next one opens, because an
        // archive takes only one open member at a time.
        QuaZipFile out(&zip);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly, QuaZipNewInfo(name)));
        out.write(content);
        out.close();
    }
    // Closing writes the central directory, so the error code is read afterwards to cover that
    // step too.
    zip.close();
    ASSERT_EQ(zip.getZipError(), 0);
}

// Lists the members of an archive held in memory, in archive order. A list rather than a map keeps
// two members of the same name apart. Bytes that do not open as an archive give an empty list. The
// parameter is a copy because QBuffer wants a QByteArray it may change.
Members readArchiveBytes(QByteArray bytes)
{
    QBuffer buffer(&bytes);
    QuaZip zip(&buffer);
    Members members;
    if (!zip.open(QuaZip::mdUnzip))
        return members;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QuaZipFile in(&zip);
        in.open(QIODevice::ReadOnly);
        members.append({zip.getCurrentFileName(), in.readAll()});
    }
    return members;
}

// Every file below `folder`, by relative path, with its content.
QMap<QString, QByteArray> filesBelow(const QString& folder)
{
    QMap<QString, QByteArray> files;
    // Hidden files count, so a stray dot file fails a comparison. Folders are not returned, so an
    // empty folder stays unseen and needs its own check. A folder that does not exist gives an
    // empty map, which the refusal tests rely on.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        files.insert(QDir(folder).relativeFilePath(path), f.readAll());
    }
    return files;
}

class ZipUtilsTest : public test::TempProfileDir {
protected:
    // Waits for the unpacking to end and hands back its error, empty on success. An empty `names`
    // set means no filter: every acceptable member is unpacked.
    std::optional<ReturnResultError> unzip(const QString& archive, const QString& target,
                                           const QSet<QString>& names = {})
    {
        return test::run(ZipUtils::unzip(archive, target, names));
    }
};

TEST_F(ZipUtilsTest, ZipAndUnzipRoundTripFilesAndFolders)
{
    writeFile("in/zelvin_setting.json", "{\"a\": 1}");
    writeFile("in/tree/top.txt", "top");
    // The three bytes outside ASCII show that contents pass through byte for byte.
    writeFile("in/tree/sub/deep.txt", "deep \xe2\x9c\x93");
    writeFile("in/tree/sub/empty.txt", "");
    QDir().mkpath(file("in/empty_folder"));
    const QString archive = file("out/backup.zip");
    QDir().mkpath(file("out"));

    // The sources mix a single file, a path that does not exist, a folder with a subfolder and an
    // empty folder. The missing path must be passed over without an error.
    const auto error = test::run(ZipUtils::zip(
        {file("in/zelvin_setting.json"), file("in/missing.json"), file("in/tree"), file("in/empty_folder")},
        archive));
    ASSERT_FALSE(error) << error->message.toStdString();

    const auto listed = test::run(ZipUtils::list(archive));
    ASSERT_TRUE(listed.data);
    QStringList names = *listed.data;
    // The single file was given first and must be listed first. The members from the folder are
    // sorted before comparing, so the order in which the folder is walked does not matter. They
    // carry the folder's own name as prefix, and the empty folder adds no listed name.
    EXPECT_EQ(names.takeFirst(), "zelvin_setting.json");
    names.sort();
    EXPECT_EQ(names, QStringList({"tree/sub/deep.txt", "tree/sub/empty.txt", "tree/top.txt"}));

    // The target does not exist yet; unpacking has to create it.
    ASSERT_FALSE(unzip(archive, file("restored")));
    const QMap<QString, QByteArray> expected{{"zelvin_setting.json", "{\"a\": 1}"},
                                             {"tree/top.txt", "top"},
                                             {"tree/sub/deep.txt", "deep \xe2\x9c\x93"},
                                             {"tree/sub/empty.txt", ""}};
    EXPECT_EQ(filesBelow(file("restored")), expected);
    EXPECT_TRUE(test::isOwnerOnly(file("restored/zelvin_setting.json")));
}

// Covers what stands under the archive's name after a success, after packing nothing and after two
// kinds of failure.
TEST_F(ZipUtilsTest, ZipReplacesAnOldArchiveAndLeavesNothingWhenItFails)
{
    writeFile("a.txt", "a");
    // The old content is plain text and not an archive, so packing can only succeed by replacing
    // it, not by adding to it.
    writeFile("old.zip", "old archive");
    ASSERT_FALSE(test::run(ZipUtils::zip({file("a.txt")}, file("old.zip"))));
    EXPECT_EQ(*test::run(ZipUtils::list(file("old.zip"))).data, QStringList{"a.txt"});

    // Only an empty folder and a missing path: an archive without members.
    QDir().mkpath(file("empty"));
    ASSERT_FALSE(test::run(ZipUtils::zip({file("empty"), file("nothing")}, file("none.zip"))));
    const auto none = test::run(ZipUtils::list(file("none.zip")));
    ASSERT_TRUE(none.data) << none.error->message.toStdString();
    EXPECT_EQ(*none.data, QStringList{});
    // Unpacking an archive without members is a success, not an error.
    EXPECT_FALSE(test::run(ZipUtils::unzip(file("none.zip"), file("none_target"))));

    // The parent folder is missing and packing does not create it, so this must end in an error.
    const QString unwritable = file("no_such_folder/x.zip");
    EXPECT_TRUE(test::run(ZipUtils::zip({file("a.txt")}, unwritable)));
    EXPECT_FALSE(QFileInfo::exists(unwritable));

    // A file that fails to read after the archive was begun: the partial archive goes, and what stood
    // under the name before stays as it was (it is replaced only by a whole archive).
    writeFile("partial.zip", "old");
    // On Linux this path opens, but reading it from offset 0 fails because nothing is mapped
    // there. With a.txt placed before it, the failure comes after a member has already been taken
    // in.
    const auto error = test::run(ZipUtils::zip({file("a.txt"), "/proc/self/mem"}, file("partial.zip")));
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->message.contains("/proc/self/mem")) << error->message.toStdString();
    EXPECT_EQ(readFile("partial.zip"), "old");
    // The trailing wildcard also finds leftovers whose names begin with the archive's name, such
    // as a temporary file beside it.
    EXPECT_EQ(QDir(path()).entryList({"partial.zip*"}, QDir::Files), QStringList{"partial.zip"});
}

// An archive holds the stores' passwords: owner-only whatever the umask, and never seen half-written
// under its name.
TEST_F(ZipUtilsTest, AnArchiveIsOwnerOnlyFromItsCreationWhateverTheUmask)
{
    // With umask 022 a new file is normally readable by group and others, so an owner-only result
    // must come from ZipUtils itself. The earlier mask applies to the whole process and is put
    // back at the end.
    const mode_t before = ::umask(022);
    writeFile("a.txt", "a");
    writeFile("wide.zip", "old");
    // The file to be replaced is readable by others, which shows that the new archive does not
    // take over the old one's permissions.
    QFile::setPermissions(file("wide.zip"), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    for (const char* name : {"new.zip", "wide.zip"}) {
        SCOPED_TRACE(name);
        ASSERT_FALSE(test::run(ZipUtils::zip({file("a.txt")}, file(name))));
        // Qt also reports the current user's rights in the 0x0700 bits, and the mask drops them. A
        // file with 0x6600 becomes 0x6000, which is ReadOwner and WriteOwner; any group or other
        // bit would remain and fail the comparison.
        EXPECT_EQ(QFile::permissions(file(name)) & 0x7077, QFile::ReadOwner | QFile::WriteOwner);
        EXPECT_EQ(*test::run(ZipUtils::list(file(name))).data, QStringList{"a.txt"});
    }
    // Unpacked folders and files are the user's alone too.
    ASSERT_FALSE(test::run(ZipUtils::zip({file("a.txt")}, file("tree.zip"))));
    ASSERT_FALSE(test::run(ZipUtils::unzip(file("tree.zip"), file("out/deeper"))));
    // `out` is only a step on the way to out/deeper, so folders created in passing are checked
    // too. A folder also needs the execute bit to be entered, hence 0x7000 instead of 0x6000.
    EXPECT_EQ(QFile::permissions(file("out")) & 0x7077,
              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(QFile::permissions(file("out/deeper/a.txt")) & 0x7077, QFile::ReadOwner | QFile::WriteOwner);
    ::umask(before);
}

// The archive is created inside the folder being packed. The exact list shows that neither the
// archive nor a temporary file next to it became a member.
TEST_F(ZipUtilsTest, ZipOfAFolderHoldingTheArchiveDoesNotPackItself)
{
    writeFile("tree/a.txt", "a");
    ASSERT_FALSE(test::run(ZipUtils::zip({file("tree")}, file("tree/self.zip"))));
    EXPECT_EQ(*test::run(ZipUtils::list(file("tree/self.zip"))).data, QStringList{"tree/a.txt"});
}

TEST_F(ZipUtilsTest, HostileMemberNamesAreWrittenNowhere)
{
    const QString archive = file("hostile.zip");
    // The first nine names must be dropped: they climb above the target, start at a root, name a
    // drive or are just "..". In inner/../../escape2.txt the first ".." cancels `inner` and the
    // second leaves the target. The last three stay inside: inner/../kept.txt resolves to
    // kept.txt, and the backslash in win\style.txt counts as a separator.
    writeArchive(archive, {{"../escape.txt", "x"},
                           {"/abs.txt", "x"},
                           {"\\abs_backslash.txt", "x"},
                           {"C:/drive.txt", "x"},
                           {"c:drive_relative.txt", "x"},
                           {"inner/../../escape2.txt", "x"},
                           {"..\\escape3.txt", "x"},
                           {"inner\\..\\..\\escape4.txt", "x"},
                           {"..", "x"},
                           {"good.txt", "good"},
                           {"inner/../kept.txt", "kept"},
                           {"win\\style.txt", "win"}});
    QDir().mkpath(file("target"));
    // A refused name is skipped without an error, and the acceptable members around it are still
    // unpacked.
    ASSERT_FALSE(unzip(archive, file("target")));

    const QMap<QString, QByteArray> expected{
        {"good.txt", "good"}, {"kept.txt", "kept"}, {"win/style.txt", "win"}};
    EXPECT_EQ(filesBelow(file("target")), expected);
    // Nothing beside the target or at the root of the file system.
    for (const char* name : {"escape.txt", "escape2.txt", "escape3.txt", "escape4.txt"})
        EXPECT_FALSE(QFileInfo::exists(file(name))) << name;
    EXPECT_FALSE(QFileInfo::exists("/abs.txt"));
}

// Pins the name rules without any archive. Backslashes become slashes, empty and "." parts vanish,
// and ".." removes the part before it, so a/b/../c.txt gives a/c.txt. A name is refused when
// nothing is left (a/..), when it climbs above its start (a/../../b), when it begins at a root, or
// when a part names a drive, even further in as in x/C:/a.
TEST_F(ZipUtilsTest, SafeMemberPathTable)
{
    const struct {
        const char* name;
        // The cleaned relative path, or nullopt where the name must be refused.
        std::optional<QString> expected;
    } cases[] = {
        {"a.txt", QString("a.txt")},
        {"dir/", QString("dir")},
        {"dir//a.txt", QString("dir/a.txt")},
        {"./a.txt", QString("a.txt")},
        {"a/b/../c.txt", QString("a/c.txt")},
        {"a\\b.txt", QString("a/b.txt")},
        {"", std::nullopt},
        {".", std::nullopt},
        {"a/..", std::nullopt},
        {"../a", std::nullopt},
        {"a/../../b", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {"\\\\server\\share\\a", std::nullopt},
        {"D:\\a", std::nullopt},
        {"x/C:/a", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZipUtils::safeMemberPath(QString::fromUtf8(c.name)), c.expected) << c.name;
}

TEST_F(ZipUtilsTest, LinksInTheTargetDoNotLeadWritesOutside)
{
    QDir().mkpath(file("target"));
    QDir().mkpath(file("outside"));
    writeFile("outside/victim.txt", "keep");
    // The two links cover different cases: here a parent folder of the member is a link, while on
    // the next line the member's own path is one. QFile::link takes the existing path first and
    // the new link second.
    ASSERT_TRUE(QFile::link(file("outside"), file("target/linkdir")));
    ASSERT_TRUE(QFile::link(file("outside/victim.txt"), file("target/victim.txt")));
    writeArchive(file("links.zip"),
                 {{"linkdir/planted.txt", "x"}, {"victim.txt", "overwritten"}, {"ok.txt", "ok"}});

    // Links in the target do not make the whole unpacking fail; ok.txt must still arrive.
    ASSERT_FALSE(unzip(file("links.zip"), file("target")));
    EXPECT_FALSE(QFileInfo::exists(file("outside/planted.txt")));
    EXPECT_EQ(readFile("outside/victim.txt"), "keep");
    EXPECT_EQ(readFile("target/ok.txt"), "ok");
}

// A name ending in a slash is a folder member: listing leaves it out, while unpacking creates the
// folder even if nothing is in it.
TEST_F(ZipUtilsTest, FolderMembersBecomeFoldersAndAreNotListed)
{
    writeArchive(file("folders.zip"),
                 {{"dir/", ""}, {"dir/inner.txt", "in"}, {"emptydir/", ""}, {"top.txt", "t"}});
    EXPECT_EQ(*test::run(ZipUtils::list(file("folders.zip"))).data,
              QStringList({"dir/inner.txt", "top.txt"}));

    ASSERT_FALSE(unzip(file("folders.zip"), file("target")));
    // Asked directly, because filesBelow would not show a folder without files.
    EXPECT_TRUE(QFileInfo(file("target/emptydir")).isDir());
    EXPECT_EQ(readFile("target/dir/inner.txt"), "in");
    EXPECT_EQ(readFile("target/top.txt"), "t");
}

TEST_F(ZipUtilsTest, TheNameFilterComparesLowerCaseNames)
{
    writeArchive(
        file("backup.zip"),
        {{"ZELVIN_SETTING.JSON", "upper"}, {"zelvin_subscribe.json", "subscribe"}, {"Other.json", "other"}});
    // Filter names are given in lower case and the member's name is lowered for the comparison
    // only. ZELVIN_SETTING.JSON therefore matches zelvin_setting.json and is still written under
    // its own spelling.
    ASSERT_FALSE(unzip(file("backup.zip"), file("target"), {"zelvin_setting.json"}));
    const QMap<QString, QByteArray> expected{{"ZELVIN_SETTING.JSON", "upper"}};
    EXPECT_EQ(filesBelow(file("target")), expected);

    // A filter that matches nothing writes nothing, not even the target folder.
    ASSERT_FALSE(unzip(file("backup.zip"), file("untouched"), {"isp_config.json"}));
    EXPECT_FALSE(QFileInfo::exists(file("untouched")));
}

// Each archive starts with the harmless first.txt. If the checks ran while members were being
// written, that file would already be in the target, so an empty target shows that the whole
// archive was judged first.
TEST_F(ZipUtilsTest, ArchivesRefusedBeforeAnythingIsWritten)
{
    const struct {
        const char* label;
        Members members;
        // An empty set applies no filter. The filtered case names first.txt as well, so that there
        // is still something that could be written too early.
        QSet<QString> names;
        // Part of the expected message, so that an archive refused for a different reason does not
        // pass.
        const char* errorPart;
    } cases[] = {
        {"case duplicates",
         {{"first.txt", "1"}, {"a.json", "lower"}, {"A.JSON", "upper"}},
         {},
         "letter case"},
        {"case duplicates in folders",
         {{"first.txt", "1"}, {"Dir/a.json", "1"}, {"dir/a.json", "2"}},
         {},
         "letter case"},
        {"case duplicates chosen by the filter",
         {{"first.txt", "1"}, {"zelvin_setting.json", "1"}, {"Zelvin_Setting.json", "2"}},
         {"zelvin_setting.json", "first.txt"},
         "letter case"},
        {"member above the cap", {{"first.txt", "1"}, {"big.bin", QByteArray(4096, 'z')}}, {}, "larger than"},
    };
    // With the cap at 1024 bytes, the 4096 bytes of big.bin are already too large and the test
    // archive can stay small.
    ZipUtils::setMemberSizeCapForTest(1024);
    for (const auto& c : cases) {
        const QString archive = file(QStringLiteral("refused.zip"));
        writeArchive(archive, c.members);
        // Each case gets its own target, so files left by one cannot show up in another. The label
        // "case duplicates" gives target_case_duplicates.
        const QString target =
            file(QStringLiteral("target_%1").arg(QString::fromUtf8(c.label).replace(' ', '_')));
        const auto error = unzip(archive, target, c.names);
        ASSERT_TRUE(error) << c.label;
        EXPECT_TRUE(error->message.contains(QString::fromUtf8(c.errorPart))) << error->message.toStdString();
        EXPECT_TRUE(filesBelow(target).isEmpty()) << c.label;
    }
    // A case duplicate the filter leaves out does not matter.
    writeArchive(file("mixed.zip"), {{"a.json", "1"}, {"A.json", "2"}, {"b.json", "b"}});
    // The filter is applied before names are compared for case, so a.json and A.json do not block
    // b.json.
    ASSERT_FALSE(unzip(file("mixed.zip"), file("mixed"), {"b.json"}));
    EXPECT_EQ(readFile("mixed/b.json"), "b");
}

TEST_F(ZipUtilsTest, AMemberWhoseHeaderUnderstatesItsSizeIsNotKept)
{
    // The headers claim 16 bytes for a member that inflates to 8192: it must not be kept whole.
    ZipUtils::setMemberSizeCapForTest(1024);
    writeArchive(file("liar.zip"), {{"ok.txt", "ok"}, {"bomb.bin", QByteArray(8192, 'b')}});
    QByteArray bytes = readFile("liar.zip");
    // The length is passed explicitly because the literals contain zero bytes, at which a plain C
    // string would end.
    const QByteArray big = QByteArray::fromRawData("\x00\x20\x00\x00", 4);  // 8192, little-endian
    const QByteArray small = QByteArray::fromRawData("\x10\x00\x00\x00", 4);
    // Changes every place in the archive where these four bytes stand. Both patterns have the same
    // length, so all offsets remain valid. The claimed 16 bytes are below the cap of 1024, so only
    // counting the bytes that really come out can stop this member.
    bytes.replace(big, small);
    writeFile("liar.zip", bytes);

    const auto error = unzip(file("liar.zip"), file("target"));
    ASSERT_TRUE(error);
    EXPECT_FALSE(QFileInfo::exists(file("target/bomb.bin")));
}

// Feeds broken input of many kinds to unzip and list. Some kinds must fail; for the others it is
// enough that both calls return and that no file appears outside the target.
TEST_F(ZipUtilsTest, GarbageAndTruncatedArchivesGiveErrorsAndWriteNothing)
{
    writeArchive(file("good.zip"), {{"a.txt", QByteArray(3000, 'a')}, {"dir/b.txt", "b"}, {"c.txt", "c"}});
    const QByteArray good = readFile("good.zip");
    // The fixed seed gives the same noise and the same flips on every run, so a failure can be
    // repeated.
    QRandomGenerator random(42);
    QList<std::pair<QString, QByteArray>> inputs{{"empty", {}}, {"text", "this is not an archive\n"}};
    QByteArray noise(4096, 0);
    for (char& c : noise)
        c = char(random.bounded(256));
    inputs.append({"noise", noise});
    // A valid start of a local header leads the reader past a mere signature check and into the
    // noise.
    inputs.append({"signature then noise", QByteArray("PK\x03\x04", 4) + noise});
    // An archive is read from the end record, which takes at least 22 bytes at its end. Even the
    // mildest cut removes 30 bytes and with them that record, so every truncated input must be
    // refused.
    for (qsizetype cut : {qsizetype(4), qsizetype(30), qsizetype(100), good.size() / 2, good.size() - 30})
        inputs.append({QStringLiteral("truncated at %1").arg(cut), good.left(cut)});
    for (int i = 0; i < 20; ++i) {
        QByteArray flipped = good;
        // Overwrites up to eight positions in a copy. The result may still be readable, so the
        // flipped inputs are not required to give an error.
        for (int j = 0; j < 8; ++j)
            flipped[int(random.bounded(flipped.size()))] = char(random.bounded(256));
        inputs.append({QStringLiteral("flipped %1").arg(i), flipped});
    }

    for (const auto& [label, bytes] : inputs) {
        writeFile("input.zip", bytes);
        const QString target = file("target");
        // Clears what the previous input may have unpacked, so that the check for an empty target
        // concerns this input alone.
        QDir(target).removeRecursively();
        const auto error = unzip(file("input.zip"), target);
        const auto listed = test::run(ZipUtils::list(file("input.zip")));
        // Damaged archives may still yield some members; nothing may land outside the target.
        if (label.startsWith("truncated") || label == "empty" || label == "text" || label == "noise") {
            EXPECT_TRUE(error) << label.toStdString();
            EXPECT_TRUE(listed.error) << label.toStdString();
            EXPECT_TRUE(filesBelow(target).isEmpty()) << label.toStdString();
        }
        // Walks the whole profile folder, not only the target, so a file written beside the target
        // is found as well.
        for (const QString& name : filesBelow(file(".")).keys())
            EXPECT_TRUE(name == "input.zip" || name == "good.zip" || name.startsWith("target/"))
                << label.toStdString() << ": " << name.toStdString();
    }
    EXPECT_TRUE(unzip(file("missing.zip"), file("target")));
}

TEST_F(ZipUtilsTest, NamedTextsPackIntoAnArchiveInMemory)
{
    // Nothing to pack is an error here, unlike ZipUtils::zip, which writes an archive without
    // members.
    const auto empty = test::run(ZipUtils::zipContentToBytes({}));
    ASSERT_TRUE(empty.error);
    EXPECT_EQ(empty.error->message, "no files to zip");

    // Only the last part of each name is kept: stores/zelvin_subscribe.json becomes
    // zelvin_subscribe.json. The two entries that then share a name must both survive, in the
    // order given.
    const auto packed =
        test::run(ZipUtils::zipContentToBytes({{"stores/zelvin_subscribe.json", "length 120, fault at 37"},
                                               {"other/zelvin_subscribe.json", "second"},
                                               {"notes.txt", "Grüße ✓"}}));
    ASSERT_TRUE(packed.data) << packed.error->message.toStdString();
    const Members expected{{"zelvin_subscribe.json", "length 120, fault at 37"},
                           {"zelvin_subscribe.json", "second"},
                           {"notes.txt", QString("Grüße ✓").toUtf8()}};
    EXPECT_EQ(readArchiveBytes(*packed.data), expected);
}

}  // namespace
