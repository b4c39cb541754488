#include <gtest/gtest.h>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "architecture/layer_check.h"
#include "support/temp_profile_dir.h"
#include "support/test_paths.h"

namespace {

void copyTree(const QString& from, const QString& to)
{
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString target = QDir(to).filePath(QDir(from).relativeFilePath(source));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(target).absolutePath()));
        ASSERT_TRUE(QFile::copy(source, target)) << source.toStdString();
    }
}

const QString kSourceRoot = test::sourceDir() + QStringLiteral("/src");

}  // namespace

TEST(LayerOrder, NoIncludeOfSrcPointsUpOrOutsideTheLayers)
{
    ASSERT_TRUE(QFileInfo(kSourceRoot + QStringLiteral("/foundation")).isDir());
    const auto violations = layers::findViolations(kSourceRoot);
    EXPECT_TRUE(violations.empty()) << layers::describe(violations).toStdString();
}

// The real tree with one upward include planted: the checker names exactly that file and include.
TEST(LayerOrder, PlantedUpwardIncludeInACopyOfSrcFails)
{
    QTemporaryDir copy;
    ASSERT_TRUE(copy.isValid());
    copyTree(kSourceRoot, copy.path());
    QFile log(copy.filePath(QStringLiteral("foundation/log.cpp")));
    ASSERT_TRUE(log.open(QIODevice::Append));
    log.write("\n#include \"stores/setting_manager.h\"\n");
    log.close();

    const auto violations = layers::findViolations(copy.path());
    ASSERT_EQ(violations.size(), 1u) << layers::describe(violations).toStdString();
    EXPECT_EQ(violations[0].file, QStringLiteral("foundation/log.cpp"));
    EXPECT_EQ(violations[0].include, QStringLiteral("stores/setting_manager.h"));
    EXPECT_EQ(layers::describe(violations),
              QStringLiteral(
                  "foundation/log.cpp: \"stores/setting_manager.h\" points up from foundation to stores"));
}

// Each case is a tree of its own below the temporary folder.
class LayerOrderCases : public test::TempProfileDir {};

TEST_F(LayerOrderCases, EachKindOfFaultIsFoundAndAllowedIncludesPass)
{
    struct Case {
        const char* file;
        QByteArray content;
        bool fails;
        const char* besideFile = nullptr;  // an empty file written beside `file`
    };
    const Case cases[] = {
        // allowed: own layer, any layer below, a file beside the includer, the includer's own .moc
        {"stores/a.cpp", "#include \"stores/b.h\"\n#include \"foundation/log.h\"\n", false},
        {"app/main.cpp", "#include \"screens/x.h\"\n#include \"foundation/y.h\"\n", false},
        {"core/config/c.cpp", "#include \"beside.h\"\n", false, "beside.h"},
        {"i18n/m.cpp", "#include \"m.moc\"\n", false},
        {"platform/sys.cpp", "#include <QString>\n#include \"foundation/clock.h\"\n", false},
        // upward, one step and many; with spaces after the hash
        {"foundation/f.cpp", "#include \"platform/registry.h\"\n", true},
        {"stores/s.h", "#  include \"core/vpn_service.h\"\n", true},
        {"i18n/t.cpp", "#include \"ui/themes.h\"\n", true},
        {"ui/w.cpp", "#include \"screens/home/home_screen.h\"\n", true},
        // a folder that is no layer, a bare name found nowhere, another file's .moc
        {"core/n.cpp", "#include \"nowhere/thing.h\"\n", true},
        {"online/o.cpp", "#include \"missing.h\"\n", true},
        {"stores/p.cpp", "#include \"other.moc\"\n", true},
        // files outside the layer folders
        {"loose.h", "", true},
        {"tools/t.cpp", "", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString root = QStringLiteral("case%1/").arg(++n);
        writeFile(root + c.file, c.content);
        if (c.besideFile)
            writeFile(root + QFileInfo(QString::fromUtf8(c.file)).path() + '/' + c.besideFile, {});
        const auto violations = layers::findViolations(file(root));
        EXPECT_EQ(!violations.empty(), c.fails)
            << c.file << ": " << layers::describe(violations).toStdString();
        for (const auto& v : violations)
            EXPECT_EQ(v.file, QString::fromUtf8(c.file)) << layers::describe(violations).toStdString();
    }
}
