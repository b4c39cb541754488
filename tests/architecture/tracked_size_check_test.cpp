/*
 * Keeps large files out of git and tests the check that does so. The first test applies
 * trackedFiles and oversizedFiles to the project's own checkout; the second builds a small
 * repository in a temporary folder, stages some of its files and compares the findings. Both are
 * skipped when git gives them nothing to work on.
 */
#include <gtest/gtest.h>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "architecture/source_scan.h"
#include "architecture/tracked_size_check.h"
#include "support/test_paths.h"

// A build product in git costs every clone its size for ever, and a rebuilt one is a new copy each time.
TEST(TrackedSizes, NoFileInGitIsLargerThanAMegabyteUnlessItIsListedData)
{
    const auto tracked = trackedsize::trackedFiles(test::sourceDir());
    if (!tracked)
        GTEST_SKIP() << "the sources are not a git checkout";
    // An empty list would let the test pass without measuring a single file.
    ASSERT_FALSE(tracked->isEmpty());
    // A listed file that left git, or was renamed, would keep its place open for anything of its name.
    for (const QString& listed : trackedsize::listedData())
        EXPECT_TRUE(tracked->contains(listed)) << listed.toStdString();
    const auto found = trackedsize::oversizedFiles(test::sourceDir(), *tracked, trackedsize::listedData());
    EXPECT_TRUE(found.empty()) << scan::describe(found).toStdString();
}

namespace {

// Runs git inside the given folder through -C, leaving the test's own working directory alone.
// False covers a git that does not start, a timeout, a crash and an error code alike.
bool runGit(const QString& root, const QStringList& arguments)
{
    QProcess git;
    git.start(QStringLiteral("git"), QStringList{QStringLiteral("-C"), root} + arguments);
    return git.waitForFinished(60000) && git.exitStatus() == QProcess::NormalExit && git.exitCode() == 0;
}

}  // namespace

TEST(TrackedSizes, APlantedLargeFileInGitIsFoundAndListedSmallOrUntrackedOnesAreNot)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    if (!runGit(root.path(), {QStringLiteral("init"), QStringLiteral("-q")}))
        GTEST_SKIP() << "git cannot be run here";
    const qint64 limit = trackedsize::kLargestUnlistedFile;
    // The sizes sit on both sides of the limit: limit + 1 is reported and the limit itself is not.
    // The listed file and the one never staged are three times the limit, so only their listing or
    // staging can keep them out. The blank in "big table.bin" tests that names come back from git
    // unquoted.
    const struct {
        const char* file;
        qint64 size;
        bool staged;
        bool listed;
        bool found;
    } planted[] = {
        {"service/service", limit + 1, true, false, true},
        {"data/big table.bin", 3 * limit, true, false, true},
        {"data/geo.db", 3 * limit, true, true, false},
        {"data/exact.bin", limit, true, false, false},
        {"build/bin/zelvin", 3 * limit, false, false, false},
    };
    QStringList listed;
    QStringList expected;
    for (const auto& p : planted) {
        const QString file = QString::fromLatin1(p.file);
        ASSERT_TRUE(scan::plant(root.path(), file, QByteArray(p.size, 'x'))) << p.file;
        if (p.staged) {
            // Staging is enough, since the check reads the index; without a commit the test needs
            // no git user name or address.
            ASSERT_TRUE(runGit(root.path(), {QStringLiteral("add"), QStringLiteral("--"), file})) << p.file;
        }
        if (p.listed)
            listed << file;
        // The line is 0 because a size belongs to the file as a whole.
        if (p.found)
            expected << QStringLiteral("%1:0: %2 bytes in git, not listed data").arg(file).arg(p.size);
    }
    const auto tracked = trackedsize::trackedFiles(root.path());
    ASSERT_TRUE(tracked.has_value());
    const auto found = trackedsize::oversizedFiles(root.path(), *tracked, listed);
    // Git lists names in its own order and the table has another, so both sides are sorted before
    // they are compared.
    expected.sort();
    QStringList described = scan::describe(found).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    described.sort();
    EXPECT_EQ(described, expected);

    // A file taken out of the index is no longer git's, whatever lies in the working tree.
    ASSERT_TRUE(runGit(root.path(), {QStringLiteral("rm"), QStringLiteral("-q"), QStringLiteral("--cached"),
                                     QStringLiteral("--"), QStringLiteral("service/service")}));
    const auto after = trackedsize::trackedFiles(root.path());
    ASSERT_TRUE(after.has_value());
    EXPECT_FALSE(after->contains(QStringLiteral("service/service")));
    // Of the two files found before, only "data/big table.bin" is still in the index.
    EXPECT_EQ(trackedsize::oversizedFiles(root.path(), *after, listed).size(), 1u);
}
