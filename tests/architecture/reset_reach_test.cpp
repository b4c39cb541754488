#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "architecture/reset_check.h"
#include "support/temp_profile_dir.h"
#include "support/test_paths.h"

namespace {

const QString kSrc = test::sourceDir() + QStringLiteral("/src");

// The files `test::resetAllState` is made of: the layers below the widgets, the widget layers, and the
// frame and the web view, which only their own executables link.
QStringList resetSources(const QString& testsRoot)
{
    QStringList files;
    for (const char* f :
         {"support/reset_all_state.cpp", "support/temp_profile_dir.cpp", "support/widget_state_reset.cpp",
          "app/app_state_reset.cpp", "webview/webview_state_reset.cpp"})
        files << testsRoot + '/' + QLatin1String(f);
    return files;
}

const QString kTests = test::sourceDir() + QStringLiteral("/tests");

}  // namespace

TEST(ResetReach, EveryResetAndSeamOfSrcIsUndoneByResetAllState)
{
    for (const QString& file : resetSources(kTests))
        ASSERT_TRUE(QFileInfo(file).isFile()) << file.toStdString();
    ASSERT_FALSE(resets::declared(kSrc).empty());
    const auto missing = resets::unreached(kSrc, resetSources(kTests));
    EXPECT_TRUE(missing.empty()) << resets::describe(missing).toStdString();
}

// The real reset sources with one call taken out: the checker names exactly that reset.
TEST(ResetReach, ACallTakenOutOfTheRealResetsFails)
{
    QTemporaryDir copy;
    ASSERT_TRUE(copy.isValid());
    QStringList sources;
    for (const QString& file : resetSources(kTests)) {
        const QString target = copy.filePath(QDir(kTests).relativeFilePath(file));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(target).absolutePath()));
        ASSERT_TRUE(QFile::copy(file, target));
        sources << target;
    }
    QFile widgets(copy.filePath(QStringLiteral("support/widget_state_reset.cpp")));
    ASSERT_TRUE(widgets.open(QIODevice::ReadOnly));
    QByteArray text = widgets.readAll();
    widgets.close();
    ASSERT_TRUE(text.contains("SchemeHandler::resetForTest();"));
    text.replace("SchemeHandler::resetForTest();", "");
    ASSERT_TRUE(widgets.open(QIODevice::WriteOnly | QIODevice::Truncate));
    widgets.write(text);
    widgets.close();

    const auto missing = resets::unreached(kSrc, sources);
    ASSERT_FALSE(missing.empty());
    QStringList names;
    for (const auto& r : missing)
        names << r.className + QStringLiteral("::") + r.method;
    // Its seams go with it: nothing else undoes them.
    EXPECT_EQ(names.join(", ").toStdString(),
              "SchemeHandler::setIspConfigSourceForTest, SchemeHandler::setBindIspForTest, "
              "SchemeHandler::setRestoreBackupFromUrlForTest, SchemeHandler::resetForTest")
        << resets::describe(missing).toStdString();
}

class ResetReachCases : public test::TempProfileDir {};

// Small trees of one header and one definition file, against one reset source.
TEST_F(ResetReachCases, WhatCountsAsAResetAndWhatReachesIt)
{
    struct Case {
        const char* name;
        QByteArray header;
        QByteArray definitions;
        QByteArray resetSource;
        QStringList missing;
    };
    const Case cases[] = {
        {"a static reset called directly",
         "class A {\npublic:\n    static void resetForTest();\n};\n",
         "",
         "A::resetForTest();",
         {}},
        {"a static reset nobody calls",
         "class A {\n    static void resetTimersForTest();\n};\n",
         "",
         "",
         {"A::resetTimersForTest"}},
        {"reached through the body of a reached reset",
         "class A {\n    static void resetForTest();\n};\nstruct B {\n    static void resetForTest();\n};\n",
         "void A::resetForTest()\n{\n    B::resetForTest();\n}\n",
         "A::resetForTest();",
         {}},
        {"a call in a comment reaches nothing",
         "class A {\n    static void resetForTest();\n};\n",
         "",
         "// A::resetForTest();",
         {"A::resetForTest"}},
        {"a singleton's member reset, through instance()",
         "class T {\npublic:\n    static T& instance();\n    void resetForTest();\n};\n",
         "",
         "T::instance().resetForTest();",
         {}},
        {"a singleton's member reset left out",
         "class T {\npublic:\n    static T& instance();\n    void resetForTest();\n};\n",
         "",
         "",
         {"T::resetForTest"}},
        {"an ordinary object's member reset is its owner's business",
         "class R {\npublic:\n    void resetForTest();\n};\n",
         "",
         "",
         {}},
        {"a seam undone by its class's reset",
         "class S {\n    static void setClockForTest(int);\n    static void resetForTest();\n};\n",
         "",
         "S::resetForTest();",
         {}},
        {"a seam undone by calling it again",
         "class S {\n    static void setSourceForTest(int);\n};\n",
         "",
         "S::setSourceForTest({});",
         {}},
        {"a seam nothing undoes",
         "class S {\n    static void setSourceForTest(int);\n};\n",
         "",
         "",
         {"S::setSourceForTest"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString root = QStringLiteral("case%1/").arg(++n);
        writeFile(root + QStringLiteral("src/x/x.h"), c.header);
        writeFile(root + QStringLiteral("src/x/x.cpp"), c.definitions);
        writeFile(root + QStringLiteral("reset.cpp"), c.resetSource);
        const auto missing =
            resets::unreached(file(root + QStringLiteral("src")), {file(root + QStringLiteral("reset.cpp"))});
        QStringList names;
        for (const auto& r : missing)
            names << r.className + QStringLiteral("::") + r.method;
        EXPECT_EQ(names.join(", ").toStdString(), c.missing.join(", ").toStdString())
            << resets::describe(missing).toStdString();
    }
}

// Every layer keeps its hooks and seams private.
TEST(HookForm, NoLayerHasAPublicStaticCallback)
{
    QStringList found;
    for (const char* layer : {"stores", "core", "online", "import", "ui", "settings_kit", "screens",
                              "webview", "app", "i18n", "platform", "foundation"})
        found << resets::publicStaticCallbacks(kSrc + '/' + QLatin1String(layer));
    EXPECT_TRUE(found.isEmpty()) << found.join('\n').toStdString();
}

TEST_F(ResetReachCases, PublicStaticCallbacksAreFoundAndPrivateOnesPass)
{
    writeFile(QStringLiteral("hooks/x.h"),
              "class A {\n"
              "public:\n"
              "    using Fn = std::function<void()>;\n"
              "    static inline std::function<void(int)> hook;\n"
              "    static inline Fn aliased = nullptr;\n"
              "    static inline int count = 0;\n"
              "    static void setHookForTest(Fn fn);\n"
              "private:\n"
              "    static inline Fn hidden_;\n"
              "};\n"
              "struct B {\n"
              "    static inline std::function<void()> open;\n"
              "};\n");
    EXPECT_EQ(resets::publicStaticCallbacks(file(QStringLiteral("hooks"))).join(", ").toStdString(),
              "x.h: A::hook, x.h: A::aliased, x.h: B::open");
}
