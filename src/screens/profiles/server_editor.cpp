#include "screens/profiles/server_editor.h"

#include "foundation/log.h"

QCoro::Task<bool> ServerEditor::editServer(QPointer<QWidget> page, ServerConfigGroupItemPtr profile,
                                           ProxyConfigPtr server)
{
    Q_UNUSED(page);
    Q_UNUSED(profile);
    Q_UNUSED(server);
    Log::w(QStringLiteral("the server editor is not available in this build"));
    co_return false;
}

QCoro::Task<bool> ServerEditor::addServer(QPointer<QWidget> page, ServerConfigGroupItemPtr profile)
{
    Q_UNUSED(page);
    Q_UNUSED(profile);
    Log::w(QStringLiteral("the server editor is not available in this build"));
    co_return false;
}
