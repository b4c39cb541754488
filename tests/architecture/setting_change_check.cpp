#include "architecture/setting_change_check.h"

#include <QDir>
#include <QRegularExpression>

namespace settingchange {

std::vector<scan::Finding> handMadeChanges(const QString& root)
{
    // An assignment of any kind ("=", "|=", "&="), never a comparison.
    static const QRegularExpression flag(
        QStringLiteral(R"re(\bAppFlags\s*::\s*(settingsDirty|serverDirty|profileUpdated)\s*[|&]?=(?!=))re"));
    static const QRegularExpression save(
        QStringLiteral(R"re(\bSettingManager\s*::\s*(save|saveIfChanged)\s*\()re"));
    const QDir base(root);
    std::vector<scan::Finding> found;
    for (const QString& path : scan::sourcesBelow(root)) {
        const QStringList lines = scan::codeLines(path);
        for (int i = 0; i < lines.size(); ++i) {
            const QString file = base.relativeFilePath(path);
            auto flags = flag.globalMatch(lines[i]);
            while (flags.hasNext())
                found.push_back(
                    {file, i + 1, QStringLiteral("sets AppFlags::%1").arg(flags.next().captured(1))});
            auto saves = save.globalMatch(lines[i]);
            while (saves.hasNext())
                found.push_back(
                    {file, i + 1, QStringLiteral("calls SettingManager::%1").arg(saves.next().captured(1))});
        }
    }
    return found;
}

}  // namespace settingchange
