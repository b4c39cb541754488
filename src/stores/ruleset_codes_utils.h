#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

// The codes of the rule sets shipped in the asset folder: one text file per kind, one code per line.
class RulesetCodesUtils {
public:
    // Read from the asset folder on every call.
    static QStringList siteCodes();
    static QStringList ipCodes();
    static QStringList aclCodes();

    // The codes of a kind for membership tests, read once per run and kept, even when the first read found
    // nothing. They are sets of the code texts rather than of hashes: a hash collision would accept a
    // code whose rule-set file does not exist.
    static const QSet<QString>& siteCodesHashCode();
    static const QSet<QString>& ipCodesHashCode();
    static const QSet<QString>& aclCodesHashCode();

    // The lines of a code file, trimmed, without empty lines. Lines end in CRLF or LF; a text without any
    // line break holds no code. A file that cannot be read logs a warning and gives no codes.
    static QStringList getCodes(const QString& path);

    static QString siteCodesPath();
    static QString ipCodesPath();
    static QString aclCodesPath();

    // Forgets the kept sets, as at the start of a run.
    static void resetForTest();
};
