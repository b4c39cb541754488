/*
 * Checks the real README against the real tree, then a small planted repository whose faults are
 * known. The planted README and headers are made to fit each other: each row or class shows one
 * rule of mapFaults, and the complete report is compared as text, so a finding too many fails as
 * surely as one too few.
 */
#include <gtest/gtest.h>
#include <QTemporaryDir>

#include "architecture/screen_map_check.h"
#include "architecture/source_scan.h"
#include "support/test_paths.h"

TEST(ScreenMap, TheReadmesScreenMapNamesEveryScreenAndOnlyFilesThatAreThere)
{
    // Takes the repository root, not src, because the map's paths lead into both src/ and tests/.
    const auto found = screenmap::mapFaults(test::sourceDir());
    EXPECT_TRUE(found.empty()) << scan::describe(found).toStdString();
}

TEST(ScreenMap, APlantedScreenLeftOutOrARowPointingNowhereIsFoundAndABaseOrADeclarationIsNot)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // The README's last row stands under another `## ` heading, so neither its class nor its
    // absent test file may be reported. about_test.cpp is planted so that list_test.cpp is the
    // only test missing from the map's rows.
    const struct {
        const char* file;
        const char* text;
    } planted[] = {
        {"tests/README.md",
         "# Tests\n"
         "## Screens and the tests that drive them\n"
         "| Screen | Header | Test files |\n"
         "|---|---|---|\n"
         "| `AboutScreen` | src/screens/settings/about_screen.h | screens/about_test.cpp |\n"
         "| `ListScreen` | src/screens/settings/about_screen.h | screens/about_test.cpp, list_test.cpp |\n"
         "| `GoneScreen` | src/screens/settings/gone_screen.h | screens/about_test.cpp |\n"
         "| `MisplacedScreen` | src/screens/settings/about_screen.h | screens/about_test.cpp |\n"
         "\n"
         "| Part | Source | Test files |\n"
         "|---|---|---|\n"
         "| Cards | src/screens/home/cards.h, card_texts.h | screens/about_test.cpp (`CardCheck`) |\n"
         "## House-rule checks\n"
         "| `UnmappedScreen` | src/screens/settings/about_screen.h | screens/nowhere_test.cpp |\n"},
        {"src/screens/settings/about_screen.h",
         "class HomeScreen;\n"
         "class AboutScreen : public LasyRenderingState {\n"
         "};\n"
         "class ListBaseScreen : public LasyRenderingState {};\n"
         "class ListScreen\n"
         "    : public ListBaseScreen {\n"
         "};\n"
         "// class CommentedScreen : public LasyRenderingState {};\n"
         "struct LeftOutScreen final : public LasyRenderingState {\n"
         "};\n"},
        {"src/settings_kit/editor_screen.h", "class EditorScreen : public LasyRenderingState {};\n"},
        {"src/screens/home/cards.h", "struct HomeCards {};\n"},
        {"tests/screens/about_test.cpp", "\n"},
    };
    // All files must be in place before the one scan below; the name printed on failure tells
    // which was not written.
    for (const auto& p : planted)
        ASSERT_TRUE(scan::plant(root.path(), QString::fromLatin1(p.file), p.text)) << p.file;
    EXPECT_EQ(
        scan::describe(screenmap::mapFaults(root.path())).toStdString(),
        "src/screens/settings/about_screen.h:9: LeftOutScreen is not in the screen map of tests/README.md\n"
        "src/settings_kit/editor_screen.h:1: EditorScreen is not in the screen map of tests/README.md\n"
        "tests/README.md:6: names tests/screens/list_test.cpp, which is not there\n"
        "tests/README.md:7: names src/screens/settings/gone_screen.h, which is not there\n"
        "tests/README.md:8: MisplacedScreen is not declared in src/screens/settings/about_screen.h\n"
        "tests/README.md:12: names src/screens/home/card_texts.h, which is not there");
}
