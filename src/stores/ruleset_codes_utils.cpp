/*
 * Loads the rule-set codes from text files in the asset folder and keeps one look-up set per kind.
 * The list getters read their file on each call, while the set getters go through `cached`, which
 * fills a shared static slot on first use. They return references into that slot, so a caller must
 * not hold one across `resetForTest`.
 */
#include "stores/ruleset_codes_utils.h"

#include "foundation/file_utils.h"
#include "foundation/log.h"
#include "foundation/path_utils.h"

#include <QDir>
#include <QFile>
#include <optional>

namespace {

struct CodeSets {
    // Unset means not read yet, an empty set means read without result; the difference keeps a
    // failing file from being read and logged again at every look-up.
    std::optional<QSet<QString>> site;
    std::optional<QSet<QString>> ip;
    std::optional<QSet<QString>> acl;
};

CodeSets& codeSets()
{
    static CodeSets sets;
    return sets;
}

const QSet<QString>& cached(std::optional<QSet<QString>>& slot, const QString& path)
{
    if (!slot) {
        const QStringList codes = RulesetCodesUtils::getCodes(path);
        // Repeated codes collapse here, whereas the lists from `getCodes` keep them in file order.
        slot = QSet<QString>(codes.begin(), codes.end());
    }
    return *slot;
}

QString codesPath(const char* fileName)
{
    return QDir(PathUtils::assetsDir()).filePath(QStringLiteral("datas/") + QLatin1String(fileName));
}

}  // namespace

QString RulesetCodesUtils::siteCodesPath()
{
    return codesPath("geosite_codes.txt");
}

QString RulesetCodesUtils::ipCodesPath()
{
    return codesPath("geoip_codes.txt");
}

QString RulesetCodesUtils::aclCodesPath()
{
    return codesPath("acl_codes.txt");
}

QStringList RulesetCodesUtils::getCodes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        Log::w(QStringLiteral("load ") + path + QStringLiteral(" exception: ") + file.errorString());
        return {};
    }
    const std::optional<QString> text = FileUtils::decodeUtf8Strict(file.readAll());
    if (!text) {
        Log::w(QStringLiteral("load ") + path + QStringLiteral(" exception: not UTF-8 text"));
        return {};
    }
    // Splitting at LF and trimming gives the same codes as splitting at CRLF, and a file whose line ends
    // were mixed by an editor loses no code to a stray carriage return.
    if (!text->contains(QLatin1Char('\n')))
        return {};
    QStringList codes;
    for (const QString& line : text->split(QLatin1Char('\n'))) {
        // A line "cn" followed by a carriage return becomes "cn"; a line of blanks becomes empty
        // and is skipped.
        const QString code = line.trimmed();
        if (!code.isEmpty())
            codes.append(code);
    }
    return codes;
}

QStringList RulesetCodesUtils::siteCodes()
{
    return getCodes(siteCodesPath());
}

QStringList RulesetCodesUtils::ipCodes()
{
    return getCodes(ipCodesPath());
}

QStringList RulesetCodesUtils::aclCodes()
{
    return getCodes(aclCodesPath());
}

const QSet<QString>& RulesetCodesUtils::siteCodesHashCode()
{
    return cached(codeSets().site, siteCodesPath());
}

const QSet<QString>& RulesetCodesUtils::ipCodesHashCode()
{
    return cached(codeSets().ip, ipCodesPath());
}

const QSet<QString>& RulesetCodesUtils::aclCodesHashCode()
{
    return cached(codeSets().acl, aclCodesPath());
}

void RulesetCodesUtils::resetForTest()
{
    codeSets() = CodeSets{};
}
