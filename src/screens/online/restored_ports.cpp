/*
 * Finds the ports a restore changed and tests them by trying to listen. The caller keeps the
 * result of current() from before the restore and hands it to busy() afterwards; the lists are
 * matched by position.
 */
#include "screens/online/restored_ports.h"

#include <QHostAddress>
#include <QTcpServer>

#include "i18n/translations.h"
#include "screens/settings/settings_pages.h"
#include "stores/setting_manager.h"

QList<int> RestoredPorts::current()
{
    QList<int> values;
    for (const SettingsPages::Port& port : SettingsPages::ports())
        values << port.field.of(SettingManager::getConfig());
    return values;
}

bool RestoredPorts::isFree(int port)
{
    // Every address at once: the network-sharing inbounds listen on all of them, and a port held on
    // any one address refuses this too.
    QTcpServer probe;
    // The probe stops listening when it is destroyed on return, so the answer holds only for that
    // moment.
    return probe.listen(QHostAddress::AnyIPv4, quint16(port));
}

QStringList RestoredPorts::busy(const QList<int>& before, const Translations& texts)
{
    const QList<SettingsPages::Port>& ports = SettingsPages::ports();
    const QList<int> now = current();
    QStringList named;
    for (qsizetype i = 0; i < ports.size() && i < before.size(); ++i) {
        // An unchanged port may be held by the program itself and would wrongly look taken.
        if (now[i] == before[i])
            continue;
        // With 1080, 1081 before and 1081, 1081 now, the first is named without a probe and the
        // second is skipped as unchanged.
        const bool shared = now.count(now[i]) > 1;
        if (!shared && isFree(now[i]))
            continue;
        QString title = ports[i].title(texts);
        if (ports[i].card == 1)
            title = texts.SettingsScreen.networkShare() + QLatin1Char(' ') + title;
        named << QStringLiteral("%1 (%2)").arg(now[i]).arg(title);
    }
    return named;
}
