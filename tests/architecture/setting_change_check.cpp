#include "architecture/setting_change_check.h"

#include <QDir>
#include <QRegularExpression>
#include <QSet>
#include <utility>

namespace settingchange {

namespace {

QString withoutSpaces(QString text)
{
    static const QRegularExpression space(QStringLiteral(R"(\s)"));
    return text.remove(space);
}

int braceDepth(QStringView text)
{
    return int(text.count(QLatin1Char('{'))) - int(text.count(QLatin1Char('}')));
}

// The helpers of a file that hand out the stored settings, or one of their sections, for writing.
QSet<QString> writableHelpers(const QStringList& lines)
{
    static const QRegularExpression helper(
        QStringLiteral(R"re((?<!const )\bSettingConfig\w*\s*&\s*(\w+)\s*\(\s*\))re"));
    QSet<QString> names{QStringLiteral("SettingManager::getConfig"),
                        QStringLiteral("SettingManager::setting")};
    for (const QString& line : lines) {
        auto helpers = helper.globalMatch(line);
        while (helpers.hasNext())
            names.insert(helpers.next().captured(1));
    }
    return names;
}

// The names a line may write the settings through: the helpers, and the non-const references bound
// to them (or to another such reference) in a block still open.
class WritableNames {
public:
    explicit WritableNames(QSet<QString> helpers) : helpers_(std::move(helpers)) {}

    bool contains(const QString& name) const
    {
        if (helpers_.contains(name))
            return true;
        for (const auto& alias : aliases_)
            if (alias.first == name)
                return true;
        return false;
    }

    // Takes up the references the line binds, before its writes are looked at.
    void bind(const QString& line, int depth)
    {
        static const QRegularExpression alias(QStringLiteral(
            R"re((?<!const )\b[\w:]+(?:<[^<>;]*>)?\s*&\s*(\w+)\s*=\s*((?:\w+\s*::\s*)*\w+)\s*(?:\(\s*\))?)re"));
        auto aliases = alias.globalMatch(line);
        while (aliases.hasNext()) {
            const auto m = aliases.next();
            if (contains(withoutSpaces(m.captured(2))))
                aliases_.push_back(
                    {m.captured(1), depth + braceDepth(QStringView(line).left(m.capturedStart()))});
        }
    }

    // Drops the references whose block the line closed.
    void leave(int depth)
    {
        std::erase_if(aliases_, [depth](const auto& alias) { return alias.second > depth; });
    }

private:
    QSet<QString> helpers_;
    std::vector<std::pair<QString, int>> aliases_;
};

// A line that ends in an assignment's "=" is read with the line it continues on (`bool& hide =` and the
// settings' member below it), at the first line's number; the second line is left empty.
QStringList joinedAssignments(QStringList lines)
{
    static const QRegularExpression endsInAssignment(QStringLiteral(R"re((?<![=!<>])=\s*$)re"));
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        while (i + 1 < lines.size() && endsInAssignment.match(lines[i]).hasMatch()) {
            qsizetype next = i + 1;
            while (next < lines.size() && lines[next].trimmed().isEmpty())
                ++next;
            if (next >= lines.size())
                break;
            lines[i] += QLatin1Char(' ') + lines[next].trimmed();
            lines[next].clear();
        }
    }
    return lines;
}

}  // namespace

std::vector<scan::Finding> handMadeChanges(const QString& root)
{
    // An assignment of any kind ("=", "|=", "&="), never a comparison.
    static const QRegularExpression flag(
        QStringLiteral(R"re(\bAppFlags\s*::\s*(settingsDirty|serverDirty|profileUpdated)\s*[|&]?=(?!=))re"));
    static const QRegularExpression save(
        QStringLiteral(R"re(\bSettingManager\s*::\s*(save|saveIfChanged)\s*\()re"));
    // A staged change written out by hand instead of through a row of the kit.
    static const QRegularExpression staged(
        QStringLiteral(R"re(\bSettingChange\s*::\s*(stage|stageEdit)\s*\()re"));
    // A switch built by hand around a field: the field's other value staged or set from the field
    // itself, which is what the kit's switch row does and a hand-made one forgets the look of.
    static const QRegularExpression handSwitch(QStringLiteral(
        R"re(\bSettingRows\s*::\s*(stage|set)\s*\(\s*((?:\w+\s*::\s*)*\w+)\s*,\s*!\s*\2\s*\.\s*of\s*\()re"));
    // A name, called or not, then its members, then an assignment or a call that changes it (a
    // container's, or a section's own setter such as `proxy.setAllowAllInbounds(on)`).
    static const QRegularExpression member(QStringLiteral(
        R"re((?<![\w.>:])((?:\w+\s*::\s*)*\w+)\s*(?:\(\s*\))?((?:\s*(?:\.|->)\s*\*?\s*\w+)*)\s*)re"
        R"re((?:(?:[-+*/%|&^]|<<|>>)?=(?!=)|\+\+|--|\.\s*(?:clear|append|prepend|insert|remove\w*|push_back|push_front|pop_\w+|erase|swap|replace|fill|resize|set[A-Z]\w*)\s*\())re"));
    // A member function called through a pointer to it (`(dns().*addOrRemove)(url, on)`): the setting
    // it changes is not in the line, so any such call on the settings counts.
    static const QRegularExpression pointerCall(QStringLiteral(
        R"re(\(\s*((?:\w+\s*::\s*)*\w+)\s*(?:\(\s*\))?((?:\s*(?:\.|->)\s*\w+)*)\s*(?:\.|->)\s*\*[^()]*\)\s*\()re"));
    // What stands before a declared name ("Type& name = …", "Type name = …"): no write.
    static const QRegularExpression declared(QStringLiteral(R"re((?<!\belse|\breturn|\bdo)[\w>&*]$)re"));
    const QDir base(root);
    std::vector<scan::Finding> found;
    for (const QString& path : scan::sourcesBelow(root)) {
        const QStringList lines = joinedAssignments(scan::codeLines(path));
        WritableNames writable(writableHelpers(lines));
        const QString file = base.relativeFilePath(path);
        int depth = 0;
        for (int i = 0; i < lines.size(); ++i) {
            const QString& line = lines[i];
            auto flags = flag.globalMatch(line);
            while (flags.hasNext())
                found.push_back(
                    {file, i + 1, QStringLiteral("sets AppFlags::%1").arg(flags.next().captured(1))});
            auto saves = save.globalMatch(line);
            while (saves.hasNext())
                found.push_back(
                    {file, i + 1, QStringLiteral("calls SettingManager::%1").arg(saves.next().captured(1))});
            auto stagings = staged.globalMatch(line);
            while (stagings.hasNext())
                found.push_back({file, i + 1,
                                 QStringLiteral("calls SettingChange::%1").arg(stagings.next().captured(1))});
            auto switches = handSwitch.globalMatch(line);
            while (switches.hasNext())
                found.push_back({file, i + 1,
                                 QStringLiteral("turns %1 by hand: SettingRows::toggle is its row")
                                     .arg(withoutSpaces(switches.next().captured(2)))});
            writable.bind(line, depth);
            auto pointerCalls = pointerCall.globalMatch(line);
            while (pointerCalls.hasNext()) {
                const auto m = pointerCalls.next();
                if (writable.contains(withoutSpaces(m.captured(1))))
                    found.push_back({file, i + 1,
                                     QStringLiteral("calls a member of the settings %1 through a pointer")
                                         .arg(withoutSpaces(m.captured(0)).chopped(1))});
            }
            auto members = member.globalMatch(line);
            while (members.hasNext()) {
                const auto m = members.next();
                const QString name = withoutSpaces(m.captured(1));
                if (!writable.contains(name) ||
                    declared.match(line.left(m.capturedStart()).trimmed()).hasMatch())
                    continue;
                static const QRegularExpression lead(QStringLiteral(R"(^(\.|->))"));
                const QString chain = withoutSpaces(m.captured(2)).remove(lead);
                found.push_back(
                    {file, i + 1,
                     QStringLiteral("changes the setting %1 by hand").arg(chain.isEmpty() ? name : chain)});
            }
            depth += braceDepth(line);
            writable.leave(depth);
        }
    }
    return found;
}

}  // namespace settingchange
