#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <QString>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "foundation/return_result.h"
#include "import/profile_importer.h"
#include "import/remote_content.h"
#include "import/trans_exception_and_unsupport.h"
#include "stores/diversion_group_config.h"
#include "stores/import_outcome.h"
#include "stores/server_config.h"

// What the link-form step made of a trimmed text: the link that may be downloaded, the content that may
// be parsed, the link type the form declares, or the error that ends the import.
struct AutoConfLinkForm {
    QString link;
    QString content;
    std::optional<SubscriptionLinkType> type;
    std::optional<ReturnResultError> error;
};

// The one road by which the servers of a profile are made from a link, a pasted text or a local file.
// Every failure comes back as an error text; nothing is raised to the caller.
class AutoConfUtils {
public:
    // The profile's "type" chooses the first importer (`unknown`: find out) and ends as the format that
    // matched; servers are only appended. `diversion` is null when the profile's routing rules are not
    // kept, `remoteContent` (may be null) receives a downloaded text, `outcome` (may be null) every
    // server left out with its reason; the log names them too.
    static QCoro::Task<std::optional<ReturnResultError>> tryConvert(
        QString text, bool isFile, ServerConfigGroupItem& profile,
        QList<ServerDiversionGroupRuleSetItem>& ruleSetItems, ServerDiversionGroupItem* diversion,
        RemoteContent* remoteContent, ImportOutcome* outcome = nullptr);
    // The servers the problem entries of an import stand for, kept notes left aside.
    static QList<ImportLeftOut> leftOut(const TransExceptionAndUnsupport& problems);

    static QCoro::Task<std::optional<ReturnResultError>> tryConvertLocal(QString path,
                                                                         ProfileImportContext context);
    static QCoro::Task<std::optional<ReturnResultError>> tryConvertRemote(QString text,
                                                                          ProfileImportContext context,
                                                                          RemoteContent* remoteContent);
    static QCoro::Task<std::optional<ReturnResultError>> _tryconvertFromContent(QString content,
                                                                                ProfileImportContext context);
    static QCoro::Task<std::optional<ReturnResultError>> _tryconvertFromContentExcept(
        QString content, ProfileImportContext context, std::optional<SubscriptionLinkType> except);

    // The link forms of a trimmed text, without downloading anything.
    static AutoConfLinkForm linkForm(const QString& text);
    // The text of a code-hosting page's file view; absent when the value is no such page.
    static std::optional<QString> getFromGithubContent(const Json& value);

    // The fixed list of share-link scheme words, in the order they are tested.
    static const QStringList& schemeWords();

    // The importer of each format. The sing-box JSON importer is built in; the others are registered
    // at start. A format without an importer is never recognised.
    static void setImporter(SubscriptionLinkType type, std::shared_ptr<ProfileImporter> importer);
    static std::shared_ptr<ProfileImporter> importer(SubscriptionLinkType type);
    static void resetImportersForTest();
};
