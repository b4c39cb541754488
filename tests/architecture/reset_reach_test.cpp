/*
 * Runs the reset checks against the real src/ and tests/ trees, where they must find nothing, and
 * against small planted trees, where they must report exactly the expected names. The real-tree
 * tests fail when a class gains a reset or seam that the reset sources don't undo, a seam that no
 * test calls, or a static callback member. The planted cases write their sources under a numbered
 * directory, run one check on it and compare the joined names, so order counts as well as content.
 */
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
    // This list has two uses: the search for reset calls starts from these files, and they are
    // left out of the test sources when seam calls are counted. A reset source missing from it
    // would leave its calls unseen and let its seam calls pass for use by a test.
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
    // The checker reads a missing file as empty text, so a moved file would otherwise show up as a
    // list of unreached resets.
    for (const QString& file : resetSources(kTests))
        ASSERT_TRUE(QFileInfo(file).isFile()) << file.toStdString();
    // Without declarations nothing could be missing, and the check below would pass for a wrong
    // source path.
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
        // The relative path is kept, so `support/widget_state_reset.cpp` can be opened under the
        // same name in the copy; QFile::copy creates no directories, hence the mkpath.
        const QString target = copy.filePath(QDir(kTests).relativeFilePath(file));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(target).absolutePath()));
        ASSERT_TRUE(QFile::copy(file, target));
        sources << target;
    }
    QFile widgets(copy.filePath(QStringLiteral("support/widget_state_reset.cpp")));
    ASSERT_TRUE(widgets.open(QIODevice::ReadOnly));
    QByteArray text = widgets.readAll();
    widgets.close();
    // Guards the edit: if the call were written differently, replace() would change nothing and
    // the test would check an untouched copy.
    ASSERT_TRUE(text.contains("SchemeHandler::resetForTest();"));
    text.replace("SchemeHandler::resetForTest();", "");
    ASSERT_TRUE(widgets.open(QIODevice::WriteOnly | QIODevice::Truncate));
    widgets.write(text);
    widgets.close();

    // Declarations and reset bodies come from the real src/; only the reset sources are the edited
    // copies.
    const auto missing = resets::unreached(kSrc, sources);
    ASSERT_FALSE(missing.empty());
    // Names keep the order in which the header scan found them, so reordering the declarations in
    // the header can change the expected text.
    QStringList names;
    for (const auto& r : missing)
        names << r.className + QStringLiteral("::") + r.method;
    // Its seams go with it: nothing else undoes them.
    EXPECT_EQ(names.join(", ").toStdString(),
              "SchemeHandler::setIspConfigSourceForTest, SchemeHandler::setBindIspForTest, "
              "SchemeHandler::setRestoreBackupFromUrlForTest, SchemeHandler::resetForTest")
        << resets::describe(missing).toStdString();
}

// A seam no test calls is dead: nothing drives the world it stands in for.
TEST(ResetReach, EverySeamOfSrcIsCalledByATest)
{
    const QStringList tests = resets::testSourcesBelow(kTests, resetSources(kTests));
    ASSERT_FALSE(tests.isEmpty());
    const auto uncalled = resets::uncalledSeams(kSrc, tests);
    EXPECT_TRUE(uncalled.empty()) << resets::describeUncalled(uncalled).toStdString();
}

class ResetReachCases : public test::TempProfileDir {};

// Small trees of one header, one test file and one reset source.
TEST_F(ResetReachCases, ASeamCountsAsUsedOnlyWhereATestCallsIt)
{
    // `uncalled` holds the expected names in declaration order; the test and the reset source are
    // planted as separate files because only the first may count as a call.
    struct Case {
        const char* name;
        QByteArray header;
        QByteArray test;
        QByteArray resetSource;
        QStringList uncalled;
    };
    // Holds a seam and a reset, so the cases that share it also show that an uncalled reset is not
    // listed.
    const QByteArray seam =
        "class S {\npublic:\n    static void setClockForTest(int);\n"
        "    static void resetForTest();\n};\n";
    // The case undone only by the reset source calls the seam from a file below tests/, so it
    // depends on that file being excluded. `setClockForTestOnce(` is no call of `setClockForTest`,
    // because the pattern wants the parenthesis after the name with at most whitespace between.
    const Case cases[] = {
        {"called through its class", seam, "S::setClockForTest(5);", "S::resetForTest();", {}},
        {"called by its bare name inside a fixture",
         seam,
         "void SetUp() override { setClockForTest(5); }",
         "",
         {}},
        {"only undone by the reset source", seam, "", "S::setClockForTest({});", {"S::setClockForTest"}},
        {"named in a test's comment only", seam, "// S::setClockForTest(5);", "", {"S::setClockForTest"}},
        {"named in a string only",
         seam,
         "const char* planted = \"S::setClockForTest(5);\";",
         "",
         {"S::setClockForTest"}},
        {"a longer name that only begins alike",
         seam,
         "S::setClockForTestOnce(5);",
         "",
         {"S::setClockForTest"}},
        {"an object's seam called through the object",
         "class P {\npublic:\n    void setIntervalForTest(int ms);\n};\n",
         "polls.setIntervalForTest(5);",
         "",
         {}},
        {"an object's seam nobody calls",
         "class P {\npublic:\n    void setIntervalForTest(int ms) { x = ms; }\n};\n",
         "",
         "",
         {"P::setIntervalForTest"}},
        {"a reset is no seam", "class R {\npublic:\n    static void resetForTest();\n};\n", "", "", {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A tree per case, seams1/, seams2/ and so on, keeps the headers of earlier cases out of
        // the scan.
        const QString root = QStringLiteral("seams%1/").arg(++n);
        writeFile(root + QStringLiteral("src/x/x.h"), c.header);
        writeFile(root + QStringLiteral("tests/x/x_test.cpp"), c.test);
        writeFile(root + QStringLiteral("tests/support/reset.cpp"), c.resetSource);
        const QString reset = file(root + QStringLiteral("tests/support/reset.cpp"));
        const QStringList tests = resets::testSourcesBelow(file(root + QStringLiteral("tests")), {reset});
        // Two .cpp files lie below tests/, and leaving out the reset source must leave just
        // x_test.cpp.
        ASSERT_EQ(tests.size(), 1);
        const auto uncalled = resets::uncalledSeams(file(root + QStringLiteral("src")), tests);
        QStringList names;
        for (const auto& r : uncalled)
            names << r.className + QStringLiteral("::") + r.method;
        EXPECT_EQ(names.join(", ").toStdString(), c.uncalled.join(", ").toStdString())
            << resets::describeUncalled(uncalled).toStdString();
    }
}

// Small trees of one header and one definition file, against one reset source.
TEST_F(ResetReachCases, WhatCountsAsAResetAndWhatReachesIt)
{
    // `definitions` becomes the .cpp file below src/, where the checker looks for reset bodies;
    // `missing` lists the expected names.
    struct Case {
        const char* name;
        QByteArray header;
        QByteArray definitions;
        QByteArray resetSource;
        QStringList missing;
    };
    // In the chained case the reset source names only A, and B is reached because A's body in
    // x.cpp calls it. For T, the static `instance()` makes a member reset count as declared, so
    // leaving it out is reported; R has no `instance()`, so its reset is not even listed. S shows
    // the two ways to undo a seam: its class's reset, or another call of the seam itself.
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

// No class holds a hook or a seam in a static member: each lives in a function-local static behind its
// layer's installer or its `set…ForTest`. Aliases are looked up across all of src/.
TEST(HookForm, NoClassHasAStaticCallbackMember)
{
    const QStringList found = resets::staticCallbacks(kSrc);
    EXPECT_TRUE(found.isEmpty()) << found.join('\n').toStdString();
}

TEST_F(ResetReachCases, StaticCallbackMembersAreFoundWhateverTheirAccess)
{
    // `otherHeader` is planted as y.h beside x.h and stays empty unless the case needs an alias
    // from a second header; `found` is the whole output joined with commas.
    struct Case {
        const char* name;
        QByteArray header;
        QByteArray otherHeader;
        const char* found;
    };
    // x.h is scanned before y.h, so the `Other::Callback` case passes only because the aliases of
    // both headers are collected first. The last case holds things that resemble a hook: a setter,
    // a function that returns a std::function, a non-static member, a plain static int, a static
    // local at a deeper brace, and a file-level static outside a class. None of them may be
    // listed.
    const Case cases[] = {
        {"a public std::function",
         "class A {\npublic:\n    static inline std::function<void(int)> hook;\n};\n", "", "x.h: A::hook"},
        {"a private one, and one of a struct",
         "class A {\nprivate:\n    static inline std::function<void()> hidden_;\n};\n"
         "struct B {\n    static inline std::function<void()> open;\n};\n",
         "", "x.h: A::hidden_, x.h: B::open"},
        {"declared here and defined in a .cpp",
         "class A {\n    static std::function<bool(const QString&)> exists_;\n};\n", "", "x.h: A::exists_"},
        {"an alias of the class, with a value",
         "class A {\npublic:\n    using Fn = std::function<void()>;\n    static void setFnForTest(Fn fn);\n"
         "private:\n    static inline Fn fn_ = nullptr;\n};\n",
         "", "x.h: A::fn_"},
        {"an alias of another header, named with its class",
         "#include \"y.h\"\nclass A {\n    static inline Other::Callback callback;\n};\n",
         "class Other {\npublic:\n    using Callback =\n        std::function<void(int)>;\n};\n",
         "x.h: A::callback"},
        {"a function pointer, plain and aliased",
         "class A {\n    using Sink = void (*)(int event);\n    static inline Sink sink_ = nullptr;\n"
         "    static inline bool (*available)() = nullptr;\n};\n",
         "", "x.h: A::sink_, x.h: A::available"},
        {"what a class may hold",
         "class A {\npublic:\n    using Fn = std::function<void()>;\n    static void setFnForTest(Fn fn);\n"
         "    static std::function<bool(int)> filter(int n);\n    std::function<void()> onDone;\n"
         "    static inline int count = 0;\n    static Fn& fn()\n    {\n        static Fn kept;\n"
         "        return kept;\n    }\n};\n"
         "using Free = std::function<void()>;\nstatic Free freeFunction;\n",
         "", ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString root = QStringLiteral("hooks%1/").arg(++n);
        // The headers sit directly in the scanned root, so the reported path is just `x.h`.
        writeFile(root + QStringLiteral("x.h"), c.header);
        writeFile(root + QStringLiteral("y.h"), c.otherHeader);
        EXPECT_EQ(resets::staticCallbacks(file(root)).join(", ").toStdString(), c.found);
    }
}
