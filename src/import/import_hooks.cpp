/*
 * Passes three static functions, in the order the hook takes them; no state is kept here.
 */
#include "import/import_hooks.h"

#include "core/vpn_service.h"
#include "import/auto_conf.h"
#include "import/profile_download.h"
#include "stores/profile_converter_hook.h"

void ImportHooks::install()
{
    ProfileConverterHook::install(
        {&AutoConfUtils::tryConvert, &ProxyConfUtils::getTraffic, &VPNService::getPortsBySetting});
}
